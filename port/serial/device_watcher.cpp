// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/device_watcher.h"

#include "port/serial/udev_events.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

class DeviceWatcher::Sources
{
public:
    Sources(DeviceWatcher *owner, const QString &devFolder);
    ~Sources();
    Sources(const Sources &) = delete;
    Sources &operator=(const Sources &) = delete;

    bool hearsUdev() const { return m_udev != nullptr; }

private:
    // The device folder first; udev makes the others when the first device
    // with such a link comes, and removes them with the last.
    static constexpr std::array<const char *, 4> kFolders = {"", "/serial", "/serial/by-id",
                                                             "/serial/by-path"};

    void watchFolders() noexcept;
    void readFolderEvents() noexcept;
    void changed() noexcept;

    std::array<QByteArray, kFolders.size()> m_paths;
    std::array<int, kFolders.size()> m_watches;
    int m_inotify = -1;
    std::unique_ptr<QSocketNotifier> m_folderNotifier;
    std::unique_ptr<UdevEvents> m_udev;
    std::unique_ptr<QSocketNotifier> m_udevNotifier;
    QTimer m_settle;
};

DeviceWatcher::Sources::Sources(DeviceWatcher *owner, const QString &devFolder)
{
    m_watches.fill(-1);
    for (size_t i = 0; i < kFolders.size(); ++i)
        m_paths[i] = devFolder.toLocal8Bit() + kFolders[i];

    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    QObject::connect(&m_settle, &QTimer::timeout, owner, &DeviceWatcher::devicesChanged);

    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) {
        watchFolders();
        m_folderNotifier = std::make_unique<QSocketNotifier>(m_inotify, QSocketNotifier::Read);
        QObject::connect(m_folderNotifier.get(), &QSocketNotifier::activated, owner,
                         [this] { readFolderEvents(); });
    } else {
        qWarning("cannot watch %s for devices: %s", m_paths[0].constData(), ::strerror(errno));
    }

    m_udev = UdevEvents::listen();
    if (m_udev) {
        m_udevNotifier = std::make_unique<QSocketNotifier>(m_udev->fd(), QSocketNotifier::Read);
        QObject::connect(m_udevNotifier.get(), &QSocketNotifier::activated, owner, [this] {
            m_udev->drain();
            changed();
        });
    }
}

DeviceWatcher::Sources::~Sources()
{
    // The notifiers go before the descriptors they watch.
    m_folderNotifier.reset();
    m_udevNotifier.reset();
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void DeviceWatcher::Sources::watchFolders() noexcept
{
    // Node links and permissions set by udev's rules come as IN_ATTRIB.
    constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
    for (size_t i = 0; i < kFolders.size(); ++i) {
        if (m_watches[i] < 0)
            m_watches[i] = ::inotify_add_watch(m_inotify, m_paths[i].constData(), kEvents);
    }
}

void DeviceWatcher::Sources::readFolderEvents() noexcept
{
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    bool newFolder = false;
    for (;;) {
        const ssize_t size = ::read(m_inotify, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_IGNORED) {
                // The folder is gone; it is watched again if it comes back.
                for (int &watch : m_watches) {
                    if (watch == event->wd)
                        watch = -1;
                }
                continue;
            }
            seen = true;
            // A lost event may have been a folder's creation.
            if ((event->mask & IN_ISDIR && event->mask & (IN_CREATE | IN_MOVED_TO)) ||
                event->mask & IN_Q_OVERFLOW)
                newFolder = true;
        }
    }
    if (newFolder)
        watchFolders();
    if (seen)
        changed();
}

void DeviceWatcher::Sources::changed() noexcept
{
    // Not restarted by later events: a folder that never calms down is still
    // told of within the settling time.
    if (!m_settle.isActive())
        m_settle.start();
}

DeviceWatcher::DeviceWatcher(const QString &devFolder, QObject *parent)
    : QObject(parent), m_sources(std::make_unique<Sources>(this, devFolder))
{
}

DeviceWatcher::~DeviceWatcher() = default;

bool DeviceWatcher::hearsUdev() const
{
    return m_sources->hearsUdev();
}
