// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The serial devices of a machine and their names, read from a sysfs and a
// device folder that the test builds: USB adapters with and without string
// descriptors, ACM devices, UARTs of known and unknown type, Bluetooth, a
// virtual terminal, the console; and what any path a user may give stands for.
#include "port/serial/device_catalog.h"
#include "fake_machine.h"
#include "pty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Checks how the serial-device catalog lists and names devices, working from a fake machine's
// sysfs and device folder plus one real pseudo-terminal. initTestCase builds that machine and
// terminal once, and every test then makes its own DeviceCatalog from the same roots.
// presentDevices checks the whole listing at once. describePath checks, row by row, what any
// user-given path resolves to: network URLs, missing nodes, dangling links, by-id and by-path
// links, and pseudo-terminals inside and outside the device folder. The last two tests cover the
// path kept for a menu choice and the tooltip text built from an entry alone.
class tst_DeviceCatalog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The machine and terminal last for the whole test case, so every row of every test sees
        // the same folders and nodes.
        m_machine = std::make_unique<FakeMachine>();
        m_pty = std::make_unique<Pty>();
        // This link sits in the machine root, not its device folder, and points at a real
        // pseudo-terminal; the last describePath row needs it to exist.
        QVERIFY(QFile::link(m_pty->path(), m_machine->root + QStringLiteral("/ptylink")));
    }

    void presentDevices()
    {
        QStringList found;
        // mid drops the device folder and its slash, so dev + "/ttyUSB0" is compared as "ttyUSB0"
        // and the expected list holds no temporary paths.
        for (const DeviceEntry &entry : DeviceCatalog(m_machine->roots()).present()) {
            found << QStringLiteral("%1 | %2 | %3 | %4")
                         .arg(entry.path.mid(m_machine->dev.size() + 1), entry.name, entry.target,
                              entry.console ? QStringLiteral("console") : QString());
        }
        // The order is alphabetical by node name, and no present entry carries a target. ttyS1,
        // the UART of unknown type, is absent even though describePath still names it.
        const QStringList expected = {
            QStringLiteral("rfcomm0 | Bluetooth RFCOMM |  | "),
            QStringLiteral("ttyACM0 | Raspberry Pi Pico, serial E66038B713849D31 |  | "),
            QStringLiteral("ttyACM1 | USB ACM device |  | "),
            QStringLiteral("ttyAMA0 | UART |  | "),
            QStringLiteral("ttyCH341USB0 | USB Serial |  | "),
            QStringLiteral("ttyS0 | UART, system console |  | console"),
            QStringLiteral("ttyUSB0 | FTDI FT232R USB UART, serial A6008isP |  | "),
            QStringLiteral("ttyUSB1 | usb-1a86_USB2.0-Serial-if00-port0 |  | "),
        };
        QCOMPARE(found, expected);
    }

    void describePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("console");
        const QString dev = m_machine->dev;
        const QString pts = m_pty->path();
        // Rows with a URL scheme are named by their kind alone and get no target, whatever the
        // host or port.
        QTest::newRow("loop-back plug") << "loop://"
                                        << "built-in loop-back plug"
                                        << "" << false;
        QTest::newRow("RFC 2217") << "rfc2217://127.0.0.1:2217"
                                  << "RFC 2217 network port"
                                  << "" << false;
        QTest::newRow("raw TCP") << "socket://[::1]:4000"
                                 << "raw TCP network port"
                                 << "" << false;
        QTest::newRow("nothing there") << dev + "/ttyUSB7"
                                       << "not present"
                                       << "" << false;
        // A by-id link whose node is missing counts as not present, just like a missing node.
        QTest::newRow("link to nothing") << dev + "/serial/by-id/usb-gone-if00-port0"
                                         << "not present"
                                         << "" << false;
        QTest::newRow("node of the catalog") << dev + "/ttyUSB0"
                                             << "FTDI FT232R USB UART, serial A6008isP"
                                             << "" << false;
        QTest::newRow("by-id link, named by the device")
            << dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0"
            << "FTDI FT232R USB UART, serial A6008isP" << dev + "/ttyUSB0" << false;
        // Without string descriptors, the device is named by its link's own file name.
        QTest::newRow("by-id link, named by itself")
            << dev + "/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0"
            << "usb-1a86_USB2.0-Serial-if00-port0" << dev + "/ttyUSB1" << false;
        QTest::newRow("the console") << dev + "/ttyS0"
                                     << "UART, system console"
                                     << "" << true;
        // A by-path link reports the console flag of the node it leads to.
        QTest::newRow("link to the console") << dev + "/serial/by-path/pnp-0000:00:01"
                                             << "UART, system console" << dev + "/ttyS0" << true;
        QTest::newRow("UART of unknown type") << dev + "/ttyS1"
                                              << "serial device"
                                              << "" << false;
        QTest::newRow("pseudo-terminal of the device folder") << dev + "/pts/3"
                                                              << "pseudo-terminal"
                                                              << "" << false;
        QTest::newRow("pseudo-terminal of the machine") << pts << "pseudo-terminal"
                                                        << "" << false;
        // A link outside the device folder is still followed, and its target is the pty's own
        // path.
        QTest::newRow("link to one of the machine") << m_machine->root + "/ptylink"
                                                    << "pseudo-terminal" << pts << false;
    }

    void describePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, target);
        QFETCH(bool, console);
        const DeviceEntry entry = DeviceCatalog(m_machine->roots()).describe(path);
        // describe never rewrites the given path; where the path was a link, the resolved node
        // appears only in target.
        QCOMPARE(entry.path, path);
        QCOMPARE(entry.name, name);
        QCOMPARE(entry.target, target);
        QCOMPARE(entry.console, console);
    }

    // What a choice of the menu keeps: the by-id link where there is one.
    void stablePathIsTheByIdLink()
    {
        const DeviceCatalog catalog(m_machine->roots());
        const QString dev = m_machine->dev;
        QCOMPARE(catalog.stablePath(dev + "/ttyUSB0"),
                 dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0");
        QCOMPARE(catalog.stablePath(dev + "/ttyUSB1"), dev + "/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0");
        // Nodes without a by-id link come back unchanged. For ttyS0, its by-path link is not taken
        // as the stable path.
        QCOMPARE(catalog.stablePath(dev + "/ttyAMA0"), dev + "/ttyAMA0");
        QCOMPARE(catalog.stablePath(dev + "/ttyS0"), dev + "/ttyS0");
    }

    // Text from an entry alone: nothing is looked up, let alone opened.
    void tooltipShowsWhereALinkLeads()
    {
        // An empty target gives two lines, name then path; a set target adds " → " and the target
        // to the path line.
        QCOMPARE(DeviceCatalog::tooltip({QStringLiteral("/dev/ttyS0"), QStringLiteral("UART"), {}, false}),
                 QStringLiteral("UART\n/dev/ttyS0"));
        QCOMPARE(
            DeviceCatalog::tooltip({QStringLiteral("/dev/serial/by-id/usb-x"),
                                    QStringLiteral("USB ACM device"), QStringLiteral("/dev/ttyACM0"), false}),
            QStringLiteral("USB ACM device\n/dev/serial/by-id/usb-x → /dev/ttyACM0"));
    }

private:
    // Both are held by pointer so they can be created in initTestCase rather than in the
    // constructor.
    std::unique_ptr<FakeMachine> m_machine;
    std::unique_ptr<Pty> m_pty;
};

// The test runs with no GUI application, since nothing here draws a window.
QTEST_GUILESS_MAIN(tst_DeviceCatalog)
#include "tst_device_catalog.moc"
