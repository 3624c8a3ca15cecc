// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/file_send.h"

#include "port/serial/comm_port.h"

#include <QDir>

#include <stdexcept>

namespace {

constexpr qint64 kReadPiece = 64 * 1024;

} // namespace

QByteArray LineEndingConverter::ending() const
{
    switch (m_ending) {
    case FileSendOptions::LineEnding::AsIs:
    case FileSendOptions::LineEnding::CR:
        return QByteArray("\r");
    case FileSendOptions::LineEnding::CRLF:
        break;
    }
    return QByteArray("\r\n");
}

// Every CR is held back at the end of a piece, even unconverted, and emitted as the chosen ending
// once the next byte is seen. For example, with CRLF the pieces "a\r" and "\nb" give "a" and then
// "\r\nb", the same "a\r\nb" the whole file would give.
QByteArray LineEndingConverter::convert(const QByteArray &piece)
{
    if (m_ending == FileSendOptions::LineEnding::AsIs) {
        // Held back all the same, so that whether a CR ends a line is known
        // from the bytes after it.
        QByteArray out = m_heldCr ? QByteArray("\r") + piece : piece;
        m_heldCr = out.endsWith('\r');
        if (m_heldCr)
            out.chop(1);
        return out;
    }
    QByteArray out;
    // The extra eighth only reserves room for LFs that grow into CR LF; the array still grows past
    // it if there are more.
    out.reserve(piece.size() + piece.size() / 8 + 2);
    const QByteArray end = ending();
    for (const char c : piece) {
        if (m_heldCr) {
            m_heldCr = false;
            out += end;
            // An LF right after a held CR belongs to the same ending, so it adds nothing more.
            if (c == '\n')
                continue;
        }
        if (c == '\r')
            m_heldCr = true;
        else if (c == '\n')
            out += end;
        else
            out += c;
    }
    return out;
}

QByteArray LineEndingConverter::finish()
{
    if (!m_heldCr)
        return {};
    m_heldCr = false;
    return ending();
}

FileSend::FileSend(CommPort &port, const QString &path, const FileSendOptions &options, QObject *parent)
    : QObject(parent), m_port(port), m_file(path), m_options(options), m_converter(options.lineEnding)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2")
                                     .arg(QDir::toNativeSeparators(path), m_file.errorString())
                                     .toLocal8Bit()
                                     .toStdString());
    m_fileSize = m_file.size();
    m_delay.setSingleShot(true);
    m_delay.setTimerType(Qt::PreciseTimer);
    // When the pause ends, next() may hand out bytes again, so the port is asked to pull once
    // more.
    connect(&m_delay, &QTimer::timeout, this, [this] {
        m_waiting = false;
        m_port.pullOutput();
    });
}

FileSend::~FileSend()
{
    // Detaches the callable that refers to this object, but only while it is attached.
    if (m_running)
        m_port.setOutputSource({});
}

void FileSend::start()
{
    m_running = true;
    m_clock.start();
    // A released device ends the send as not completed.
    connect(&m_port, &CommPort::deviceReleased, this, [this] { end(false); });
    m_port.setOutputSource([this](qsizetype room) { return next(room); });
    m_port.pullOutput();
}

void FileSend::cancel()
{
    end(false);
}

void FileSend::refill()
{
    // This loops because a read can convert to nothing, such as a lone held-back "\r". It keeps
    // reading until there are bytes to hand out or the file has ended.
    while (m_pendingHead >= m_pending.size() && !m_atEnd) {
        const QByteArray piece = m_file.read(kReadPiece);
        m_fileDone += piece.size();
        // After an empty read, finish() releases any CR still held.
        if (piece.isEmpty()) {
            // A read error ends the file as its end would; what was sent stays sent.
            m_atEnd = true;
            m_pending = m_converter.finish();
        } else {
            m_pending = m_converter.convert(piece);
        }
        m_pendingHead = 0;
    }
}

QByteArray FileSend::next(qsizetype room)
{
    if (!m_running || m_waiting)
        return {};
    refill();
    const qsizetype left = m_pending.size() - m_pendingHead;
    if (left == 0) {
        // Done once the port's queue has taken the last byte to the device.
        if (m_port.outputQueued() == 0)
            QMetaObject::invokeMethod(this, [this] { end(true); }, Qt::QueuedConnection);
        return {};
    }
    qsizetype take = std::min(room, left);
    bool lineEnded = false;
    if (m_options.charDelay.count() > 0) {
        take = 1;
    } else if (m_options.lineDelay.count() > 0) {
        const qsizetype lf = m_pending.indexOf('\n', m_pendingHead);
        const qsizetype cr = m_pending.indexOf('\r', m_pendingHead);
        qsizetype lineEnd = -1;
        // A CR ends a line unless an LF follows it; the converter holds a
        // final CR back, so "follows" is known here.
        if (cr >= 0 && (cr + 1 >= m_pending.size() || m_pending[cr + 1] != '\n') && (lf < 0 || cr < lf))
            lineEnd = cr;
        else if (lf >= 0)
            lineEnd = lf;
        // A line end beyond the room leaves take at the room, so no line delay follows this piece.
        if (lineEnd >= 0 && lineEnd - m_pendingHead + 1 <= take)
            take = lineEnd - m_pendingHead + 1;
    }
    QByteArray piece = m_pending.mid(m_pendingHead, take);
    m_pendingHead += take;
    m_sent += take;
    const char last = piece.back();
    if (last == '\n')
        lineEnded = true;
    else if (last == '\r')
        lineEnded = m_pendingHead >= m_pending.size() || m_pending[m_pendingHead] != '\n';
    emit bytesSent(piece);
    // The character delay follows every piece, and the line delay is added after one that ends a
    // line.
    std::chrono::milliseconds delay = m_options.charDelay;
    if (lineEnded)
        delay += m_options.lineDelay;
    if (delay.count() > 0)
        pause(delay);
    return piece;
}

void FileSend::pause(std::chrono::milliseconds delay)
{
    m_waiting = true;
    m_delay.start(delay);
}

void FileSend::end(bool completed)
{
    // Cancel, device release and the queued completion can each call this, and only the first
    // emits finished().
    if (!m_running)
        return;
    m_running = false;
    m_delay.stop();
    m_port.setOutputSource({});
    emit finished(completed);
}
