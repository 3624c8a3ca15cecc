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
// The window's size when it was last closed, and whether it was maximised.
inline const QString kWindowSize = QStringLiteral("window/size");
inline const QString kWindowMaximized = QStringLiteral("window/maximized");
// The data pane shows what is sent, besides what came in.
inline const QString kViewSent = QStringLiteral("view/sent");
} // namespace settingkeys
