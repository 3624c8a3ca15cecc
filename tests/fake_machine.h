// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// A sysfs and a device folder as a machine with a few serial devices has them,
// for the code that lists and names serial devices.
#include "port/serial/port_holders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QTemporaryDir>
#include <QTest>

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

