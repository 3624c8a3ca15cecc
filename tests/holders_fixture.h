// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// Other programs on a pseudo-terminal, as the holder check must see them: one
// that simply has it open with settings of its own, lock files, and folders
// that stand in for /proc, /sys and the lock folder.
#include "port/serial/port_holders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Settings no raw port would have, as a console or a getty leaves them.
inline termios consoleSettings(int fd)
{
    termios tio;
    ::tcgetattr(fd, &tio);
    tio.c_iflag |= ICRNL | IXON;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
    tio.c_cc[VMIN] = 1;
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    // What the driver kept, which is what must stay.
    ::tcgetattr(fd, &tio);
    return tio;
}

// The settings of a pseudo-terminal, read on its master side, which does not
// count as having the port open.
inline termios settingsOf(int master)
{
    termios tio{};
    ::tcgetattr(master, &tio);
    return tio;
}

// The first field in which two sets of settings differ, or nothing.
inline QString settingsDifference(const termios &a, const termios &b)
{
    if (a.c_iflag != b.c_iflag)
        return QStringLiteral("c_iflag");
    if (a.c_oflag != b.c_oflag)
        return QStringLiteral("c_oflag");
    if (a.c_cflag != b.c_cflag)
        return QStringLiteral("c_cflag");
    if (a.c_lflag != b.c_lflag)
        return QStringLiteral("c_lflag");
    for (unsigned i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i])
            return QStringLiteral("c_cc[%1]").arg(i);
    }
    if (::cfgetispeed(&a) != ::cfgetispeed(&b) || ::cfgetospeed(&a) != ::cfgetospeed(&b))
        return QStringLiteral("speed");
    return {};
}

// Another program that has the device open, without locking it, and has set
// it up as a console would: a child process, since a process that holds a
// pseudo-terminal's master side is its far end, not a holder. With
// `exclusive` it also sets the exclusive mark.
class PlainHolder
{
public:
    explicit PlainHolder(const QString &path, bool exclusive = false)
    {
        const QByteArray file = path.toLocal8Bit();
        int ready[2], stay[2];
        if (::pipe(ready) != 0 || ::pipe(stay) != 0)
            throw std::runtime_error("no pipes");
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls here: the child of a process with threads.
            // None of the test's descriptors stays, above all not the
            // master side of the pty, which would make this its far end.
            const int tell = ::fcntl(ready[1], F_DUPFD, 1000);
            const int wait = ::fcntl(stay[0], F_DUPFD, 1000);
            if (tell < 0 || wait < 0 || ::dup2(tell, 3) < 0 || ::dup2(wait, 4) < 0 ||
                ::close_range(5, ~0U, 0) != 0)
                ::_exit(1);
            ready[1] = 3;
            stay[0] = 4;
            const int fd = ::open(file.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0)
                ::_exit(1);
            const termios kept = consoleSettings(fd);
            if (exclusive)
                ::ioctl(fd, TIOCEXCL);
            if (::write(ready[1], &kept, sizeof kept) != sizeof kept)
                ::_exit(1);
            char byte;
            // Until the test lets go, or ends.
            while (::read(stay[0], &byte, 1) < 0 && errno == EINTR) {
            }
            if (exclusive)
                ::ioctl(fd, TIOCNXCL);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stay[0]);
        m_stay = stay[1];
        const bool held = m_pid > 0 && ::read(ready[0], &settings, sizeof settings) == sizeof settings;
        ::close(ready[0]);
        if (!held) {
            release();
            throw std::runtime_error("cannot open the device");
        }
    }
    ~PlainHolder() { release(); }
    PlainHolder(const PlainHolder &) = delete;
    PlainHolder &operator=(const PlainHolder &) = delete;

    qint64 pid() const { return m_pid; }
    termios settings{};

private:
    void release()
    {
        if (m_stay >= 0)
            ::close(m_stay);
        m_stay = -1;
        int status = 0;
        if (m_pid > 0)
            ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_stay = -1;
};

// Whether the device carries the exclusive mark. Root may open it anyway and
// ask; anyone else is refused.
inline bool exclusiveMark(const QString &path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY;
    int mark = 0;
    ::ioctl(fd, TIOCGEXCL, &mark);
    ::close(fd);
    return mark != 0;
}

// What a program that was killed with the port open leaves on a
// pseudo-terminal: the exclusive mark, and the descriptor gone.
inline void leaveExclusiveMark(const QString &path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("cannot open the device");
    ::ioctl(fd, TIOCEXCL);
    ::close(fd);
}

// A process number that was in use a moment ago and is free now.
inline qint64 deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The pid as a lock file holds it: ten columns and a line break.
inline QByteArray asciiPid(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

inline QByteArray binaryPid(qint32 pid)
{
    return QByteArray(reinterpret_cast<const char *>(&pid), sizeof pid);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// "136:5" for the device a path names.
inline QString majorMinorOf(const QString &path)
{
    struct stat st
    {
    };
    ::stat(path.toLocal8Bit().constData(), &st);
    return QStringLiteral("%1:%2").arg(::major(st.st_rdev)).arg(::minor(st.st_rdev));
}

// While it lives, every new PortHolders, and so every tty device, looks for
// lock files in a folder of its own; proc and sys can be pointed at folders
// of their own too.
class TestRoots
{
public:
    TestRoots() : m_previous(PortHolders::defaultRoots())
    {
        roots = m_previous;
        roots.lockDirs = {m_dir.filePath(QStringLiteral("lock"))};
        QDir().mkpath(roots.lockDirs.first());
        PortHolders::setDefaultRoots(roots);
    }
    ~TestRoots() { PortHolders::setDefaultRoots(m_previous); }
    TestRoots(const TestRoots &) = delete;
    TestRoots &operator=(const TestRoots &) = delete;

    QString lockDir() const { return roots.lockDirs.first(); }
    QString lockFile(const QString &device) const
    {
        return lockDir() + QLatin1Char('/') + PortHolders(roots).lockFileName(device);
    }
    // Makes an empty folder stand in for /proc or /sys from now on.
    QString fakeProc()
    {
        roots.proc = m_dir.filePath(QStringLiteral("proc"));
        QDir().mkpath(roots.proc);
        PortHolders::setDefaultRoots(roots);
        return roots.proc;
    }
    QString fakeSys()
    {
        roots.sys = m_dir.filePath(QStringLiteral("sys"));
        QDir().mkpath(roots.sys);
        PortHolders::setDefaultRoots(roots);
        return roots.sys;
    }

    PortHolders::Roots roots;

private:
    QTemporaryDir m_dir;
    PortHolders::Roots m_previous;
};
