// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/port_holders.h"

#include <QList>
#include <QString>

// A device as the user knows it.
struct DeviceEntry
{
    // The path as given or found (/dev/ttyUSB0, /dev/serial/by-id/..., loop://,
    // rfc2217://host:port).
    QString path;
    // What the path stands for, in words a user knows: "FTDI FT232R USB UART,
    // serial A6008isP" for a USB adapter, "Bluetooth RFCOMM" or "UART" for the
    // others, "pseudo-terminal", "built-in loop-back plug", "RFC 2217 network
    // port", "raw TCP network port"; "not present" for a path with nothing there.
    QString name;
    // Where a link leads, when the path is one: /dev/ttyUSB0 for a by-id name.
    // Empty otherwise.
    QString target;
    // The system console: shown as such and never picked by itself.
    bool console = false;
};

// The serial devices of the machine and the names a user knows them by, read
// from the device folder and sysfs alone: nothing is opened, since opening a
// UART raises its DTR and RTS.
class DeviceCatalog
{
public:
    explicit DeviceCatalog(const PortHolders::Roots &roots = PortHolders::defaultRoots());

    // The serial devices present, ordered by path: USB adapters (ttyUSB*),
    // ACM devices (ttyACM*), platform and PCI UARTs whose driver reports a
    // real UART type, Bluetooth RFCOMM (rfcomm*). Virtual terminals,
    // pseudo-terminals and UARTs of unknown type are left out.
    QList<DeviceEntry> present() const;

    // What any path stands for, present or not, network forms and loop://
    // included.
    DeviceEntry describe(const QString &path) const;

    // The pseudo-terminals that are virtual ports, such as the two ends of a
    // socat pair: held by no program but the one at their other end, and
    // open to this user for reading and writing. Each is named after that
    // program and goes by a link to it in one of `linkFolders` where there
    // is one (a user's terminal sessions have a shell on them and are left
    // out).
    QList<DeviceEntry> virtualPorts(const QStringList &linkFolders) const;

    // Whether a device is a USB adapter: its tty sits on a USB device.
    bool isUsb(const QString &path) const;

    // The name that stays when a USB adapter comes back on another number:
    // its /dev/serial/by-id link where udev made one, the node otherwise.
    QString stablePath(const QString &node) const;

    // The two lines a tooltip shows: the name, then the path (with "→ target"
    // for a link).
    static QString tooltip(const DeviceEntry &entry);

private:
    PortHolders::Roots m_roots;
};
