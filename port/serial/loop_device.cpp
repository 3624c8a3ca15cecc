// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/loop_device.h"

#include "port/serial/port_error.h"

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

LoopDevice::LoopDevice(QObject *parent) : SerialDevice(parent)
{
    m_pace.setSingleShot(true);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_pace, &QTimer::timeout, this, &LoopDevice::onPaceTimer);
    m_characterTime = characterTime(m_settings);
}

LoopDevice::~LoopDevice() = default;

QString LoopDevice::path() const
{
    return QString::fromLatin1(kScheme);
}

void LoopDevice::open()
{
    close();
    m_open = true;
}

void LoopDevice::close()
{
    m_open = false;
    m_pace.stop();
    m_tx.clear();
    m_txHead = 0;
    m_rx.clear();
    m_dtr = m_rts = false;
    m_stopped = m_throttled = false;
    m_xchar.reset();
    m_break = false;
    m_breakSeenAt.reset();
    m_settings = LineSettings();
    m_characterTime = characterTime(m_settings);
}

bool LoopDevice::isOpen() const
{
    return m_open;
}

void LoopDevice::apply(const LineSettings &settings)
{
    checkLinuxLine(path(), settings);
    if (settings.baudrate < kMinRate || settings.baudrate > kMaxRate)
        throw PortError(QStringLiteral("%1 cannot run at %2 baud").arg(path()).arg(settings.baudrate));
    pump();
    const bool wasFlowing = flowing();
    const FlowControl before = m_settings.flowControl;
    m_settings = settings;
    m_characterTime = characterTime(settings);
    m_dataMask = static_cast<unsigned char>((1u << dataBitCount(settings.databits)) - 1);
    if (settings.flowControl != before) {
        // As a tty does: turning XON/XOFF off lets stopped output go, and a
        // driver that takes over RTS starts out ready to receive.
        m_stopped = false;
        m_throttled = false;
        m_xchar.reset();
        if (settings.flowControl == FlowControl::RtsCts)
            setRts(true);
    }
    resume(wasFlowing, Clock::now());
    schedule();
}

bool LoopDevice::flowing() const
{
    if (m_break)
        return false;
    switch (m_settings.flowControl) {
    case FlowControl::None:
        return true;
    case FlowControl::RtsCts:
        return m_rts; // RTS is wired to CTS
    case FlowControl::XonXoff:
        return !m_stopped;
    }
    return true;
}

void LoopDevice::resume(bool wasFlowing, Clock::time_point at)
{
    // The character at the head starts afresh once the line is free again.
    if (!wasFlowing && flowing() && m_txHead < m_tx.size())
        m_headDone = std::max(at, Clock::now()) + m_characterTime;
}

void LoopDevice::setRts(bool active)
{
    if (m_rts == active)
        return;
    m_rts = active;
    ++m_counters.cts;
    announceLineEvent();
}

void LoopDevice::receive(char c, Clock::time_point at)
{
    c = static_cast<char>(static_cast<unsigned char>(c) & m_dataMask);
    if (m_settings.flowControl == FlowControl::XonXoff && (c == kXon || c == kXoff)) {
        // The driver takes them; the reader never sees them.
        const bool wasFlowing = flowing();
        m_stopped = c == kXoff;
        resume(wasFlowing, at);
        return;
    }
    if (m_rx.size() < kRxBuffer)
        m_rx.append(c);
    else
        ++m_counters.bufOverrun;
    if (m_rx.size() >= kRxHighWater && !m_throttled && m_settings.flowControl != FlowControl::None) {
        m_throttled = true;
        if (m_settings.flowControl == FlowControl::RtsCts) {
            setRts(false);
        } else {
            m_xchar = kXoff;
            m_xcharDone = at + m_characterTime;
        }
    }
}

void LoopDevice::pump()
{
    const auto now = Clock::now();
    for (;;) {
        if (m_breakSeenAt && *m_breakSeenAt <= now) {
            // A UART that sees the line held low for a whole character takes
            // in a zero byte and counts a break.
            m_breakSeenAt.reset();
            ++m_counters.brk;
            if (m_rx.size() < kRxBuffer)
                m_rx.append('\0');
            continue;
        }
        const bool dataDue = flowing() && m_txHead < m_tx.size() && m_headDone <= now;
        const bool xDue = m_xchar && m_xcharDone <= now;
        if (!dataDue && !xDue)
            break;
        if (xDue && (!dataDue || m_xcharDone <= m_headDone)) {
            // XON and XOFF go ahead of the data, even of stopped data.
            const char c = *m_xchar;
            const auto at = m_xcharDone;
            m_xchar.reset();
            receive(c, at);
            continue;
        }
        // Characters finish one character time apart; take those that are
        // done, one at a time, since each may change what happens next.
        const auto at = m_headDone;
        const char c = m_tx[m_txHead];
        ++m_txHead;
        m_headDone += m_characterTime;
        receive(c, at);
    }
    if (m_txHead == m_tx.size()) {
        m_tx.clear();
        m_txHead = 0;
    } else if (m_txHead > kTxBuffer) {
        m_tx.remove(0, m_txHead);
        m_txHead = 0;
    }
}

void LoopDevice::schedule()
{
    if (!m_open) {
        m_pace.stop();
        return;
    }
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    if (flowing() && m_txHead < m_tx.size())
        consider(m_headDone);
    if (m_xchar)
        consider(m_xcharDone);
    if (m_breakSeenAt)
        consider(*m_breakSeenAt);
    if (!next) {
        m_pace.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
    m_pace.start(std::max(wait, 1ms));
}

void LoopDevice::onPaceTimer()
{
    const qsizetype rxBefore = m_rx.size();
    const qsizetype freeBefore = kTxBuffer - (m_tx.size() - m_txHead);
    const LineCounters countersBefore = m_counters;
    pump();
    schedule();
    // Bytes first: an error that came with them is reported with them, as a
    // UART's driver hands over both at once.
    if (m_rx.size() > rxBefore && m_watchReadable)
        emit readable();
    if (m_counters.bufOverrun != countersBefore.bufOverrun || m_counters.brk != countersBefore.brk)
        emit lineEvent();
    if (kTxBuffer - (m_tx.size() - m_txHead) > freeBefore && m_watchWritable)
        emit writable();
}

qint64 LoopDevice::read(char *data, qint64 maxSize)
{
    if (!m_open)
        return -1;
    pump();
    const qint64 n = std::min<qint64>(maxSize, m_rx.size());
    std::copy_n(m_rx.constData(), n, data);
    m_rx.remove(0, n);
    if (m_throttled && m_rx.size() <= kRxLowWater) {
        m_throttled = false;
        const bool wasFlowing = flowing();
        if (m_settings.flowControl == FlowControl::RtsCts) {
            setRts(true);
        } else if (m_settings.flowControl == FlowControl::XonXoff) {
            m_xchar = kXon;
            m_xcharDone = Clock::now() + m_characterTime;
        }
        resume(wasFlowing, Clock::now());
        schedule();
    }
    // Like a tty, the plug is readable for as long as bytes wait, not only
    // when more come in.
    if (!m_rx.isEmpty() && m_watchReadable)
        QMetaObject::invokeMethod(this, &SerialDevice::readable, Qt::QueuedConnection);
    return n;
}

qint64 LoopDevice::write(const char *data, qint64 size)
{
    if (!m_open)
        return -1;
    pump();
    const qsizetype queued = m_tx.size() - m_txHead;
    const qint64 taken = std::min<qint64>(size, kTxBuffer - queued);
    if (taken <= 0)
        return 0;
    if (queued == 0)
        m_headDone = Clock::now() + m_characterTime;
    m_tx.append(data, taken);
    schedule();
    return taken;
}

int LoopDevice::lineRate() const
{
    return m_open ? m_settings.baudrate : 0;
}

bool LoopDevice::outputDrained()
{
    pump();
    return m_txHead == m_tx.size();
}

void LoopDevice::setBreak(bool on)
{
    pump();
    if (on == m_break)
        return;
    const bool wasFlowing = flowing();
    m_break = on;
    if (on)
        m_breakSeenAt = Clock::now() + m_characterTime;
    else if (m_breakSeenAt)
        m_breakSeenAt.reset(); // shorter than a character: nobody saw it
    resume(wasFlowing, Clock::now());
    schedule();
}

void LoopDevice::waitWritable(std::chrono::milliseconds timeout)
{
    pump();
    if (!m_open || m_tx.size() - m_txHead < kTxBuffer)
        return;
    // Output held back by flow control goes on only once someone reads.
    const auto until = flowing() ? std::min(m_headDone, Clock::now() + timeout) : Clock::now() + timeout;
    std::this_thread::sleep_until(until);
    pump();
}

int LoopDevice::modemStatus()
{
    int status = 0;
    if (m_dtr)
        status |= int(ModemLine::DSR) | int(ModemLine::RLSD);
    if (m_rts)
        status |= int(ModemLine::CTS);
    return status;
}

void LoopDevice::setOutputLine(OutputLine line, bool active)
{
    if (line == OutputLine::RTS) {
        pump();
        const bool wasFlowing = flowing();
        setRts(active);
        resume(wasFlowing, Clock::now());
        schedule();
        return;
    }
    if (m_dtr == active)
        return;
    m_dtr = active;
    ++m_counters.dsr;
    ++m_counters.dcd;
    announceLineEvent();
}

void LoopDevice::announceLineEvent()
{
    // The wire changes at once; the news reaches the owner from the event loop,
    // not from inside the call that drove the line.
    QMetaObject::invokeMethod(this, &SerialDevice::lineEvent, Qt::QueuedConnection);
}

std::optional<LineCounters> LoopDevice::counters()
{
    return m_counters;
}

bool LoopDevice::hasModemLines()
{
    return true;
}

void LoopDevice::watchReadable(bool on)
{
    m_watchReadable = on;
    if (on && !m_rx.isEmpty())
        QMetaObject::invokeMethod(this, &SerialDevice::readable, Qt::QueuedConnection);
}

void LoopDevice::watchWritable(bool on)
{
    m_watchWritable = on;
    if (on && m_tx.size() - m_txHead < kTxBuffer)
        QMetaObject::invokeMethod(this, &SerialDevice::writable, Qt::QueuedConnection);
}
