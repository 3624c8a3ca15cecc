// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// What the benchmark and the soak both measure: memory as the kernel counts
// it, how late the event loop runs a timer while data streams, and whether the
// data pane holds the stream that was sent.
#include "ui/pane/log_pane.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), -1 if unreadable.
inline qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The byte at offset `at` of a stream of text lines: 78 printable characters
// then CR LF, each line shifted by one against the last, so that a byte out of
// place shows.
inline char lineStreamByte(qint64 at)
{
    const qint64 column = at % 80;
    return column == 78 ? '\r' : column == 79 ? '\n' : char(' ' + 1 + (at / 80 + column) % 94);
}

// Posts a timer every 20 ms and keeps the worst lateness: how long the window
// would have kept a user waiting.
class Responsiveness : public QObject
{
public:
    Responsiveness()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0)
                m_worst = std::max(m_worst, now - m_last - 20'000'000);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double worstMs() const { return m_worst / 1e6; }
    // The worst since the last call.
    double takeWorstMs()
    {
        const double worst = worstMs();
        m_worst = 0;
        return worst;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Follows a data pane's text against the stream that was sent to it, piece by
// piece as the pane grows, so that checking holds no second copy of the pane.
// The pane must hold the stream exactly, wherever the reads cut it.
class StreamMatch
{
public:
    // Points at the stream, with its line breaks normalised, from offset `at`,
    // and says how many of the `wanted` bytes it holds from there.
    using Expected = std::function<std::pair<const char *, qint64>(qint64 at, qint64 wanted)>;

    explicit StreamMatch(Expected expected) : m_expected(std::move(expected)) {}

    // Matches what the pane has come to hold since the last call, or at
    // most `most` bytes of it.
    void follow(const LogPane &pane, qint64 most = std::numeric_limits<qint64>::max())
    {
        // Small enough to come from the heap again and again, so that checking
        // adds no page faults of its own to what the run counts.
        constexpr qint64 kPiece = 64 * 1024;
        const qint64 until = m_held + std::min(most, pane.size() - m_held);
        while (m_inOrder && m_held < until) {
            const QByteArray piece = pane.textRange(m_held, std::min(kPiece, until - m_held));
            match(piece.constData(), piece.constData() + piece.size());
            m_held += piece.size();
        }
    }
    // Bytes of the stream found, in order.
    qint64 matched() const { return m_matched; }
    // False once the pane held something the stream does not.
    bool inOrder() const { return m_inOrder; }

private:
    void match(const char *held, const char *end)
    {
        while (held < end && m_inOrder) {
            const auto [want, available] = m_expected(m_matched, end - held);
            const char *differs = std::mismatch(held, held + available, want).first;
            m_matched += differs - held;
            held = differs;
            if (held != end)
                m_inOrder = false;
        }
    }

    Expected m_expected;
    qint64 m_held = 0; // bytes of the pane looked at
    qint64 m_matched = 0;
    bool m_inOrder = true;
};
