#pragma once

#include <QSettings>

#include <memory>

// What the program remembers between runs, in the platform's usual place for
// it (on Linux $XDG_CONFIG_HOME/Tarvoli/Tarvoli.conf).
inline std::unique_ptr<QSettings> tarvoliSettings()
{
    return std::make_unique<QSettings>(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli"));
}

// The keys of what is remembered, one per fact, grouped by feature.
namespace settingkeys {
// The data pane shows the hex view rather than the text.
inline const QString kViewHex = QStringLiteral("view/hex");
// The data pane shows the time of each line or row.
inline const QString kViewTimes = QStringLiteral("view/times");
} // namespace settingkeys
