// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/protocol_transfer.h"

#include "port/serial/comm_port.h"
#include "port/serial/loop_device.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Past this much waiting for the child, the port is read no more until the
// child has caught up.
constexpr qsizetype kChildBacklog = 256 * 1024;
constexpr int kEndGraceMs = 3000;
// What lrzsz itself sends to break off a transfer: more than the five CAN
// bytes every receiver and sender takes as the end.
const QByteArray kCancelSequence = QByteArray(8, '\x18') + QByteArray(8, '\x08');

std::runtime_error failure(const QString &message)
{
    return std::runtime_error(message.toLocal8Bit().toStdString());
}

} // namespace

QString ProtocolTransfer::protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::XModem:
        return QStringLiteral("XMODEM");
    case Protocol::YModem:
        return QStringLiteral("YMODEM");
    case Protocol::ZModem:
        break;
    }
    return QStringLiteral("ZMODEM");
}

QString ProtocolTransfer::programName(Direction direction, Protocol protocol)
{
    const char *letter = protocol == Protocol::XModem ? "x" : protocol == Protocol::YModem ? "b" : "z";
    return QLatin1String(direction == Direction::Send ? "s" : "r") + QLatin1String(letter);
}

ProtocolTransfer::ProtocolTransfer(CommPort &port, Direction direction, Protocol protocol, QObject *parent)
    : QObject(parent), m_port(port), m_direction(direction), m_protocol(protocol)
{
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        if (m_child.state() != QProcess::NotRunning)
            m_child.kill();
    });
}

ProtocolTransfer::~ProtocolTransfer()
{
    if (m_running) {
        m_port.setOutputSource({});
        m_port.divertInput({});
    }
    if (m_child.state() != QProcess::NotRunning) {
        m_child.kill();
        m_child.waitForFinished(kEndGraceMs);
    }
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_childFd >= 0)
        ::close(m_childFd);
}

void ProtocolTransfer::setFiles(const QStringList &files)
{
    m_files = files;
}

void ProtocolTransfer::setFolder(const QString &folder, const QString &xmodemName)
{
    m_folder = folder;
    m_xmodemName = xmodemName;
}

QMap<QString, QPair<qint64, qint64>> ProtocolTransfer::folderLook() const
{
    QMap<QString, QPair<qint64, qint64>> look;
    const QFileInfoList entries = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries)
        look.insert(entry.fileName(), {entry.size(), entry.lastModified().toMSecsSinceEpoch()});
    return look;
}

void ProtocolTransfer::start()
{
    if (!m_port.IsOpen())
        throw failure(QStringLiteral("The port is not open"));
    if (m_port.devicePath().startsWith(QLatin1String(LoopDevice::kScheme)))
        throw failure(QStringLiteral("A file transfer cannot run on the loop-back plug: the transfer would meet "
                                     "its own echo"));
    const QString program = programName(m_direction, m_protocol);
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        throw failure(QStringLiteral("The program %1 was not found: install the package lrzsz").arg(program));

    QStringList arguments;
    if (m_direction == Direction::Send) {
        if (m_files.isEmpty())
            throw failure(QStringLiteral("No file to send"));
        m_totalSize = 0;
        for (const QString &file : m_files) {
            QFileInfo info(file);
            if (!info.isFile() || !info.isReadable())
                throw failure(QStringLiteral("Cannot read %1").arg(QDir::toNativeSeparators(file)));
            m_totalSize += info.size();
        }
        // Binary: the bytes as they are, whatever they look like.
        arguments << QStringLiteral("-b");
        // 1024-byte blocks: XMODEM and YMODEM wait for an answer to every
        // block, and with lrzsz's default of 128 bytes a file takes eight
        // times as many of those round trips.
        if (m_protocol != Protocol::ZModem)
            arguments << QStringLiteral("-k");
        arguments << QStringLiteral("--");
        arguments << m_files;
    } else {
        if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir())
            throw failure(QStringLiteral("There is no folder %1").arg(QDir::toNativeSeparators(m_folder)));
        arguments << QStringLiteral("-b");
        if (m_protocol == Protocol::XModem) {
            if (m_xmodemName.isEmpty())
                throw failure(QStringLiteral("XMODEM needs a name for the file it receives"));
            arguments << QStringLiteral("--") << m_xmodemName;
        } else {
            // A file of the same name is kept; the new one gets a new name.
            arguments << QStringLiteral("-E");
        }
        m_before = folderLook();
        m_child.setWorkingDirectory(m_folder);
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw failure(QStringLiteral("Cannot connect %1: %2").arg(program, QString::fromLocal8Bit(strerror(errno))));
    m_fd = pair[0];
    m_childFd = pair[1];
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);

    // The child's standard input and output are its end of the pair; Qt
    // makes no pipes for them, and standard error stays a pipe of its own.
    m_child.setStandardInputFile(QProcess::nullDevice());
    m_child.setStandardOutputFile(QProcess::nullDevice());
    const int childFd = m_childFd;
    m_child.setChildProcessModifier([childFd] {
        ::dup2(childFd, STDIN_FILENO);
        ::dup2(childFd, STDOUT_FILENO);
    });
    connect(&m_child, &QProcess::readyReadStandardError, this, [this] {
        m_stderr += m_child.readAllStandardError();
        m_stderr = m_stderr.right(4096);
    });
    connect(&m_child, &QProcess::finished, this, [this] { childEnded(); });
    connect(&m_child, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            childEnded();
    });
    connect(&m_port, &CommPort::deviceReleased, this, &ProtocolTransfer::portReleased);

    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, [this] {
        m_readNotifier->setEnabled(false);
        m_port.pullOutput();
    });
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, [this] { flushToChild(); });

    m_running = true;
    m_clock.start();
    m_port.divertInput([this](const QByteArray &bytes) { toChild(bytes); });
    m_port.setOutputSource([this](qsizetype room) { return fromChild(room); });
    m_child.start(path, arguments);
    // Our copy of the child's end is not needed once the child has its own:
    // the child's end of the stream then closes when the child ends.
    ::close(m_childFd);
    m_childFd = -1;
    m_port.pullOutput();
}

QByteArray ProtocolTransfer::fromChild(qsizetype room)
{
    if (!m_childEof && m_fd >= 0) {
        QByteArray bytes(room, Qt::Uninitialized);
        const ssize_t n = ::read(m_fd, bytes.data(), size_t(room));
        if (n > 0) {
            bytes.resize(n);
            m_bytesOut += n;
            return bytes;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            m_childEof = true;
            QMetaObject::invokeMethod(this, &ProtocolTransfer::maybeFinish, Qt::QueuedConnection);
        } else {
            m_readNotifier->setEnabled(true);
            return {};
        }
    }
    if (!m_tail.isEmpty()) {
        const QByteArray piece = m_tail.left(room);
        m_tail.remove(0, piece.size());
        return piece;
    }
    return {};
}

void ProtocolTransfer::toChild(const QByteArray &bytes)
{
    m_bytesIn += bytes.size();
    // Once the child is gone, what the far end still says is the end of the
    // transfer, not data for the pane.
    if (m_childEof || m_fd < 0)
        return;
    m_toChild += bytes;
    flushToChild();
}

void ProtocolTransfer::flushToChild()
{
    while (!m_toChild.isEmpty() && m_fd >= 0) {
        const ssize_t n = ::send(m_fd, m_toChild.constData(), size_t(m_toChild.size()), MSG_NOSIGNAL);
        if (n > 0) {
            m_toChild.remove(0, n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        // The child closed its end: it is on its way out.
        m_toChild.clear();
        break;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_toChild.isEmpty());
    if (m_running)
        m_port.pauseInput(m_toChild.size() > kChildBacklog);
}

void ProtocolTransfer::childEnded()
{
    if (m_childDone)
        return;
    m_childDone = true;
    m_killTimer.stop();
    if (m_running)
        m_port.pullOutput();
    maybeFinish();
}

void ProtocolTransfer::cancel()
{
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    if (m_child.state() != QProcess::NotRunning) {
        // lrzsz answers SIGTERM with its cancel sequence on its way out.
        m_child.terminate();
        m_killTimer.start(kEndGraceMs);
    } else {
        m_tail += kCancelSequence;
        m_port.pullOutput();
    }
}

void ProtocolTransfer::portReleased()
{
    if (!m_running)
        return;
    m_portLost = true;
    m_toChild.clear();
    // Nothing carries the child's bytes any more: closing our end makes a
    // child that is writing its cancel sequence fail at once rather than
    // block until it is killed.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_child.state() != QProcess::NotRunning) {
        m_child.terminate();
        m_killTimer.start(kEndGraceMs);
    }
    maybeFinish();
}

void ProtocolTransfer::maybeFinish()
{
    if (!m_running || !m_childDone)
        return;
    // Everything the child said goes to the port before the port is handed back.
    if (!m_portLost && (!m_childEof || !m_tail.isEmpty() || m_port.outputQueued() > 0)) {
        m_port.pullOutput();
        if (m_port.outputQueued() > 0 || !m_tail.isEmpty() || !m_childEof) {
            QTimer::singleShot(5, this, &ProtocolTransfer::maybeFinish);
            return;
        }
    }
    if (m_cancelled && m_child.exitStatus() == QProcess::CrashExit && !m_portLost) {
        // Killed before it could say so itself: the far end hears it from us.
        m_tail += kCancelSequence;
        m_port.pullOutput();
        if (!m_tail.isEmpty()) {
            QTimer::singleShot(5, this, &ProtocolTransfer::maybeFinish);
            return;
        }
    }
    m_running = false;
    m_port.setOutputSource({});
    m_port.divertInput({});
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    Result result = Result::Completed;
    if (m_portLost)
        result = Result::PortLost;
    else if (m_cancelled)
        result = Result::Cancelled;
    else if (m_child.exitStatus() != QProcess::NormalExit || m_child.exitCode() != 0 ||
             m_child.error() == QProcess::FailedToStart)
        result = Result::Failed;
    emit finished(result);
}

QStringList ProtocolTransfer::fileNames() const
{
    if (m_direction == Direction::Send) {
        QStringList names;
        for (const QString &file : m_files)
            names << QFileInfo(file).fileName();
        return names;
    }
    QStringList names;
    const auto now = folderLook();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (!m_before.contains(it.key()) || m_before.value(it.key()) != it.value())
            names << it.key();
    }
    return names;
}

QString ProtocolTransfer::childMessage() const
{
    QString text = QString::fromLocal8Bit(m_stderr).trimmed();
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}
