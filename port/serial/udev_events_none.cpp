// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/udev_events.h"

// Built without libudev: the device folder is all there is to watch.
std::unique_ptr<UdevEvents> UdevEvents::listen()
{
    return nullptr;
}

UdevEvents::~UdevEvents() = default;

int UdevEvents::fd() const
{
    return -1;
}

void UdevEvents::drain() noexcept {}
