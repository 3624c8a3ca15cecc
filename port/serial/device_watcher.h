// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Tells when serial devices may have come or gone: a USB adapter plugged in or
// pulled, a link made or removed by hand. It listens to udev's monitor where
// udev runs, the way the desktop learns of hot-plug, and always watches the
// device folder itself (inotify), which is all there is in containers and on
// machines without udev, and the only way to see links made by hand. It does
// not say what changed: the one who listens looks at the devices it cares for.
class DeviceWatcher : public QObject
{
    Q_OBJECT
public:
    // Calms a burst of events (a node, its links, its permissions set by
    // udev's rules) into one change.
    static constexpr int kSettleMs = 150;

    // Watches `devFolder` with its serial/by-id and serial/by-path subfolders,
    // including ones made later.
    explicit DeviceWatcher(const QString &devFolder, QObject *parent = nullptr);
    ~DeviceWatcher() override;

    // Whether udev's events are being heard.
    bool hearsUdev() const;

signals:
    // Something in the watched folders or among udev's tty devices changed.
    // Raised kSettleMs after the first event of a burst; events during that
    // wait join it, so a change is told within 1 s however busy the folder is.
    void devicesChanged();

private:
    class Sources;
    std::unique_ptr<Sources> m_sources;
};
