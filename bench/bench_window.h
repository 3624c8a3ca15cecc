// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// The window on a pseudo-terminal, as the benchmark and the soak both drive
// it: this program holds the far end and plays the device on COM1.
#include "port/serial/comm_port.h"
#include "port/serial/device_map.h"
#include "ui/tarvoli_frm.h"

#include <QApplication>
#include <QComboBox>

#include <cstdio>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// The far end of a pseudo-terminal, raw so that every byte written reaches
// the window as it is, and the path of the end the window opens.
struct FarEnd
{
    int master = -1;
    QString path;
};

// Master -1 when no pseudo-terminal could be had.
inline FarEnd openFarEnd()
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return {};
    }
    // The window opens the slave side by its path.
    ::close(slave);
    struct termios raw;
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    return {master, QString::fromLocal8Bit(name)};
}

// What both programs start with: the application, off screen unless a
// platform is asked for since nobody watches a run, and the far end of the
// pseudo-terminal that the window's COM1 opens.
class BenchApp : public QApplication
{
public:
    BenchApp(int &argc, char **argv) : QApplication(offscreenByDefault(argc), argv), device(openFarEnd()) {}

    // Master -1 when no pseudo-terminal could be had.
    const FarEnd device;

private:
    static int &offscreenByDefault(int &argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
};

// COM1 on `path`; the other ports on paths that do not exist, so that no
// real port is ever opened by a run.
inline DeviceMap com1On(const QString &path)
{
    DeviceMap devices;
    devices.setPath(1, path);
    for (int n = 2; n <= DeviceMap::kPorts; ++n)
        devices.setPath(n, QStringLiteral("/nonexistent/com%1").arg(n));
    return devices;
}

// Shows the window, picks the interface and opens COM1; false, with a line on
// standard error, when the port would not open.
inline bool openInMode(TTARVOLI_FRM &window, bool binary)
{
    window.show();
    if (binary) {
        window.INPUT_INTERFACE_CMB->setCurrentIndex(1);
        window.INPUT_INTERFACE_CMBChange();
    }
    window.COMOPEN_CMDClick();
    if (!window.RS232_COM->IsOpen()) {
        std::fprintf(stderr, "could not open %s\n", qPrintable(window.RS232_COM->devicePath()));
        return false;
    }
    return true;
}
