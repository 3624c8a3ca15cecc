// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/serial_device.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QEventLoop;
class QSocketNotifier;

// Where a network port connects to: rfc2217://HOST:PORT or socket://HOST:PORT,
// the forms pyserial's users know. HOST is a name, an IPv4 address or an IPv6
// address in brackets.
struct NetAddress
{
    enum class Protocol { Raw, Rfc2217 };
    static constexpr const char *kRawScheme = "socket://";
    static constexpr const char *kRfc2217Scheme = "rfc2217://";

    Protocol protocol = Protocol::Raw;
    // Without the brackets of an IPv6 address.
    QString host;
    quint16 port = 0;
};

// Throws std::invalid_argument with a message for the user when the form is wrong.
NetAddress parseNetAddress(const QString &path);
// Nothing when the path is no network port or a malformed one.
std::optional<NetAddress> netAddress(const QString &path);

// socket:// : a SerialDevice over a non-blocking TCP connection that carries
// the bytes and nothing else. Line settings are kept, with nowhere to send
// them; the modem lines read inactive and DTR and RTS go nowhere.
//
// The operations of the port stay synchronous. Where one has to wait on the
// network (the connection, a server's answer), it runs a local event loop
// that takes no user input, and the device tells its owner nothing until the
// wait is over: the window keeps painting, and no notification comes in the
// middle of an operation.
class NetDevice : public SerialDevice
{
    Q_OBJECT
public:
    // For the connection and whatever the protocol negotiates at open.
    static constexpr std::chrono::milliseconds kOpenTimeout{3000};
    // What is read ahead of the port component before the connection is left
    // to the server's flow control.
    static constexpr qsizetype kReceiveBuffer = 65536;
    // The same while an operation waits for an answer behind the data.
    static constexpr qsizetype kWaitingBuffer = 4 * kReceiveBuffer;
    // What is taken from the port component at once, encoded.
    static constexpr qsizetype kSendChunk = 4096;
    // Bytes one pass of reading takes from the socket before the event loop
    // has its turn again: a server that sends commands, which decode to no
    // data at all, as fast as it can must not keep the window waiting.
    static constexpr qsizetype kReadPass = 16384;

    // Where a pass takes its bytes from, with recv()'s contract: the bytes
    // given, 0 at the end of the stream, -1 with errno set.
    using Receive = std::function<qint64(char *data, qsizetype size)>;
    // What one pass did: input bytes taken and reply bytes queued.
    struct Pass
    {
        qsizetype taken = 0;
        qsizetype replied = 0;
    };

    NetDevice(const QString &path, const NetAddress &address, QObject *parent = nullptr);
    ~NetDevice() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    // Connecting would make the server open its port and raise DTR there; a
    // port of a valid form is left for Open to decide.
    void probe(const LineSettings &) override {}
    void apply(const LineSettings &settings) override;
    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    void waitWritable(std::chrono::milliseconds timeout) override;
    int modemStatus() override;
    void setOutputLine(OutputLine line, bool active) override;
    std::optional<LineCounters> counters() override;
    bool hasModemLines() override;
    int lineRate() const override;
    // The stream keeps everything in order: a break asked for after bytes
    // reaches the far end after them.
    bool outputDrained() override { return true; }
    void setBreak(bool on) override;
    void watchReadable(bool on) override;
    void watchWritable(bool on) override;
    QString path() const override;
    QString goneReason() const override;

protected:
    using Clock = std::chrono::steady_clock;

    // What the protocol does once connected; the plain socket does nothing.
    virtual void negotiate(Clock::time_point deadline);
    // Turns what the server sent into received bytes and what to answer; a
    // non-empty result is the reason to drop the connection.
    virtual QString decode(const char *data, qsizetype size, QByteArray &received, QByteArray &reply);
    // How many more input bytes may be decoded before what they would add
    // must be told first; 0 stops reading until then.
    virtual qsizetype inputRoom() const { return kReadPass; }
    virtual void encode(const char *data, qsizetype size, QByteArray &out);
    // Line news (modem lines, line errors) is told in its place in the
    // stream: after the data before it has been read, before the data after
    // it, one piece at a time, so that how the stream was cut into reads
    // shows nowhere. The position of the oldest news not yet told, counted in
    // data bytes from the start, or -1.
    virtual qint64 nextNewsAt() const { return -1; }
    // Makes the oldest news what the device reports, and says so.
    virtual void tellNews() {}
    // Data bytes decoded so far, the ones read out included.
    qint64 dataPosition() const { return m_rxTaken + m_rx.size(); }
    // An operation waits for the server's answer; nothing is told meanwhile.
    bool waiting() const { return m_loop != nullptr; }

    // One pass, as each readiness of the socket runs it: at most kReadPass
    // bytes taken from `receive`, decoded, the replies queued and sent, and
    // what is due told to the owner.
    Pass turn(const Receive &receive);
    // Opens with no connection behind it, for a caller that feeds the device
    // through turn() itself; what it queues for the server stays queued.
    void openWithoutSocket();

    // Queues bytes for the server in order with the data, and sends what the
    // socket takes.
    void queue(const QByteArray &bytes);
    bool flush();
    // Waits in a local event loop until done() holds, the connection drops or
    // the deadline passes; returns done().
    bool waitUntil(const std::function<bool()> &done, Clock::time_point deadline);
    bool gone() const { return m_gone; }
    // Why the connection went, for an operation that needed it.
    [[noreturn]] void failGone() const;
    [[noreturn]] void fail(const QString &what) const;
    // The rate the line is said to run at.
    void setLineRate(int rate) { m_rate = rate; }

private:
    void connectSocket(Clock::time_point deadline);
    void onSocketReadable();
    void onSocketWritable();
    Pass readPass(const Receive &receive, QByteArray &reply);
    // The socket is watched while the buffers have room.
    void rearmReading();
    void reset();
    void drop(const QString &reason);
    void wake();
    // Tells the owner what is due, in stream order, as far as it reads.
    void announce();
    void tellDue();
    qint64 readableNow() const;
    void scheduleAnnounce();
    void closeSocket();

    QString m_path;
    NetAddress m_address;
    int m_rate = 0;
    int m_fd = -1;
    bool m_open = false;
    bool m_gone = false;
    QString m_dropReason;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_rx;
    qint64 m_rxTaken = 0;
    QByteArray m_tx;
    bool m_watchReadable = true;
    bool m_watchWritable = false;
    bool m_announcePending = false;
    QEventLoop *m_loop = nullptr;
    std::function<bool()> m_done;
};
