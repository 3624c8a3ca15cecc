// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Something that shows another program has a device.
struct PortHolder
{
    enum class Kind {
        // A process has the device among its open files.
        OpenFile,
        // A UUCP lock file names a living process.
        LockFile,
        // A process holds an flock on the device node.
        Flock,
        // The device is the system console.
        Console,
    };
    Kind kind = Kind::OpenFile;
    qint64 pid = 0;
    // The process's name, where it can be read.
    QString program;
    // The lock file, or the console's name.
    QString detail;
};

// Who else has a device: the open files of other processes as fuser finds
// them, UUCP lock files, flock holders and the system console. It only reads
// what the system shows and never opens the device, since opening a UART
// raises its DTR and RTS.
class PortHolders
{
public:
    // Where the system's folders are. Tests point them at folders of their own.
    struct Roots
    {
        QString proc = QStringLiteral("/proc");
        QString sys = QStringLiteral("/sys");
        QString dev = QStringLiteral("/dev");
        QStringList lockDirs = {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
    };

    // The folders every new PortHolders uses unless given others: the system's
    // own, or what a test set.
    static Roots defaultRoots();
    static void setDefaultRoots(const Roots &roots);

    explicit PortHolders(const Roots &roots = defaultRoots());

    // The first sign that another program has the device, or nothing. The
    // descriptor ownFd of this process is not counted. A process that cannot
    // be inspected is unknown, not a holder. Nor is the process at the other
    // end of a pseudo-terminal, which holds its master side: it is the
    // device on the line, even where it has the slave open too.
    std::optional<PortHolder> find(const QString &device, int ownFd = -1) const;
    // Only the open files of processes.
    std::optional<PortHolder> findOpenFile(const QString &device, int ownFd = -1) const;
    // The process at the other end of a pseudo-terminal, which holds its
    // master side; nothing for any other device, or where none can be seen.
    std::optional<PortHolder> farEnd(const QString &device) const;

    // The ttys the kernel writes its console to, as named below /sys/class/tty
    // (ttyS0, tty0).
    QStringList consoleNames() const;
    // Whether the device node is one of them.
    bool isConsole(const QString &device) const;

    // False where the driver reports a UART of unknown type: no chip answered
    // at its address. Devices that are no UART have hardware.
    bool hasHardware(const QString &device) const;

    // "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_7" for /dev/pts/7: the path
    // with links resolved, below the device folder, '/' made '_'.
    QString lockFileName(const QString &device) const;
    // The living process that a lock file names, or nothing when the file is
    // missing, malformed, names a dead process or this one.
    std::optional<qint64> lockOwner(const QString &lockFile) const;
    // Writes this process's lock file into the first lock folder that takes
    // one, taking over a stale one, and returns its path; empty where no
    // folder takes one. Throws PortError when a living process holds it.
    QString writeLockFile(const QString &device) const;
    // Removes a lock file written by writeLockFile, if it is still ours.
    void removeLockFile(const QString &lockFile) const;

    // The user's message for a device that a holder has: what holds it and
    // how to free it.
    static QString describe(const QString &device, const PortHolder &holder);
    // The message for a device whose exclusive mark refused the open while no
    // holder can be seen.
    static QString describeExclusiveMark(const QString &device);

private:
    QString programOf(qint64 pid) const;
    std::optional<PortHolder> findConsole(const QString &device) const;
    std::optional<PortHolder> findLockFile(const QString &device) const;
    std::optional<PortHolder> findFlock(const QString &device) const;

    Roots m_roots;
};
