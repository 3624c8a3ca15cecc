// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// The benchmark's stream over the network, on loopback only: a raw TCP sender
// of this program's own, or ser2net in front of the pseudo-terminal the
// benchmark writes into.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// A loopback listening socket and its port; -1 when none could be had.
inline int listenOnLoopback(quint16 &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("listen on loopback");
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// ser2net in the foreground with a raw and an RFC 2217 accepter in front of
// one tty, on free loopback ports.
class Ser2netRun
{
public:
    ~Ser2netRun() { stop(); }

    bool start(const QString &tty)
    {
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (program.isEmpty()) {
            std::fprintf(stderr, "ser2net is not installed\n");
            return false;
        }
        rawPort = freePort();
        rfc2217Port = freePort();
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (rawPort == 0 || rfc2217Port == 0 || rawPort == rfc2217Port || !file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("%YAML 1.1\n---\n"
                                  "connection: &raw\n  accepter: tcp,127.0.0.1,%1\n"
                                  "  connector: serialdev,%2,115200n81,local\n"
                                  "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%3\n"
                                  "  connector: serialdev,%2,115200n81,local\n")
                       .arg(rawPort)
                       .arg(tty)
                       .arg(rfc2217Port)
                       .toUtf8());
        file.close();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const QByteArray exe = program.toLocal8Bit(), cfg = config.toLocal8Bit(),
                             pidFile = m_dir.filePath(QStringLiteral("pid")).toLocal8Bit();
            ::execl(exe.constData(), exe.constData(), "-n", "-u", "-c", cfg.constData(), "-P",
                    pidFile.constData(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Listening once both ports show in the kernel's table.
        for (int i = 0; i < 500; ++i) {
            if (listening(rawPort) && listening(rfc2217Port))
                return true;
            QThread::msleep(10);
        }
        std::fprintf(stderr, "ser2net did not start listening\n");
        return false;
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    quint16 rawPort = 0;
    quint16 rfc2217Port = 0;

private:
    static quint16 freePort()
    {
        quint16 port = 0;
        const int fd = listenOnLoopback(port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }

    static bool listening(quint16 port)
    {
        const QByteArray needle =
            QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
        QFile file(QStringLiteral("/proc/net/tcp"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1].endsWith(needle) && fields[3] == "0A")
                return true;
        }
        return false;
    }

    QTemporaryDir m_dir;
    pid_t m_pid = -1;
};

// What ser2net carries on its own: a plain client reading its raw accepter to
// nowhere while `write` feeds the tty behind it. MiB/s, or 0 when it failed.
template <typename Writer> double carriedAlone(quint16 port, qsizetype size, Writer write)
{
    // ser2net may still be letting go of its tty after the last client; a
    // connection it cannot serve yet is closed at once, so try again.
    int fd = -1;
    for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        } else {
            // Still there after a moment: served.
            QThread::msleep(200);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0)
            QThread::msleep(100);
    }
    if (fd < 0)
        return 0;
    QElapsedTimer clock;
    clock.start();
    const pid_t writer = write();
    static char sink[65536];
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, sink, sizeof sink);
        if (n <= 0)
            break;
        got += n;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);
    ::close(fd);
    if (got != size)
        std::fprintf(stderr, "ser2net alone carried %lld of %lld bytes\n", static_cast<long long>(got),
                     static_cast<long long>(size));
    return got == size ? double(size) / (1024 * 1024) / seconds : 0;
}
