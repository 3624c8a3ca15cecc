// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Devices that come and go in a device folder of the test's own: links to a
// pseudo-terminal made and removed, a burst of them, the serial/by-id and
// serial/by-path folders made after the watch began, and a node whose
// permissions change.
#include "port/serial/device_watcher.h"
#include "pty.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

constexpr int kWithinMs = 1000;

} // namespace

class tst_DeviceWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_watcher = std::make_unique<DeviceWatcher>(m_dir->path());
        m_spy = std::make_unique<QSignalSpy>(m_watcher.get(), &DeviceWatcher::devicesChanged);
    }
    void cleanup()
    {
        m_spy.reset();
        m_watcher.reset();
        m_dir.reset();
    }

    void linkMadeAndRemoved()
    {
        QVERIFY(QFile::link(m_pty.path(), path("ttyFAKE0")));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 1, kWithinMs);
        QVERIFY(QFile::remove(path("ttyFAKE0")));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 2, kWithinMs);
    }

    void burstIsOneChange()
    {
        for (int i = 0; i < 5; ++i)
            QVERIFY(QFile::link(m_pty.path(), path(QStringLiteral("ttyFAKE%1").arg(i))));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 1, kWithinMs);
        QTest::qWait(DeviceWatcher::kSettleMs * 3);
        QCOMPARE(m_spy->count(), 1);
    }

    void busyFolderIsStillTold()
    {
        // Events keep coming faster than the settling time for longer than it.
        int made = 0;
        QTimer busy;
        connect(&busy, &QTimer::timeout, this,
                [&] { QFile::link(m_pty.path(), path(QStringLiteral("ttyBUSY%1").arg(made++))); });
        busy.start(DeviceWatcher::kSettleMs / 5);
        QTRY_VERIFY_WITH_TIMEOUT(m_spy->count() >= 1, kWithinMs);
        QVERIFY(busy.isActive());
    }

    void serialFoldersMadeLater()
    {
        // Both at once, as udev makes them for the first adapter...
        QVERIFY(QDir().mkpath(path("serial/by-path")));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 1, kWithinMs);
        QVERIFY(QFile::link(m_pty.path(), path("serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0")));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 2, kWithinMs);
        // ...one into a folder already watched...
        QVERIFY(QDir().mkpath(path("serial/by-id")));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 3, kWithinMs);
        QVERIFY(QFile::link(m_pty.path(), path("serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0")));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 4, kWithinMs);
        // ...and one removed with the last adapter and made anew.
        QVERIFY(QDir(path("serial/by-id")).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 5, kWithinMs);
        QVERIFY(QDir().mkpath(path("serial/by-id")));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 6, kWithinMs);
        QVERIFY(QFile::link(m_pty.path(), path("serial/by-id/usb-1a86_USB2.0-Serial-if00-port0")));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 7, kWithinMs);
    }

    void permissionsOfANode()
    {
        QFile node(path("ttyUSB0"));
        QVERIFY(node.open(QIODevice::WriteOnly));
        node.close();
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 1, kWithinMs);
        // udev sets the group once the node is there.
        QVERIFY(
            node.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup));
        QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 2, kWithinMs);
    }

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString path(const char *name) const { return path(QString::fromLatin1(name)); }

    Pty m_pty;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DeviceWatcher> m_watcher;
    std::unique_ptr<QSignalSpy> m_spy;
};

QTEST_GUILESS_MAIN(tst_DeviceWatcher)
#include "tst_device_watcher.moc"
