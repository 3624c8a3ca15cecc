// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <chrono>

class CommPort;

// How a file's bytes go out: pauses for a device that has no flow control,
// and its line endings as they are or changed.
struct FileSendOptions
{
    enum class LineEnding { AsIs, CR, CRLF };
    std::chrono::milliseconds lineDelay{0};
    std::chrono::milliseconds charDelay{0};
    LineEnding lineEnding = LineEnding::AsIs;
};

// Turns a file's line endings (CR LF, a lone LF, a lone CR) into one chosen
// ending. A CR at the end of a piece is held back until the next piece shows
// whether an LF follows, so the result does not depend on how the file was
// cut into pieces.
class LineEndingConverter
{
public:
    explicit LineEndingConverter(FileSendOptions::LineEnding ending) : m_ending(ending) {}
    QByteArray convert(const QByteArray &piece);
    // The end of the file: what was held back.
    QByteArray finish();

private:
    QByteArray ending() const;

    FileSendOptions::LineEnding m_ending;
    bool m_heldCr = false;
};

// Sends one file as raw bytes through the port's output queue, a piece at a
// time as the queue drains, so that nothing waits on the caller's thread and
// the port's flow control holds for it.
class FileSend : public QObject
{
    Q_OBJECT
public:
    // Opens the file; throws std::runtime_error when it cannot be read.
    FileSend(CommPort &port, const QString &path, const FileSendOptions &options, QObject *parent = nullptr);
    ~FileSend() override;

    void start();
    // Stops feeding the port; what is already in its queue still goes.
    void cancel();

    qint64 fileSize() const { return m_fileSize; }
    // Bytes of the file taken so far, before any line-ending change.
    qint64 fileDone() const { return m_fileDone; }
    // Bytes handed to the port, after any line-ending change.
    qint64 sent() const { return m_sent; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    bool running() const { return m_running; }

signals:
    // Bytes just handed to the port, in order: what an echo of the send shows.
    void bytesSent(const QByteArray &bytes);
    // completed is false after cancel() or when the port went away.
    void finished(bool completed);

private:
    QByteArray next(qsizetype room);
    void refill();
    void pause(std::chrono::milliseconds delay);
    void end(bool completed);

    CommPort &m_port;
    QFile m_file;
    FileSendOptions m_options;
    LineEndingConverter m_converter;
    QByteArray m_pending;
    qsizetype m_pendingHead = 0;
    bool m_atEnd = false;
    bool m_running = false;
    bool m_waiting = false;
    QTimer m_delay;
    QElapsedTimer m_clock;
    qint64 m_fileSize = 0;
    qint64 m_fileDone = 0;
    qint64 m_sent = 0;
};
