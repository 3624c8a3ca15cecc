// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <memory>

struct udev;
struct udev_monitor;

// udev's announcements of tty devices that came, went or changed, heard the
// way the desktop hears of hot-plug. An announcement comes once udev's rules
// have run: the node, its links and its permissions are in place by then.
class UdevEvents
{
public:
    // Nothing where udev does not run, or where the program was built
    // without libudev.
    static std::unique_ptr<UdevEvents> listen();
    ~UdevEvents();
    UdevEvents(const UdevEvents &) = delete;
    UdevEvents &operator=(const UdevEvents &) = delete;

    // Readable while an announcement waits.
    int fd() const;
    // Takes every announcement that waits, so that fd() is quiet again.
    void drain() noexcept;

private:
    UdevEvents() = default;

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
};
