// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/device_kinds.h"

#include "port/serial/loop_device.h"
#include "port/serial/net_device.h"
#include "port/serial/port_error.h"
#include "port/serial/rfc2217_device.h"
#include "port/serial/tty_device.h"

namespace {

// Parses only so that a malformed address throws; the parsed address is dropped, since a check has
// nothing to return.
void checkNetAddress(const QString &device)
{
    parseNetAddress(device);
}

// The address of a network port about to be made; a malformed one is a
// failure to open, like any other.
NetAddress openingAddress(const QString &device)
{
    // The same parse as the check, run again when the device is made, so an address that was never
    // checked is still caught.
    try {
        return parseNetAddress(device);
    } catch (const std::invalid_argument &e) {
        // Turns the parse error into a PortError, so a malformed address reaches the caller as any
        // other failure to open.
        throw PortError(QString::fromStdString(e.what()));
    }
}

// Row order matters: row 0, the file system paths, matches every name, so deviceKind tries it only
// after all the other rows. The fields follow the order of DeviceKind's members.
const std::vector<DeviceKind> kKinds = {
    {
        [](const QString &) { return true; },
        nullptr,
        [](const QString &device) -> std::unique_ptr<SerialDevice> {
            return std::make_unique<TtyDevice>(device);
        },
        "/dev/...",
        /*file=*/true,
        /*network=*/false,
        /*tellsLineEvents=*/false,
        nullptr,
        nullptr,
    },
    {
        [](const QString &device) { return device == QLatin1String(LoopDevice::kScheme); },
        nullptr,
        [](const QString &) -> std::unique_ptr<SerialDevice> { return std::make_unique<LoopDevice>(); },
        LoopDevice::kScheme,
        /*file=*/false,
        /*network=*/false,
        /*tellsLineEvents=*/true,
        "built-in loop-back plug",
        "Loop-back plug",
    },
    {
        [](const QString &device) { return device.startsWith(QLatin1String(NetAddress::kRfc2217Scheme)); },
        checkNetAddress,
        [](const QString &device) -> std::unique_ptr<SerialDevice> {
            return std::make_unique<Rfc2217Device>(device, openingAddress(device));
        },
        "rfc2217://HOST:PORT",
        /*file=*/false,
        /*network=*/true,
        /*tellsLineEvents=*/false,
        "RFC 2217 network port",
        nullptr,
    },
    {
        [](const QString &device) { return device.startsWith(QLatin1String(NetAddress::kRawScheme)); },
        checkNetAddress,
        [](const QString &device) -> std::unique_ptr<SerialDevice> {
            return std::make_unique<NetDevice>(device, openingAddress(device));
        },
        "socket://HOST:PORT",
        /*file=*/false,
        /*network=*/true,
        /*tellsLineEvents=*/false,
        "raw TCP network port",
        nullptr,
    },
};

} // namespace

const std::vector<DeviceKind> &deviceKinds()
{
    return kKinds;
}

const DeviceKind &deviceKind(const QString &device)
{
    // Starts at 1 because row 0 would claim every name; a name that no later row matches falls
    // through to kKinds[0].
    for (std::size_t i = 1; i < kKinds.size(); ++i) {
        if (kKinds[i].matches(device))
            return kKinds[i];
    }
    return kKinds[0];
}

bool isFileDevice(const QString &device)
{
    // An empty name would fall to row 0, whose file flag is true, so it is ruled out here first.
    return !device.isEmpty() && deviceKind(device).file;
}

bool isNetworkPath(const QString &device)
{
    // No empty check is needed: an empty name falls to row 0, which is not a network kind.
    return deviceKind(device).network;
}

std::unique_ptr<SerialDevice> createDevice(const QString &device)
{
    // Whatever the kind's make throws, a PortError included, reaches the caller.
    return deviceKind(device).make(device);
}
