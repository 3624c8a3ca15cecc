// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "pty.h"

#include <QCoreApplication>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

Pty::Pty()
{
    int slave = -1;
    char name[256] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // The slave is opened again by the port under test; the test keeps none.
    ::close(slave);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // A program the test starts (lrzsz at the far end, or the one a transfer
    // runs) would otherwise hold the master open after the test closed it.
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    struct termios raw;
    ::tcgetattr(m_master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_master, TCSANOW, &raw);
    m_path = QString::fromLocal8Bit(name);
}

Pty::~Pty()
{
    closeMaster();
    if (m_keep >= 0)
        ::close(m_keep);
}

void Pty::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("write to the pseudo-terminal failed");
        } else {
            // The port drains the other side from the event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
}

QByteArray Pty::read(qsizetype size, std::chrono::milliseconds timeout)
{
    QByteArray got;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (got.size() < size && std::chrono::steady_clock::now() < until) {
        got += readAvailable();
        if (got.size() >= size)
            break;
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    return got;
}

QByteArray Pty::readAvailable()
{
    QByteArray got;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

void Pty::closeMaster()
{
    if (m_master < 0)
        return;
    // A descriptor of the slave holds the number; the node goes with the master.
    if (m_keep < 0)
        m_keep = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::close(m_master);
    m_master = -1;
}

Holder::Holder(const QString &path)
{
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
        throw std::runtime_error("cannot hold the device");
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    ::ioctl(m_fd, TIOCEXCL);
}

Holder::~Holder()
{
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
}

FlowView flowView(int fd)
{
    struct termios tio{};
    ::tcgetattr(fd, &tio);
    FlowView view;
    view.crtscts = tio.c_cflag & CRTSCTS;
    view.ixon = tio.c_iflag & IXON;
    view.ixoff = tio.c_iflag & IXOFF;
    view.start = static_cast<char>(tio.c_cc[VSTART]);
    view.stop = static_cast<char>(tio.c_cc[VSTOP]);
    return view;
}
