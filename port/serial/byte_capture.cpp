// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/byte_capture.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A pipe whose reader has gone raises SIGPIPE, which would end the program:
// it is held back on this thread while writing, and one that came is taken
// away before it can be delivered. The write itself fails with EPIPE.
ssize_t writeWithoutSigpipe(int fd, const char *bytes, size_t size)
{
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    const bool waitingAlready = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t n;
    do {
        n = ::write(fd, bytes, size);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    if (n < 0 && error == EPIPE && !waitingAlready) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipeSignal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

} // namespace

ByteCapture::ByteCapture(const QString &path, bool append) : m_path(path)
{
    // O_NONBLOCK: a FIFO that no program reads would otherwise hold up the
    // open until one does, before any window appears.
    m_fd = ::open(QFile::encodeName(path).constData(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? 0 : O_TRUNC), 0666);
    if (m_fd < 0) {
        fail(errno == ENXIO ? QStringLiteral("it is a pipe that no program reads") : systemError(errno));
        return;
    }
    struct stat status {};
    if (::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode))
        m_size = status.st_size;
}

QString ByteCapture::path() const
{
    return m_path;
}

qint64 ByteCapture::size() const
{
    return m_size;
}

ByteCapture::~ByteCapture()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString ByteCapture::takeError()
{
    QString error;
    error.swap(m_error);
    return error;
}

void ByteCapture::append(const char *bytes, qint64 size)
{
    while (m_fd >= 0 && size > 0) {
        const ssize_t n = writeWithoutSigpipe(m_fd, bytes, static_cast<size_t>(size));
        if (n > 0) {
            m_size += n;
            bytes += n;
            size -= n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waiting for the reader would hold up the window; the copy
            // would have a gap from here on, so it ends.
            fail(QStringLiteral("its reader does not keep up, so capturing stops"));
        } else {
            fail(n < 0 ? systemError(errno) : QStringLiteral("nothing could be written"));
        }
    }
}

void ByteCapture::fail(const QString &reason)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_error = QStringLiteral("Cannot write the capture file %1: %2").arg(QDir::toNativeSeparators(m_path), reason);
}
