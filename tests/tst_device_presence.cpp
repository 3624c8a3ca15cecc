// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
//
// Whether each COM's device is there and can be had, without a window: the
// one rule of the start-up probe and of hot-plug, and the news of devices that
// come, go, or change whether they can be had, in a device folder of the
// test's own.
#include "port/serial/comm_port.h"
#include "port/serial/device_presence.h"
#include "fake_machine.h"
#include "pty.h"

#include <QFile>
#include <QTest>

#include <memory>
#include <utility>

namespace {

using Change = DevicePresence::Change;
using News = std::pair<int, Change>;

// A port component whose four COMs stand for devices in the fake machine's
// device folder, none of which need be there; and the presence of their
// devices, with what it told.
struct Presence
{
    FakeMachine machine;
    std::unique_ptr<CommPort> port;
    std::unique_ptr<DevicePresence> presence;
    QList<News> news;

    explicit Presence(const QStringList &devices = {})
    {
        DeviceMap map;
        for (int n = 1; n <= DeviceMap::kPorts; ++n) {
            const QString device = n <= devices.size() ? devices.at(n - 1) : QString();
            map.setPath(n, device.isEmpty() ? node(QStringLiteral("ttyNONE%1").arg(n)) : device);
        }
        port = std::make_unique<CommPort>(map);
        presence = std::make_unique<DevicePresence>(*port);
        QObject::connect(presence.get(), &DevicePresence::changed, presence.get(),
                         [this](int n, Change change) { news.append({n, change}); });
    }

    QString node(const QString &name) const { return machine.dev + QLatin1Char('/') + name; }
    bool link(const QString &name, const QString &target) const { return QFile::link(target, node(name)); }
    bool unlink(const QString &name) const { return QFile::remove(node(name)); }
};

} // namespace

class tst_DevicePresence : public QObject
{
    Q_OBJECT
private slots:
    void probeSaysWhatCanBeHad_data();
    void probeSaysWhatCanBeHad();
    void deviceThatComesAndGoes();
    void deviceThatAppearsHeld();
    void nodeThatChangesWhetherItCanBeHad();
    void openPortIsLeftAlone();
    void chosenDeviceIsNoNews();
};

void tst_DevicePresence::probeSaysWhatCanBeHad_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("usable");
    QTest::newRow("pseudo-terminal") << "pty" << true;
    QTest::newRow("link to a pseudo-terminal") << "link" << true;
    QTest::newRow("pseudo-terminal held by another") << "held" << false;
    QTest::newRow("nothing there") << "none" << false;
    QTest::newRow("a node that is no device") << "plain" << false;
    QTest::newRow("loop-back plug") << "loop" << true;
}

void tst_DevicePresence::probeSaysWhatCanBeHad()
{
    QFETCH(QString, kind);
    QFETCH(bool, usable);
    Pty pty;
    std::unique_ptr<Holder> holder;
    QString device = pty.path();
    Presence p;
    if (kind == QLatin1String("link")) {
        QVERIFY(p.link(QStringLiteral("ttyLINK"), pty.path()));
        device = p.node(QStringLiteral("ttyLINK"));
    } else if (kind == QLatin1String("held")) {
        holder = std::make_unique<Holder>(pty.path());
    } else if (kind == QLatin1String("none")) {
        device = p.node(QStringLiteral("ttyUSB7"));
    } else if (kind == QLatin1String("plain")) {
        // The fake machine's nodes are plain files.
        device = p.node(QStringLiteral("ttyUSB0"));
    } else if (kind == QLatin1String("loop")) {
        device = QStringLiteral("loop://");
    }
    p.port->setDevice(2, device);
    QCOMPARE(p.presence->probe(2), usable);
    QCOMPARE(p.presence->usable(2), usable);
    // The start-up probe tells no one; the window writes its own line.
    QVERIFY(p.news.isEmpty());
    p.presence->check(2);
    QCOMPARE(p.news, (QList<News>{{2, Change::Checked}}));
    QCOMPARE(p.presence->usable(2), usable);
}

void tst_DevicePresence::deviceThatComesAndGoes()
{
    Presence p;
    p.port->setDevice(3, p.node(QStringLiteral("ttyHOT")));
    QVERIFY(!p.presence->probe(3));
    p.presence->watch();

    Pty pty;
    QVERIFY(p.link(QStringLiteral("ttyHOT"), pty.path()));
    QTRY_COMPARE(p.news, (QList<News>{{3, Change::Appeared}}));
    QVERIFY(p.presence->usable(3));

    QVERIFY(p.unlink(QStringLiteral("ttyHOT")));
    QTRY_COMPARE(p.news, (QList<News>{{3, Change::Appeared}, {3, Change::Gone}}));
    QVERIFY(!p.presence->usable(3));
    // Looking again at what did not change tells nothing.
    p.presence->review();
    QCOMPARE(p.news.size(), 2);
}

void tst_DevicePresence::deviceThatAppearsHeld()
{
    Pty held;
    Holder other(held.path());
    Pty free;
    Presence p;
    p.port->setDevice(2, p.node(QStringLiteral("ttyHELD")));
    p.port->setDevice(3, p.node(QStringLiteral("ttyFREE")));
    p.presence->watch();
    QVERIFY(p.link(QStringLiteral("ttyHELD"), held.path()));
    QVERIFY(p.link(QStringLiteral("ttyFREE"), free.path()));
    QTRY_VERIFY(p.presence->usable(3));
    QVERIFY(p.news.contains(News{2, Change::Appeared}));
    QVERIFY(!p.presence->usable(2));
}

void tst_DevicePresence::nodeThatChangesWhetherItCanBeHad()
{
    Pty free;
    Pty held;
    Holder other(held.path());
    Presence p;
    QVERIFY(p.link(QStringLiteral("ttyUSBX"), free.path()));
    p.port->setDevice(1, p.node(QStringLiteral("ttyUSBX")));
    QVERIFY(p.presence->probe(1));
    p.presence->watch();

    // The link now leads to another node, one that another program holds.
    QVERIFY(p.unlink(QStringLiteral("ttyUSBX")));
    QVERIFY(p.link(QStringLiteral("ttyUSBX"), held.path()));
    p.presence->review();
    QCOMPARE(p.news, (QList<News>{{1, Change::BecameUnusable}}));

    QVERIFY(p.unlink(QStringLiteral("ttyUSBX")));
    QVERIFY(p.link(QStringLiteral("ttyUSBX"), free.path()));
    p.presence->review();
    QCOMPARE(p.news, (QList<News>{{1, Change::BecameUnusable}, {1, Change::BecameUsable}}));
}

void tst_DevicePresence::openPortIsLeftAlone()
{
    Pty pty;
    Presence p;
    QVERIFY(p.link(QStringLiteral("ttyUSBX"), pty.path()));
    p.port->setDevice(1, p.node(QStringLiteral("ttyUSBX")));
    QVERIFY(p.presence->probe(1));
    p.presence->watch();
    p.port->setPortNum(1);
    p.port->OpenPort();

    QVERIFY(p.unlink(QStringLiteral("ttyUSBX")));
    p.presence->review();
    QVERIFY(p.news.isEmpty());
    QVERIFY(p.presence->usable(1));

    // Closed, its device is looked at again.
    p.port->ClosePort();
    p.presence->review();
    QCOMPARE(p.news, (QList<News>{{1, Change::Gone}}));
}

void tst_DevicePresence::chosenDeviceIsNoNews()
{
    Pty first;
    Pty second;
    Presence p;
    QVERIFY(p.link(QStringLiteral("ttyA"), first.path()));
    QVERIFY(p.link(QStringLiteral("ttyB"), second.path()));
    p.port->setDevice(4, p.node(QStringLiteral("ttyA")));
    p.presence->watch();

    // What ttyA looked like says nothing of ttyB: choosing it is no
    // appearance, and only a change to ttyB is news.
    p.port->setDevice(4, p.node(QStringLiteral("ttyB")));
    p.presence->deviceChosen(4);
    p.presence->review();
    QVERIFY(p.news.isEmpty());
    QVERIFY(p.unlink(QStringLiteral("ttyA")));
    p.presence->review();
    QVERIFY(p.news.isEmpty());
    QVERIFY(p.unlink(QStringLiteral("ttyB")));
    p.presence->review();
    QCOMPARE(p.news, (QList<News>{{4, Change::Gone}}));
}

QTEST_GUILESS_MAIN(tst_DevicePresence)
#include "tst_device_presence.moc"
