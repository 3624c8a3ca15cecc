// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/device_map.h"

#include "port/serial/device_kinds.h"

DeviceMap::DeviceMap()
{
    // Index i holds port i + 1, so COM1 is /dev/ttyS0 and COM4 is /dev/ttyS3.
    for (int i = 0; i < kPorts; ++i)
        m_paths[i] = QStringLiteral("/dev/ttyS%1").arg(i);
}

QString DeviceMap::path(int port) const
{
    // Unlike setPath, a number out of range gives an empty path rather than throwing.
    if (port < 1 || port > kPorts)
        return {};
    return m_paths[port - 1];
}

void DeviceMap::setPath(int port, const QString &path)
{
    if (port < 1 || port > kPorts)
        throw std::invalid_argument("port number out of range");
    m_paths[port - 1] = path;
}

void DeviceMap::assign(const QString &assignment)
{
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    const QString number = eq < 0 ? QString() : assignment.left(eq);
    const QString device = eq < 0 ? QString() : assignment.mid(eq + 1);
    bool ok = false;
    const int port = number.toInt(&ok);
    // The number must be a single digit: "01=x" is refused although toInt reads 1, and "=x" leaves
    // the number empty, which does not parse.
    if (eq < 0 || !ok || number.size() != 1 || port < 1 || port > kPorts || device.isEmpty()) {
        throw std::invalid_argument(
            QStringLiteral("invalid port assignment '%1': expected N=DEVICE with N from 1 to %2")
                .arg(assignment)
                .arg(kPorts)
                .toStdString());
    }
    // The device is checked before anything is stored, so a refused assignment leaves the path and
    // its assigned flag as they were.
    checkDevice(device);
    m_paths[port - 1] = device;
    m_assigned[port - 1] = true;
}

bool DeviceMap::isAssigned(int port) const
{
    return port >= 1 && port <= kPorts && m_assigned[port - 1];
}

void DeviceMap::checkDevice(const QString &device)
{
    if (device.isEmpty())
        throw std::invalid_argument("no device given");
    // A kind with no check takes any name that is not empty.
    if (const auto check = deviceKind(device).check)
        check(device);
}
