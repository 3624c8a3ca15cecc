// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/device_presence.h"

#include "port/serial/comm_port.h"
#include "port/serial/device_kinds.h"
#include "port/serial/device_watcher.h"
#include "port/serial/port_holders.h"

#include <QDir>
#include <QFileInfo>

#include <set>
#include <sys/stat.h>

namespace {

// What a device node looks like from outside: empty while there is none.
// Its device number and inode tell a new node from the old one; its mode and
// owners change when udev's rules grant access after creating it.
QByteArray nodeLook(const QString &path)
{
    struct stat st;
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return {};
    // A stat that fails gives the empty look used for an absent node. Otherwise device number,
    // inode, file system, mode, owner, group and resolved path are joined into one string. Review
    // compares the whole string, so a change in any one of them counts.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(st.st_rdev)
        .arg(st.st_ino)
        .arg(st.st_dev)
        .arg(st.st_mode)
        .arg(st.st_uid)
        .arg(st.st_gid)
        .arg(QFileInfo(path).canonicalFilePath())
        .toLocal8Bit();
}

std::size_t slot(int port)
{
    // Maps port 1 to 4 onto index 0 to 3; it does no range check of its own.
    return static_cast<std::size_t>(port - 1);
}

} // namespace

DevicePresence::DevicePresence(const CommPort &port, QObject *parent) : QObject(parent), m_port(port) {}

DevicePresence::~DevicePresence() = default;

bool DevicePresence::usable(int port) const
{
    return port >= 1 && port <= DeviceMap::kPorts && m_usable[slot(port)];
}

QString DevicePresence::refusal(int port) const
{
    return port >= 1 && port <= DeviceMap::kPorts ? m_refusals[slot(port)] : QString();
}

bool DevicePresence::probe(int port)
{
    QString refusal;
    try {
        m_port.probe(port);
    } catch (const std::exception &error) {
        // The text of whatever the port's probe threw becomes the refusal, and an empty refusal
        // means usable.
        refusal = QString::fromUtf8(error.what());
        // An error without words is still a refusal.
        if (refusal.isEmpty())
            refusal = QStringLiteral("%1 cannot be opened").arg(m_port.devices().path(port));
    }
    // A port out of range stores nothing, but its answer is still returned.
    if (port >= 1 && port <= DeviceMap::kPorts) {
        m_usable[slot(port)] = refusal.isEmpty();
        m_refusals[slot(port)] = refusal;
    }
    return refusal.isEmpty();
}

void DevicePresence::check(int port)
{
    probe(port);
    // Raised after every check, whether the probe passed or not.
    emit changed(port, Change::Checked);
}

void DevicePresence::watch()
{
    // The folders to watch: the device folder, plus the folder of each port whose device is a file
    // system path.
    std::set<QString> folders = {QDir::cleanPath(PortHolders::defaultRoots().dev)};
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        const QString device = m_port.devices().path(port);
        if (isFileDevice(device))
            folders.insert(QDir::cleanPath(QFileInfo(device).absolutePath()));
    }
    // The device folder's own watcher sees its serial/by-id and by-path.
    const QString dev = QDir::cleanPath(PortHolders::defaultRoots().dev);
    for (const char *sub : {"/serial", "/serial/by-id", "/serial/by-path"})
        folders.erase(dev + QLatin1String(sub));

    // Watchers of folders that are no longer wanted are deleted.
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        if (folders.count(it->first) == 0) {
            delete it->second;
            it = m_watchers.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &folder : folders) {
        // A folder that is not a directory gets no watcher until watch() runs again.
        if (m_watchers.count(folder) != 0 || !QFileInfo(folder).isDir())
            continue;
        auto *watcher = new DeviceWatcher(folder, this);
        connect(watcher, &DeviceWatcher::devicesChanged, this, &DevicePresence::review);
        m_watchers[folder] = watcher;
    }
    // Only an empty look is filled in, so a look already seen stays for review to compare against.
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        if (m_nodeSeen[slot(port)].isEmpty())
            m_nodeSeen[slot(port)] = nodeLook(m_port.devices().path(port));
    }
}

void DevicePresence::deviceChosen(int port)
{
    // Clearing the look lets watch() take the new device's look at once; if that device is absent,
    // the look stays empty and its coming is later reported as Appeared.
    m_nodeSeen[slot(port)] = QByteArray();
    watch();
}

void DevicePresence::review()
{
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        const QString device = m_port.devices().path(port);
        // The open port is left alone, and so are devices outside the file system, which no folder
        // watcher sees.
        if (!isFileDevice(device) || (m_port.IsOpen() && m_port.PortNum() == port))
            continue;
        const QByteArray look = nodeLook(device);
        QByteArray &seen = m_nodeSeen[slot(port)];
        if (look == seen)
            continue;
        // An empty look before means there was no node, so a node found now counts as appearing.
        const bool appeared = seen.isEmpty();
        seen = look;
        const bool wasUsable = m_usable[slot(port)];
        if (look.isEmpty()) {
            // The probe's answer is the reason a gone device cannot be had.
            probe(port);
            // Unusable whatever the probe said, since the node is gone.
            m_usable[slot(port)] = false;
            emit changed(port, Change::Gone);
            continue;
        }
        const bool usable = probe(port);
        // Appearing is reported ahead of any change in usability; when the look changed but
        // usability did not, only Checked is raised.
        if (appeared)
            emit changed(port, Change::Appeared);
        else if (usable != wasUsable)
            emit changed(port, usable ? Change::BecameUsable : Change::BecameUnusable);
        else
            emit changed(port, Change::Checked);
    }
}
