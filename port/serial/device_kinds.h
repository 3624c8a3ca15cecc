// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/serial_device.h"

#include <QString>

#include <memory>
#include <vector>

// One kind of device a COM can stand for, and everything the program needs to
// know of it: which names are of this kind, how the device is made, and how the
// catalog and the device menu tell of it. A new kind is one more row in
// deviceKinds(), with its device in a file of its own.
struct DeviceKind
{
    // Whether a device name is of this kind. The first row, the paths of the
    // file system, takes every name that no other row claims.
    bool (*matches)(const QString &device);
    // Throws std::invalid_argument with a message for the user when the name is
    // of this kind but no valid one; null where every name will do.
    void (*check)(const QString &device);
    // The device behind the name; throws PortError when there can be none.
    std::unique_ptr<SerialDevice> (*make)(const QString &device);
    // How the "Other…" dialog shows a name of this kind.
    const char *form;
    // A path of the file system: its folder is watched for the device coming
    // and going, and the catalog reads what sysfs knows of it.
    bool file;
    // A network port: the device menu keeps the recent ones.
    bool network;
    // The device tells its own line events; the port component polls the
    // line counters and modem lines of the others.
    bool tellsLineEvents;
    // What the catalog calls every device of this kind; null where it looks
    // at the device itself.
    const char *name;
    // The entry the device menu always offers, picking the one name `form`;
    // null for none.
    const char *menuChoice;
};

// Every kind, the paths of the file system first.
const std::vector<DeviceKind> &deviceKinds();

// The kind of a device name.
const DeviceKind &deviceKind(const QString &device);

// Whether a device is a path of the file system (a tty, a link to one).
bool isFileDevice(const QString &device);
// Whether a device is a network port.
bool isNetworkPath(const QString &device);

// The device behind a name, of the kind the name is.
std::unique_ptr<SerialDevice> createDevice(const QString &device);
