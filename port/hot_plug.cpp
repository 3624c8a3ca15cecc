// Devices that come and go while the program runs: a USB adapter plugged in
// or pulled, a link made or removed.
#include "common/byte_text.h"
#include "port/serial/comm_port.h"
#include "port/serial/device_watcher.h"
#include "port/serial/net_device.h"
#include "port/serial/port_holders.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QDir>
#include <QFileInfo>
#include <QRadioButton>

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

} // namespace

void TTARVOLI_FRM::watchDevices()
{
    std::set<QString> folders = {QDir::cleanPath(PortHolders::defaultRoots().dev)};
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        const QString device = RS232_COM->devices().path(port);
        if (isFileDevice(device))
            folders.insert(QDir::cleanPath(QFileInfo(device).absolutePath()));
    }
    // The device folder's own watcher sees its serial/by-id and by-path.
    const QString dev = QDir::cleanPath(PortHolders::defaultRoots().dev);
    for (const char *sub : {"/serial", "/serial/by-id", "/serial/by-path"})
        folders.erase(dev + QLatin1String(sub));

    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        if (folders.count(it->first) == 0) {
            delete it->second;
            it = m_watchers.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &folder : folders) {
        if (m_watchers.count(folder) != 0 || !QFileInfo(folder).isDir())
            continue;
        auto *watcher = new DeviceWatcher(folder, this);
        connect(watcher, &DeviceWatcher::devicesChanged, this, guarded(this, [this] { reviewDevices(); }));
        m_watchers[folder] = watcher;
    }
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        std::size_t slot = static_cast<std::size_t>(port - 1);
        if (m_nodeSeen[slot].isEmpty())
            m_nodeSeen[slot] = nodeLook(RS232_COM->devices().path(port));
    }
}

void TTARVOLI_FRM::reviewDevices()
{
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        const QString device = RS232_COM->devices().path(port);
        // The open port is left alone: if its device went, the port finds
        // out itself, and the look is taken again once it is closed.
        if (!isFileDevice(device) || (RS232_COM->IsOpen() && RS232_COM->PortNum() == port))
            continue;
        const QByteArray look = nodeLook(device);
        QByteArray &seen = m_nodeSeen[static_cast<std::size_t>(port - 1)];
        if (look == seen)
            continue;
        const bool appeared = seen.isEmpty();
        seen = look;
        QRadioButton *radio = comRadio(port);
        const bool wasUsable = radio->isEnabled();
        const QByteArray line = "COM " + bytetext::decimal(port) + ": " + device.toLocal8Bit();
        if (look.isEmpty()) {
            // The probe disables the COM and keeps the reason for its tooltip.
            reprobe(port);
            PROTOKOLL->appendLine(line + " gone");
            continue;
        }
        const bool usable = reprobe(port);
        if (appeared)
            PROTOKOLL->appendLine(line + (usable ? " appeared" : " appeared but cannot be opened"));
        else if (usable != wasUsable)
            PROTOKOLL->appendLine(line + (usable ? " can be opened" : " cannot be opened"));
    }
}
