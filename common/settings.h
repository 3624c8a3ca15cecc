// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// What the program remembers between runs, in the platform's usual place for
// it (on Linux $XDG_CONFIG_HOME/Tarvoli/Tarvoli.conf). Where a settings file
// is there but is no regular file (a FIFO, a folder, a device; a link to a
// regular file is fine), reading it could wait for ever and writing could
// feed whatever reads it: it is left alone, the run starts from the
// defaults, and what is chosen is kept for this run only.
std::unique_ptr<QSettings> tarvoliSettings();

// Why the settings are not read or written this run, for the user; empty
// where they are.
QString settingsProblem();

// The keys of what is remembered, one per fact, grouped by feature.
namespace settingkeys {
// The data pane shows the hex view rather than the text.
inline const QString kViewHex = QStringLiteral("view/hex");
// The data pane shows the time of each line or row.
inline const QString kViewTimes = QStringLiteral("view/times");
// The window's size when it was last closed, and whether it was maximised.
inline const QString kWindowSize = QStringLiteral("window/size");
inline const QString kWindowMaximized = QStringLiteral("window/maximized");
// The data pane shows what is sent, besides what came in.
inline const QString kViewSent = QStringLiteral("view/sent");
} // namespace settingkeys
