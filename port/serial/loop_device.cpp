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
    m_open = true;
    m_tx.clear();
    m_txHead = 0;
    m_rx.clear();
    m_dtr = m_rts = false;
}

void LoopDevice::close()
{
    m_open = false;
    m_pace.stop();
    m_tx.clear();
    m_txHead = 0;
    m_rx.clear();
    m_dtr = m_rts = false;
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
    m_settings = settings;
    m_characterTime = characterTime(settings);
    m_dataMask = static_cast<unsigned char>((1u << dataBitCount(settings.databits)) - 1);
}

void LoopDevice::pump()
{
    const auto now = Clock::now();
    while (m_txHead < m_tx.size() && m_headDone <= now) {
        const qsizetype pending = m_tx.size() - m_txHead;
        // Characters finish one character time apart; take all that are done.
        const auto overdue = now - m_headDone;
        const qsizetype done = std::min<qsizetype>(pending, 1 + overdue / m_characterTime);
        for (qsizetype i = 0; i < done; ++i) {
            const char c = static_cast<char>(static_cast<unsigned char>(m_tx[m_txHead + i]) & m_dataMask);
            if (m_rx.size() < kRxBuffer)
                m_rx.append(c);
            else
                ++m_counters.bufOverrun;
        }
        m_txHead += done;
        m_headDone += m_characterTime * done;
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
    if (!m_open || m_txHead == m_tx.size()) {
        m_pace.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_headDone - Clock::now());
    m_pace.start(std::max(wait, 1ms));
}

void LoopDevice::onPaceTimer()
{
    const qsizetype rxBefore = m_rx.size();
    const qsizetype freeBefore = kTxBuffer - (m_tx.size() - m_txHead);
    const quint32 lostBefore = m_counters.bufOverrun;
    pump();
    schedule();
    if (m_counters.bufOverrun != lostBefore)
        emit lineEvent();
    if (m_rx.size() > rxBefore && m_watchReadable)
        emit readable();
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

void LoopDevice::waitWritable(std::chrono::milliseconds timeout)
{
    pump();
    if (!m_open || m_tx.size() - m_txHead < kTxBuffer)
        return;
    const auto until = std::min(m_headDone, Clock::now() + timeout);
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
    bool &state = line == OutputLine::DTR ? m_dtr : m_rts;
    if (state == active)
        return;
    state = active;
    if (line == OutputLine::DTR) {
        ++m_counters.dsr;
        ++m_counters.dcd;
    } else {
        ++m_counters.cts;
    }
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
