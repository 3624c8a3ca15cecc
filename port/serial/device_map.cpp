#include "port/serial/device_map.h"

#include "port/serial/loop_device.h"
#include "port/serial/net_device.h"
#include "port/serial/port_error.h"
#include "port/serial/rfc2217_device.h"
#include "port/serial/tty_device.h"

DeviceMap::DeviceMap()
{
    for (int i = 0; i < kPorts; ++i)
        m_paths[i] = QStringLiteral("/dev/ttyS%1").arg(i);
}

QString DeviceMap::path(int port) const
{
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
    if (eq < 0 || !ok || number.size() != 1 || port < 1 || port > kPorts || device.isEmpty()) {
        throw std::invalid_argument(
            QStringLiteral("invalid port assignment '%1': expected N=DEVICE with N from 1 to %2")
                .arg(assignment)
                .arg(kPorts)
                .toStdString());
    }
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
    if (isNetworkPath(device))
        parseNetAddress(device);
}

bool isFileDevice(const QString &device)
{
    return !device.isEmpty() && device != QLatin1String(LoopDevice::kScheme) && !isNetworkPath(device);
}

std::unique_ptr<SerialDevice> createDevice(const QString &path)
{
    if (path == QLatin1String(LoopDevice::kScheme))
        return std::make_unique<LoopDevice>();
    if (isNetworkPath(path)) {
        NetAddress address;
        try {
            address = parseNetAddress(path);
        } catch (const std::invalid_argument &e) {
            throw PortError(QString::fromStdString(e.what()));
        }
        if (address.protocol == NetAddress::Protocol::Rfc2217)
            return std::make_unique<Rfc2217Device>(path, address);
        return std::make_unique<NetDevice>(path, address);
    }
    return std::make_unique<TtyDevice>(path);
}
