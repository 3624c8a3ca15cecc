// The serial devices of a machine and their names, read from a sysfs and a
// device folder that the test builds: USB adapters with and without string
// descriptors, ACM devices, UARTs of known and unknown type, Bluetooth, a
// virtual terminal, the console; and what any path a user may give stands for.
#include "port/serial/device_catalog.h"
#include "pty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A sysfs and a device folder as a machine with a few serial devices has
// them. Nodes are plain files: what counts is that they are there.
class FakeMachine
{
    QTemporaryDir m_dir;

public:
    FakeMachine()
        : root(QFileInfo(m_dir.path()).canonicalFilePath()), sys(root + QStringLiteral("/sys")),
          dev(root + QStringLiteral("/dev"))
    {
        const QString usb = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1");
        usbPort(QStringLiteral("ttyUSB0"), usb + QStringLiteral("/1-1"),
                {{"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}, {"serial", "A6008isP"}});
        usbPort(QStringLiteral("ttyUSB1"), usb + QStringLiteral("/1-2"), {});
        link(QStringLiteral("dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0"),
             QStringLiteral("../../ttyUSB1"));
        link(QStringLiteral("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0"),
             QStringLiteral("../../ttyUSB0"));
        // The maker's name repeated in the product's.
        usbPort(QStringLiteral("ttyACM0"), usb + QStringLiteral("/1-3"),
                {{"manufacturer", "Raspberry Pi"},
                 {"product", "Raspberry Pi Pico"},
                 {"serial", "E66038B713849D31"}});
        // Nothing to read up to the top of sysfs; what lies above it is not
        // sysfs and is not read.
        usbPort(QStringLiteral("ttyACM1"), usb + QStringLiteral("/1-4"), {});
        QFile::remove(sys + QLatin1Char('/') + usb + QStringLiteral("/1-4/idVendor"));
        write(QStringLiteral("idVendor"), "1d6b\n");
        write(QStringLiteral("manufacturer"), "not a device\n");
        // A driver of the maker's own, with a name of its own.
        usbPort(QStringLiteral("ttyCH341USB0"), usb + QStringLiteral("/1-6"), {{"product", "USB Serial"}});
        // Unplugged between sysfs and the device folder being read.
        usbPort(QStringLiteral("ttyUSB2"), usb + QStringLiteral("/1-5"), {{"product", "gone"}});
        QFile::remove(dev + QStringLiteral("/ttyUSB2"));

        uart(QStringLiteral("ttyS0"), QStringLiteral("devices/pnp0/00:01"), "4");
        uart(QStringLiteral("ttyS1"), QStringLiteral("devices/platform/serial8250"), "0");
        uart(QStringLiteral("ttyAMA0"), QStringLiteral("devices/platform/fe201000.serial"), "32");
        link(QStringLiteral("dev/serial/by-path/pnp-0000:00:01"), QStringLiteral("../../ttyS0"));
        // Bound by rfcomm(1): virtual in sysfs, a device all the same.
        virtualTty(QStringLiteral("rfcomm0"));
        for (const char *name : {"tty1", "console", "ptmx", "tty"})
            virtualTty(QString::fromLatin1(name));
        write(QStringLiteral("sys/class/tty/console/active"), "tty0 ttyS0\n");
        write(QStringLiteral("dev/pts/3"), {});
        link(QStringLiteral("dev/serial/by-id/usb-gone-if00-port0"), QStringLiteral("../../ttyUSB9"));
    }

    PortHolders::Roots roots() const
    {
        PortHolders::Roots r;
        r.sys = sys;
        r.dev = dev;
        return r;
    }

    const QString root;
    const QString sys;
    const QString dev;

private:
    void write(const QString &path, const QByteArray &content)
    {
        const QString full = root + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    void link(const QString &path, const QString &target)
    {
        const QString full = root + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        QVERIFY(QFile::link(target, full));
    }
    // The tty's own folder hangs below the device that the driver made,
    // the way the kernel lays out class devices.
    void classTty(const QString &name, const QString &device)
    {
        const QString own = device + QStringLiteral("/tty/") + name;
        QDir().mkpath(sys + QLatin1Char('/') + own);
        link(QStringLiteral("sys/class/tty/") + name, QStringLiteral("../../") + own);
        link(QStringLiteral("sys/") + own + QStringLiteral("/device"), QStringLiteral("../.."));
        write(QStringLiteral("dev/") + name, {});
    }
    // A USB device, its first interface, and the port the driver made on it.
    void usbPort(const QString &name, const QString &device,
                 const QList<QPair<const char *, const char *>> &strings)
    {
        write(QStringLiteral("sys/") + device + QStringLiteral("/idVendor"), "0403\n");
        for (const auto &[attribute, value] : strings)
            write(QStringLiteral("sys/%1/%2").arg(device, QString::fromLatin1(attribute)),
                  QByteArray(value) + '\n');
        const QString interface =
            device + QLatin1Char('/') + QFileInfo(device).fileName() + QStringLiteral(":1.0");
        write(QStringLiteral("sys/") + interface + QStringLiteral("/bInterfaceNumber"), "00\n");
        classTty(name, interface + QLatin1Char('/') + name);
    }
    void uart(const QString &name, const QString &device, const QByteArray &type)
    {
        classTty(name, device);
        write(QStringLiteral("sys/") + device + QStringLiteral("/tty/") + name + QStringLiteral("/type"),
              type + '\n');
    }
    void virtualTty(const QString &name)
    {
        QDir().mkpath(sys + QStringLiteral("/class/tty/") + name);
        write(QStringLiteral("dev/") + name, {});
    }
};

} // namespace

class tst_DeviceCatalog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_machine = std::make_unique<FakeMachine>();
        m_pty = std::make_unique<Pty>();
        QVERIFY(QFile::link(m_pty->path(), m_machine->root + QStringLiteral("/ptylink")));
    }

    void presentDevices()
    {
        QStringList found;
        for (const DeviceEntry &entry : DeviceCatalog(m_machine->roots()).present()) {
            found << QStringLiteral("%1 | %2 | %3 | %4")
                         .arg(entry.path.mid(m_machine->dev.size() + 1), entry.name, entry.target,
                              entry.console ? QStringLiteral("console") : QString());
        }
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
        QTest::newRow("link to nothing") << dev + "/serial/by-id/usb-gone-if00-port0"
                                         << "not present"
                                         << "" << false;
        QTest::newRow("node of the catalog") << dev + "/ttyUSB0"
                                             << "FTDI FT232R USB UART, serial A6008isP"
                                             << "" << false;
        QTest::newRow("by-id link, named by the device")
            << dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0"
            << "FTDI FT232R USB UART, serial A6008isP" << dev + "/ttyUSB0" << false;
        QTest::newRow("by-id link, named by itself")
            << dev + "/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0"
            << "usb-1a86_USB2.0-Serial-if00-port0" << dev + "/ttyUSB1" << false;
        QTest::newRow("the console") << dev + "/ttyS0"
                                     << "UART, system console"
                                     << "" << true;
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
        QCOMPARE(entry.path, path);
        QCOMPARE(entry.name, name);
        QCOMPARE(entry.target, target);
        QCOMPARE(entry.console, console);
    }

    void tooltipShowsWhereALinkLeads()
    {
        QCOMPARE(DeviceCatalog::tooltip({QStringLiteral("/dev/ttyS0"), QStringLiteral("UART"), {}, false}),
                 QStringLiteral("UART\n/dev/ttyS0"));
        QCOMPARE(
            DeviceCatalog::tooltip({QStringLiteral("/dev/serial/by-id/usb-x"),
                                    QStringLiteral("USB ACM device"), QStringLiteral("/dev/ttyACM0"), false}),
            QStringLiteral("USB ACM device\n/dev/serial/by-id/usb-x → /dev/ttyACM0"));
    }

private:
    std::unique_ptr<FakeMachine> m_machine;
    std::unique_ptr<Pty> m_pty;
};

QTEST_GUILESS_MAIN(tst_DeviceCatalog)
#include "tst_device_catalog.moc"
