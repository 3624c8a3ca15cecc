// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/serial_device.h"

#include <QByteArray>
#include <QTimer>

#include <chrono>
#include <optional>

// The loop-back plug: TX wired to RX, DTR to DSR and DCD, RTS to CTS, RING left
// open. Characters take their real time on the line at the set rate, so a long
// send lasts as long as it would on a cable and the output queue can fill. It
// takes what a Linux UART takes and refuses what a tty cannot do. Flow control
// works as a tty driver's: with RTS/CTS it drops RTS while its receive buffer
// is nearly full, and output waits while CTS is inactive; with XON/XOFF it
// sends XOFF and XON itself, and an XOFF received stops output until an XON.
// A break it sends comes back as a zero byte and a break, as on a UART.
class LoopDevice : public SerialDevice
{
    Q_OBJECT
public:
    static constexpr const char *kScheme = "loop://";
    // The transmit buffer of a serial driver, in front of the line.
    static constexpr qsizetype kTxBuffer = 4096;
    // What the receive side holds before characters are lost.
    static constexpr qsizetype kRxBuffer = 65536;
    // Where the receive side asks the sender to stop, and to go on again.
    static constexpr qsizetype kRxHighWater = kRxBuffer - 1024;
    static constexpr qsizetype kRxLowWater = kRxBuffer / 4;
    static constexpr int kMinRate = 50;
    static constexpr int kMaxRate = 4'000'000;

    explicit LoopDevice(QObject *parent = nullptr);
    ~LoopDevice() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    void apply(const LineSettings &settings) override;
    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    void waitWritable(std::chrono::milliseconds timeout) override;
    int modemStatus() override;
    void setOutputLine(OutputLine line, bool active) override;
    std::optional<LineCounters> counters() override;
    bool hasModemLines() override;
    int lineRate() const override;
    bool outputDrained() override;
    void setBreak(bool on) override;
    void watchReadable(bool on) override;
    void watchWritable(bool on) override;
    QString path() const override;

private:
    using Clock = std::chrono::steady_clock;

    // Moves every character whose time on the line is over to the receive side.
    void pump();
    // What the receiver does with a character off the line at `at`.
    void receive(char c, Clock::time_point at);
    // Whether data characters may go on the line now.
    bool flowing() const;
    // Something that held the output back let go at `at`.
    void resume(bool wasFlowing, Clock::time_point at);
    void setRts(bool active);
    void schedule();
    void onPaceTimer();
    void announceLineEvent();

    bool m_open = false;
    LineSettings m_settings;
    std::chrono::nanoseconds m_characterTime{};
    unsigned char m_dataMask = 0xFF;
    QByteArray m_tx;
    qsizetype m_txHead = 0;
    // When the character at the head of m_tx has fully left the line.
    Clock::time_point m_headDone{};
    QByteArray m_rx;
    bool m_dtr = false;
    bool m_rts = false;
    // An XOFF came in: data waits for an XON.
    bool m_stopped = false;
    // The receive side has asked the sender to stop.
    bool m_throttled = false;
    // XON or XOFF on its way, ahead of the data, and when it has arrived.
    std::optional<char> m_xchar;
    Clock::time_point m_xcharDone{};
    bool m_break = false;
    // When the receiver sees the break that is on the line.
    std::optional<Clock::time_point> m_breakSeenAt;
    LineCounters m_counters;
    bool m_watchReadable = true;
    bool m_watchWritable = false;
    QTimer m_pace;
};
