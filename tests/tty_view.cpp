// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// termios2 comes from the kernel's headers, which clash with <termios.h>.
#include "pty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

TtyView ttyView(int fd)
{
    struct termios2 tio{};
    ::ioctl(fd, TCGETS2, &tio);
    TtyView view;
    view.rate = tio.c_ospeed;
    view.twoStopBits = tio.c_cflag & CSTOPB;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        view.dataBits = 5;
        break;
    case CS6:
        view.dataBits = 6;
        break;
    case CS7:
        view.dataBits = 7;
        break;
    default:
        view.dataBits = 8;
    }
    view.parity = tio.c_cflag & PARENB;
    return view;
}
