// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/udev_events.h"

#include <QFileInfo>

#include <libudev.h>

std::unique_ptr<UdevEvents> UdevEvents::listen()
{
    // udevd's control socket: in containers and on machines without udev
    // nobody would ever announce anything.
    if (!QFileInfo::exists(QStringLiteral("/run/udev/control")))
        return nullptr;
    std::unique_ptr<UdevEvents> events(new UdevEvents);
    events->m_udev = udev_new();
    if (!events->m_udev)
        return nullptr;
    // "udev" rather than "kernel": the kernel's own uevents come before the
    // rules have made the node's links and set its group.
    events->m_monitor = udev_monitor_new_from_netlink(events->m_udev, "udev");
    if (!events->m_monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(events->m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(events->m_monitor) < 0)
        return nullptr;
    return events;
}

UdevEvents::~UdevEvents()
{
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

int UdevEvents::fd() const
{
    return udev_monitor_get_fd(m_monitor);
}

void UdevEvents::drain() noexcept
{
    // The monitor's socket does not block: this ends when nothing waits.
    while (udev_device *device = udev_monitor_receive_device(m_monitor))
        udev_device_unref(device);
}
