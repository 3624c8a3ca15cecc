// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/port_holders.h"

#include "port/serial/port_error.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QMutex rootsLock;

PortHolders::Roots &sharedRoots()
{
    static PortHolders::Roots roots;
    return roots;
}

// The device node as the kernel knows it: the device it stands for, and the
// node itself, which is what an flock is taken on.
struct DeviceNode
{
    dev_t device = 0;
    dev_t filesystem = 0;
    ino_t inode = 0;
};

std::optional<DeviceNode> nodeOf(const QString &path)
{
    struct stat st;
    if (::stat(path.toLocal8Bit().constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    return DeviceNode{st.st_rdev, st.st_dev, st.st_ino};
}

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

bool isNumber(const QByteArray &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers of the entries of a folder that are named by a number alone: the
// processes of /proc, the descriptors of /proc/PID/fd.
template <typename Visit> void forEachNumbered(const QString &folder, Visit visit)
{
    DIR *dir = ::opendir(folder.toLocal8Bit().constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (isNumber(name) && visit(name.toLongLong()))
            break;
    }
    ::closedir(dir);
}

// /dev/ptmx and /dev/pts/ptmx: every descriptor of either is the master
// side of a pseudo-terminal.
const dev_t kPtmx = ::makedev(5, 2);

// The slave side of a pseudo-terminal: its number, and the devpts instance
// it lives in (a container has its own, which numbers its ptys from 0 too).
struct PtySlave
{
    dev_t instance = 0;
    int index = -1;
};

std::optional<PtySlave> ptySlaveOf(const QString &path)
{
    const QByteArray file = path.toLocal8Bit();
    struct statfs fs;
    struct stat st;
    if (::statfs(file.constData(), &fs) != 0 || fs.f_type != DEVPTS_SUPER_MAGIC ||
        ::stat(file.constData(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev == kPtmx)
        return std::nullopt;
    // devpts names each slave by its number.
    bool ok = false;
    const int index = QFileInfo(QFileInfo(path).canonicalFilePath()).fileName().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return PtySlave{st.st_dev, index};
}

// The value of a "name:\tvalue" line of a /proc file, as a number.
std::optional<qint64> procField(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(name + ':')) {
            bool ok = false;
            const qint64 value = line.mid(name.size() + 1).trimmed().toLongLong(&ok);
            if (ok)
                return value;
        }
    }
    return std::nullopt;
}

// One line of /proc/PID/mountinfo.
struct Mount
{
    qint64 id = 0;
    qint64 parent = 0;
    QByteArray device;
    QByteArray point;
    QByteArray type;
};

// mountinfo writes a blank in a path as \040, and so on.
QByteArray unescapeMountPath(const QByteArray &path)
{
    QByteArray plain;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && i + 3 < path.size()) {
            bool ok = false;
            const int code = path.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                plain += char(code);
                i += 3;
                continue;
            }
        }
        plain += path[i];
    }
    return plain;
}

QList<Mount> mountsOf(const QString &proc, qint64 pid)
{
    QFile file(QStringLiteral("%1/%2/mountinfo").arg(proc).arg(pid));
    QList<Mount> mounts;
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 7 || dash < 6 || dash + 1 >= fields.size())
            continue;
        mounts << Mount{fields[0].toLongLong(), fields[1].toLongLong(), fields[2], unescapeMountPath(fields[4]),
                        fields[dash + 1]};
    }
    return mounts;
}

// Whether descriptor fd of process pid is the master side of this very
// pseudo-terminal. The kernel tells the pty's number in the descriptor's
// fdinfo; which devpts instance it belongs to follows from where the ptmx
// node was opened: inside the instance (/dev/pts/ptmx) or beside its "pts"
// folder (/dev/ptmx), on the mount the fdinfo names.
bool isMasterOf(const QString &proc, qint64 pid, qint64 fd, const PtySlave &slave)
{
    const QString entry = QStringLiteral("%1/%2/fd/%3").arg(proc).arg(pid).arg(fd);
    const QByteArray info = readSmallFile(QStringLiteral("%1/%2/fdinfo/%3").arg(proc).arg(pid).arg(fd));
    const auto index = procField(info, "tty-index");
    const auto mountId = procField(info, "mnt_id");
    if (!index || *index != slave.index || !mountId)
        return false;
    struct stat st;
    if (::stat(entry.toLocal8Bit().constData(), &st) != 0)
        return false;
    if (st.st_dev == slave.instance)
        return true;
    char target[4096];
    const ssize_t length = ::readlink(entry.toLocal8Bit().constData(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return false;
    const QByteArray ptmx(target, length);
    const QByteArray pts = ptmx.left(ptmx.lastIndexOf('/')) + "/pts";
    const QList<Mount> mounts = mountsOf(proc, pid);
    // The mount on the ptmx node's own mount at "pts", and whatever was
    // mounted over it since: the top one is what the kernel found.
    std::optional<Mount> top;
    qint64 below = *mountId;
    for (bool more = true; more;) {
        more = false;
        for (const Mount &mount : mounts) {
            if (mount.parent == below && mount.point == pts) {
                top = mount;
                below = mount.id;
                more = true;
                break;
            }
        }
    }
    return top && top->type == "devpts" &&
           top->device == QStringLiteral("%1:%2")
                              .arg(::major(slave.instance))
                              .arg(::minor(slave.instance))
                              .toLatin1();
}

QString majorMinor(dev_t device)
{
    return QStringLiteral("%1:%2").arg(::major(device)).arg(::minor(device));
}

QString processText(const PortHolder &holder)
{
    if (holder.program.isEmpty())
        return QStringLiteral("process %1").arg(holder.pid);
    return QStringLiteral("process %1 (%2)").arg(holder.pid).arg(holder.program);
}

} // namespace

PortHolders::Roots PortHolders::defaultRoots()
{
    const QMutexLocker locker(&rootsLock);
    return sharedRoots();
}

void PortHolders::setDefaultRoots(const Roots &roots)
{
    const QMutexLocker locker(&rootsLock);
    sharedRoots() = roots;
}

PortHolders::PortHolders(const Roots &roots) : m_roots(roots) {}

std::optional<PortHolder> PortHolders::find(const QString &device, int ownFd) const
{
    // The cheap looks first; the walk through every process's files last.
    if (auto holder = findConsole(device))
        return holder;
    if (auto holder = findLockFile(device))
        return holder;
    if (auto holder = findFlock(device))
        return holder;
    return findOpenFile(device, ownFd);
}

std::optional<PortHolder> PortHolders::findOpenFile(const QString &device, int ownFd) const
{
    const auto node = nodeOf(device);
    if (!node)
        return std::nullopt;
    const auto slave = ptySlaveOf(device);
    const qint64 self = ::getpid();
    std::optional<PortHolder> found;
    forEachNumbered(m_roots.proc, [&](qint64 pid) {
        const QString fds = QStringLiteral("%1/%2/fd").arg(m_roots.proc).arg(pid);
        bool hasIt = false;
        QList<qint64> masters;
        // A process whose files this user may not see is passed over.
        forEachNumbered(fds, [&](qint64 fd) {
            if (pid == self && fd == ownFd)
                return false;
            struct stat st;
            const QByteArray entry = QStringLiteral("%1/%2").arg(fds).arg(fd).toLocal8Bit();
            if (::stat(entry.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
                return false;
            if (st.st_rdev == node->device && (!slave || st.st_dev == slave->instance))
                hasIt = true;
            else if (slave && st.st_rdev == kPtmx)
                masters << fd;
            // Only a pseudo-terminal has a far end to look for.
            return hasIt && !slave;
        });
        // The program at a pseudo-terminal's other end, such as socat making
        // a pair of virtual ports, may keep the slave open too; it is the
        // device on the line, not a holder. Anybody else with the slave open,
        // such as the shell of a terminal window, is.
        if (hasIt && !std::any_of(masters.begin(), masters.end(),
                                  [&](qint64 fd) { return isMasterOf(m_roots.proc, pid, fd, *slave); }))
            found = PortHolder{PortHolder::Kind::OpenFile, pid, programOf(pid), {}};
        return found.has_value();
    });
    return found;
}

std::optional<PortHolder> PortHolders::farEnd(const QString &device) const
{
    const auto slave = ptySlaveOf(device);
    if (!slave)
        return std::nullopt;
    std::optional<PortHolder> found;
    forEachNumbered(m_roots.proc, [&](qint64 pid) {
        const QString fds = QStringLiteral("%1/%2/fd").arg(m_roots.proc).arg(pid);
        forEachNumbered(fds, [&](qint64 fd) {
            struct stat st;
            const QByteArray entry = QStringLiteral("%1/%2").arg(fds).arg(fd).toLocal8Bit();
            if (::stat(entry.constData(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == kPtmx &&
                isMasterOf(m_roots.proc, pid, fd, *slave))
                found = PortHolder{PortHolder::Kind::OpenFile, pid, programOf(pid), {}};
            return found.has_value();
        });
        return found.has_value();
    });
    return found;
}

std::optional<PortHolder> PortHolders::findConsole(const QString &device) const
{
    const auto node = nodeOf(device);
    if (!node)
        return std::nullopt;
    for (const QString &console : consoleNames()) {
        const QByteArray number =
            readSmallFile(QStringLiteral("%1/class/tty/%2/dev").arg(m_roots.sys, console)).trimmed();
        if (!number.isEmpty() && QString::fromLatin1(number) == majorMinor(node->device))
            return PortHolder{PortHolder::Kind::Console, 0, {}, console};
    }
    return std::nullopt;
}

QStringList PortHolders::consoleNames() const
{
    const QList<QByteArray> names =
        readSmallFile(m_roots.sys + QStringLiteral("/class/tty/console/active")).simplified().split(' ');
    QStringList consoles;
    for (const QByteArray &name : names) {
        if (!name.isEmpty())
            consoles << QString::fromLocal8Bit(name);
    }
    return consoles;
}

bool PortHolders::isConsole(const QString &device) const
{
    return findConsole(device).has_value();
}

std::optional<PortHolder> PortHolders::findLockFile(const QString &device) const
{
    const QString name = lockFileName(device);
    for (const QString &dir : m_roots.lockDirs) {
        const QString lock = dir + QLatin1Char('/') + name;
        if (const auto pid = lockOwner(lock))
            return PortHolder{PortHolder::Kind::LockFile, *pid, programOf(*pid), lock};
    }
    return std::nullopt;
}

std::optional<PortHolder> PortHolders::findFlock(const QString &device) const
{
    const auto node = nodeOf(device);
    if (!node)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:6 0 EOF", the device in hex; a
    // line with "->" after the number is a process waiting, not a holder.
    QFile locks(m_roots.proc + QStringLiteral("/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK")
            continue;
        const QList<QByteArray> where = fields[5].split(':');
        if (where.size() != 3)
            continue;
        bool ok[4] = {};
        const qint64 pid = fields[4].toLongLong(&ok[0]);
        const unsigned major = where[0].toUInt(&ok[1], 16);
        const unsigned minor = where[1].toUInt(&ok[2], 16);
        const qulonglong inode = where[2].toULongLong(&ok[3]);
        if (std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) &&
            major == ::major(node->filesystem) && minor == ::minor(node->filesystem) && inode == node->inode)
            return PortHolder{PortHolder::Kind::Flock, pid, programOf(pid), {}};
    }
    return std::nullopt;
}

bool PortHolders::hasHardware(const QString &device) const
{
    const auto node = nodeOf(device);
    if (!node)
        return true;
    // The serial core's port type; 0 is PORT_UNKNOWN.
    const QByteArray type =
        readSmallFile(QStringLiteral("%1/dev/char/%2/type").arg(m_roots.sys, majorMinor(node->device)))
            .trimmed();
    return type != "0";
}

QString PortHolders::lockFileName(const QString &device) const
{
    QString resolved = QFileInfo(device).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = device;
    QString dev = QFileInfo(m_roots.dev).canonicalFilePath();
    if (dev.isEmpty())
        dev = m_roots.dev;
    QString name = resolved.startsWith(dev + QLatin1Char('/')) ? resolved.mid(dev.size() + 1)
                                                               : QFileInfo(resolved).fileName();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

std::optional<qint64> PortHolders::lockOwner(const QString &lockFile) const
{
    struct stat st;
    if (::lstat(lockFile.toLocal8Bit().constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const QByteArray content = readSmallFile(lockFile);
    // Ten digits and a line break by the usual convention; older programs
    // wrote the number as a binary int.
    qint64 pid = 0;
    const QByteArray text = content.trimmed();
    if (isNumber(text) && text.size() <= 10) {
        pid = text.toLongLong();
    } else if (content.size() == sizeof(std::int32_t)) {
        std::int32_t binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        pid = binary;
    }
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid())
        return std::nullopt;
    // EPERM: the process lives but belongs to someone else.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return std::nullopt;
    return pid;
}

QString PortHolders::writeLockFile(const QString &device) const
{
    const QString name = lockFileName(device);
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    const QByteArray content = pid.rightJustified(10, ' ') + '\n';
    for (const QString &dir : m_roots.lockDirs) {
        const QString lock = dir + QLatin1Char('/') + name;
        const QByteArray lockPath = lock.toLocal8Bit();
        auto heldBy = [&](qint64 owner) {
            return PortError(describe(device, {PortHolder::Kind::LockFile, owner, programOf(owner), lock}));
        };
        if (const auto owner = lockOwner(lock))
            throw heldBy(*owner);
        struct stat st;
        if (::lstat(lockPath.constData(), &st) == 0) {
            // A folder or a link by that name is not ours to remove.
            if (!S_ISREG(st.st_mode))
                continue;
            // Its process has ended, or it names none: stale.
            if (::unlink(lockPath.constData()) != 0 && errno != ENOENT)
                continue;
        }
        // Written aside and linked into place, so that nobody reads a lock
        // file that is still empty.
        const QByteArray temp = (dir + QStringLiteral("/LTMP.") + QString::fromLatin1(pid)).toLocal8Bit();
        ::unlink(temp.constData());
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            continue;
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        ::fchmod(fd, 0644);
        ::close(fd);
        const bool linked = written && ::link(temp.constData(), lockPath.constData()) == 0;
        const int linkError = errno;
        ::unlink(temp.constData());
        if (linked)
            return lock;
        if (written && linkError == EEXIST) {
            if (const auto owner = lockOwner(lock))
                throw heldBy(*owner);
        }
    }
    return {};
}

void PortHolders::removeLockFile(const QString &lockFile) const
{
    if (lockFile.isEmpty())
        return;
    if (readSmallFile(lockFile).trimmed() == QByteArray::number(qint64(::getpid())))
        ::unlink(lockFile.toLocal8Bit().constData());
}

QString PortHolders::programOf(qint64 pid) const
{
    return QString::fromLocal8Bit(
        readSmallFile(QStringLiteral("%1/%2/comm").arg(m_roots.proc).arg(pid)).trimmed());
}

QString PortHolders::describe(const QString &device, const PortHolder &holder)
{
    const QString held = QStringLiteral("%1 is held by another program: ").arg(device);
    const QString freeIt = QStringLiteral(" Close that program to free the port.");
    switch (holder.kind) {
    case PortHolder::Kind::OpenFile:
        return held + QStringLiteral("%1 has it open.").arg(processText(holder)) + freeIt;
    case PortHolder::Kind::LockFile:
        return held +
               QStringLiteral("its lock file %1 names %2, which is running.")
                   .arg(holder.detail, processText(holder)) +
               freeIt;
    case PortHolder::Kind::Flock:
        return held + QStringLiteral("%1 holds a lock on it.").arg(processText(holder)) + freeIt;
    case PortHolder::Kind::Console:
        return held + QStringLiteral("it is the system console. To free it, take console=%1 off the "
                                     "kernel command line and restart.")
                          .arg(holder.detail);
    }
    return held;
}

QString PortHolders::describeExclusiveMark(const QString &device)
{
    return QStringLiteral(
               "%1 is held by another program, or was left marked for exclusive use: no process that "
               "this user may look at has it open. A pseudo-terminal keeps the mark of a program that "
               "ended without closing it until the program at its other end makes a new one; root can "
               "clear the mark by opening the port once, for instance by starting Tarvoli as root.")
        .arg(device);
}
