// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QSettings>

#include <memory>

// What the program remembers between runs, in the platform's usual place for
// it (on Linux $XDG_CONFIG_HOME/Tarvoli/Tarvoli.conf).
inline std::unique_ptr<QSettings> tarvoliSettings()
{
    return std::make_unique<QSettings>(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli"));
}
