// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/device_map.h"

#include <QString>
#include <QStringList>

// What the command line asks for. Parsed before any window exists, so that
// --help, --version and mistakes work without a display.
struct CommandLine
{
    enum class Action { Run, Help, Version, Fail };

    Action action = Action::Run;
    DeviceMap devices;
    // Where every received byte is also kept; empty for nowhere.
    QString capturePath;
    // For Fail: what was wrong, for the user.
    QString error;
    // Arguments to hand on to Qt (-platform and the like).
    QStringList qtArguments;
};

CommandLine parseCommandLine(const QStringList &arguments);
QString helpText(const QString &program);
QString versionText();
