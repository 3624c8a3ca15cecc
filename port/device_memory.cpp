// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/device_memory.h"

#include "common/settings.h"
#include "port/serial/device_map.h"
#include "port/serial/device_kinds.h"
#include "port/serial/line_settings.h"

#include <stdexcept>
#include <utility>

namespace {

// For example, port 3 stores its device under "Ports/COM3" and its flow control under
// "Ports/COM3FlowControl".
QString portKey(int port)
{
    return QStringLiteral("Ports/COM%1").arg(port);
}

QString flowKey(int port)
{
    return QStringLiteral("Ports/COM%1FlowControl").arg(port);
}

// As the settings file spells each choice.
const std::pair<FlowControl, const char *> kFlowNames[] = {
    {FlowControl::None, "none"}, {FlowControl::RtsCts, "rtscts"}, {FlowControl::XonXoff, "xonxoff"}};

// Stored as a string list, the latest first.
const QString kRecentKey = QStringLiteral("Ports/recentNetwork");

// Only std::invalid_argument counts as an invalid form here; any other exception from checkDevice
// passes on to the caller.
bool isValidDevice(const QString &device)
{
    try {
        DeviceMap::checkDevice(device);
        return true;
    } catch (const std::invalid_argument &) {
        return false;
    }
}

} // namespace

namespace devicememory {

// Ports are numbered 1 to kPorts. A stored value that checkDevice rejects is skipped, and that
// port is left unassigned.
void recall(DeviceMap &devices)
{
    const auto settings = tarvoliSettings();
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        if (devices.isAssigned(port))
            continue;
        const QString device = settings->value(portKey(port)).toString();
        if (isValidDevice(device))
            devices.setPath(port, device);
    }
}

void remember(int port, const QString &device)
{
    tarvoliSettings()->setValue(portKey(port), device);
    // A network device also moves to the head of the recent list.
    if (isNetworkPath(device))
        rememberNetworkPort(device);
}

FlowControl flowControl(int port)
{
    // A missing or unknown name falls through the table and reads as None.
    const QString name = tarvoliSettings()->value(flowKey(port)).toString();
    for (const auto &[flow, text] : kFlowNames) {
        if (name == QLatin1String(text))
            return flow;
    }
    return FlowControl::None;
}

void rememberFlowControl(int port, FlowControl flow)
{
    // Writes the name that matches flow. A value missing from kFlowNames writes nothing.
    for (const auto &[value, text] : kFlowNames) {
        if (value == flow)
            tarvoliSettings()->setValue(flowKey(port), QLatin1String(text));
    }
}

QStringList recentNetworkPorts()
{
    QStringList recent;
    // The stored list is cleaned as it is read. Entries that are not network paths, fail
    // checkDevice, or repeat an earlier entry are dropped, and the rest is cut to
    // kRecentNetworkPorts.
    for (const QString &url : tarvoliSettings()->value(kRecentKey).toStringList()) {
        if (isNetworkPath(url) && isValidDevice(url) && !recent.contains(url))
            recent << url;
    }
    return recent.mid(0, kRecentNetworkPorts);
}

void rememberNetworkPort(const QString &url)
{
    // Reading through recentNetworkPorts cleans the list first. Remove-then-prepend moves an
    // existing entry to the front, so remembering b in [a, b, c] gives [b, a, c]; with eight
    // entries, a new one pushes out the last.
    QStringList recent = recentNetworkPorts();
    recent.removeAll(url);
    recent.prepend(url);
    tarvoliSettings()->setValue(kRecentKey, recent.mid(0, kRecentNetworkPorts));
}

std::optional<bool> reopenChoice(int port)
{
    const QVariant choice = tarvoliSettings()->value(QStringLiteral("Ports/COM%1reopen").arg(port));
    // An absent value gives nullopt, which tells "never chosen" apart from a stored false.
    if (!choice.isValid())
        return std::nullopt;
    return choice.toBool();
}

void rememberReopen(int port, bool on)
{
    tarvoliSettings()->setValue(QStringLiteral("Ports/COM%1reopen").arg(port), on);
}

} // namespace devicememory
