// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QString>

#include <array>
#include <stdexcept>

// Which device each of COM1 to COM4 stands for: a path (a UART, a USB adapter,
// a /dev/serial/by-id link, a pseudo-terminal), the loop-back plug or a
// network port.
class DeviceMap
{
public:
    static constexpr int kPorts = 4;

    // COM1 to COM4 on /dev/ttyS0 to /dev/ttyS3.
    DeviceMap();

    // The device of port n (1 to kPorts); empty for any other number.
    QString path(int port) const;
    void setPath(int port, const QString &path);

    // Takes "N=DEVICE" as given on the command line; throws
    // std::invalid_argument with a message for the user otherwise.
    void assign(const QString &assignment);
    // Whether assign() set port n: a choice for this run that outweighs
    // what was remembered.
    bool isAssigned(int port) const;

    // Throws std::invalid_argument with a message for the user when `device`
    // is no form a port can stand for: empty, or a network form that does not
    // parse. Paths are taken as they are; whether one can be had is the
    // probe's to say.
    static void checkDevice(const QString &device);

private:
    std::array<QString, kPorts> m_paths;
    std::array<bool, kPorts> m_assigned{};
};
