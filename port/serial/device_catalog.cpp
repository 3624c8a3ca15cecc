// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/device_catalog.h"

#include "port/serial/device_kinds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <unistd.h>

namespace {

const QString kConsoleMark = QStringLiteral(", system console");

// A sysfs attribute as text, without the line break the kernel ends it with;
// empty where it cannot be read.
QString attribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool isBelow(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}

// The /dev/serial/by-id name that udev made for the node, or empty.
QString byIdName(const QString &devFolder, const QString &node)
{
    const QString resolved = canonical(node);
    const QDir byId(devFolder + QStringLiteral("/serial/by-id"));
    const QStringList links =
        byId.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &link : links) {
        if (canonical(byId.filePath(link)) == resolved)
            return link;
    }
    return {};
}

// What the USB device behind a tty says of itself: maker, product and serial
// number, as its string descriptors give them, with the by-id name as the
// next best thing.
QString usbName(const PortHolders::Roots &roots, const QString &ttyEntry, const QString &node,
                const QString &fallback)
{
    // The tty hangs below the interface, which hangs below the USB device:
    // the first folder up that has a vendor id is the device.
    const QString sys = canonical(roots.sys);
    QString folder = canonical(ttyEntry + QStringLiteral("/device"));
    while (isBelow(folder, sys) && !QFileInfo::exists(folder + QStringLiteral("/idVendor")))
        folder = QFileInfo(folder).path();
    QString maker, product, serial;
    if (isBelow(folder, sys)) {
        maker = attribute(folder + QStringLiteral("/manufacturer"));
        product = attribute(folder + QStringLiteral("/product"));
        serial = attribute(folder + QStringLiteral("/serial"));
    }
    // Many products repeat the maker's name in front.
    if (product.startsWith(maker, Qt::CaseInsensitive))
        maker.clear();
    QStringList words;
    for (const QString &word : {maker, product}) {
        if (!word.isEmpty())
            words << word;
    }
    QString name = words.join(QLatin1Char(' '));
    if (name.isEmpty()) {
        const QString link = byIdName(roots.dev, node);
        if (!link.isEmpty())
            return link;
        name = fallback;
    }
    if (!serial.isEmpty())
        name += QStringLiteral(", serial ") + serial;
    return name;
}

bool isPseudoTerminal(const QString &resolved, const QString &devFolder)
{
    for (const QString &folder :
         {QStringLiteral("/dev/pts"), canonical(devFolder) + QStringLiteral("/pts")}) {
        if (!isBelow(resolved, folder))
            continue;
        bool number = false;
        resolved.mid(folder.size() + 1).toUInt(&number);
        if (number)
            return true;
    }
    return false;
}

} // namespace

DeviceCatalog::DeviceCatalog(const PortHolders::Roots &roots) : m_roots(roots) {}

QList<DeviceEntry> DeviceCatalog::present() const
{
    const QString ttyClass = m_roots.sys + QStringLiteral("/class/tty/");
    const QStringList consoles = PortHolders(m_roots).consoleNames();
    QList<DeviceEntry> entries;
    const QStringList names =
        QDir(ttyClass).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        // sysfs writes a '/' of the node's name as '!'.
        const QString node =
            m_roots.dev + QLatin1Char('/') + QString(name).replace(QLatin1Char('!'), QLatin1Char('/'));
        if (!QFileInfo::exists(node))
            continue;
        const QString entry = ttyClass + name;
        QString kind;
        if (name.startsWith(QLatin1String("rfcomm"))) {
            // Bound by rfcomm(1) with no device of its own in sysfs.
            kind = QStringLiteral("Bluetooth RFCOMM");
        } else if (!QFileInfo::exists(entry + QStringLiteral("/device"))) {
            // Virtual terminals, the console, ptmx: nothing behind them.
            continue;
        } else if (name.startsWith(QLatin1String("ttyUSB"))) {
            kind = usbName(m_roots, entry, node, QStringLiteral("USB serial adapter"));
        } else if (name.startsWith(QLatin1String("ttyACM"))) {
            kind = usbName(m_roots, entry, node, QStringLiteral("USB ACM device"));
        } else {
            // The serial core gives each of its ports a type; 0 is a port
            // set up at a fixed address where no chip answered.
            const QString type = attribute(entry + QStringLiteral("/type"));
            if (type == QLatin1String("0"))
                continue;
            // Drivers outside the serial core and outside the two USB
            // classes above may still sit on a USB device that names itself.
            kind = type.isEmpty() ? usbName(m_roots, entry, node, QStringLiteral("serial device"))
                                  : QStringLiteral("UART");
        }
        const bool console = consoles.contains(name);
        entries.append({node, console ? kind + kConsoleMark : kind, {}, console});
    }
    std::sort(entries.begin(), entries.end(),
              [](const DeviceEntry &a, const DeviceEntry &b) { return a.path < b.path; });
    return entries;
}

DeviceEntry DeviceCatalog::describe(const QString &path) const
{
    DeviceEntry entry{path, {}, {}, false};
    if (const char *name = deviceKind(path).name) {
        entry.name = QString::fromUtf8(name);
        return entry;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        entry.name = QStringLiteral("not present");
        return entry;
    }
    const QString resolved = info.canonicalFilePath();
    if (info.isSymLink())
        entry.target = resolved;
    const QList<DeviceEntry> devices = present();
    const auto known = std::find_if(devices.begin(), devices.end(), [&](const DeviceEntry &device) {
        return canonical(device.path) == resolved;
    });
    if (known != devices.end()) {
        entry.name = known->name;
        entry.console = known->console;
    } else if (isPseudoTerminal(resolved, m_roots.dev)) {
        entry.name = QStringLiteral("pseudo-terminal");
    } else {
        entry.console = PortHolders(m_roots).isConsole(resolved);
        entry.name = QStringLiteral("serial device") + (entry.console ? kConsoleMark : QString());
    }
    return entry;
}

QList<DeviceEntry> DeviceCatalog::virtualPorts(const QStringList &linkFolders) const
{
    std::map<QString, QString> links;
    for (const QString &folder : linkFolders) {
        const QFileInfoList files =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &file : files) {
            if (file.isSymLink())
                links.emplace(file.canonicalFilePath(), file.filePath());
        }
    }
    const PortHolders holders(m_roots);
    const QDir pts(m_roots.dev + QStringLiteral("/pts"));
    QList<DeviceEntry> entries;
    for (const QString &name : pts.entryList(QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        bool number = false;
        name.toUInt(&number);
        const QString node = pts.filePath(name);
        // ptmx is no port, and a pty of another user's is none of ours.
        if (!number || ::access(node.toLocal8Bit().constData(), R_OK | W_OK) != 0)
            continue;
        // This program's own open port is still a port to offer.
        const auto holder = holders.find(node);
        if (holder && holder->pid != ::getpid())
            continue;
        const auto far = holders.farEnd(node);
        const QString program = far ? far->program : QString();
        const QString kind = program.isEmpty() ? QStringLiteral("Virtual port")
                                               : QStringLiteral("Virtual port, %1").arg(program);
        const auto link = links.find(canonical(node));
        if (link == links.end())
            entries.append({node, kind, {}, false});
        else
            entries.append({link->second, kind, node, false});
    }
    return entries;
}

bool DeviceCatalog::isUsb(const QString &path) const
{
    const QString resolved = canonical(path);
    if (resolved.isEmpty())
        return false;
    const QString sys = canonical(m_roots.sys);
    // The tty's own entry in sysfs, by the node's name below the device
    // folder, '/' written as '!'.
    const QString dev = canonical(m_roots.dev);
    const QString name =
        isBelow(resolved, dev) ? resolved.mid(dev.size() + 1).replace(QLatin1Char('/'), QLatin1Char('!'))
                               : QFileInfo(resolved).fileName();
    QString folder = canonical(m_roots.sys + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"));
    while (!folder.isEmpty() && isBelow(folder, sys)) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor")))
            return true;
        folder = QFileInfo(folder).path();
    }
    return false;
}

QString DeviceCatalog::stablePath(const QString &node) const
{
    const QString link = byIdName(m_roots.dev, node);
    return link.isEmpty() ? node : m_roots.dev + QStringLiteral("/serial/by-id/") + link;
}

QString DeviceCatalog::tooltip(const DeviceEntry &entry)
{
    QString text = entry.name + QLatin1Char('\n') + entry.path;
    if (!entry.target.isEmpty())
        text += QStringLiteral(" → ") + entry.target;
    return text;
}
