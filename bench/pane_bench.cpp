// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Times the log pane under the load of a fast serial line: 4 KiB raw appends
// to the data pane, each with one protocol line, events handled as often as a
// screen refreshes. Prints throughput per stretch of text and memory per byte.

#include "bench_support.h"
#include "ui/pane/log_pane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>

#include <cstdio>

namespace {

// One append's size; the protocol line written with each append names 4096 bytes, so the two must
// change together.
constexpr qsizetype kChunk = 4096;
constexpr qsizetype kMiB = 1 << 20;

double residentMiB()
{
    return double(statusKiB("VmRSS:")) / 1024;
}

// Handles events as often as a screen refreshes, as the window would while
// data streams in.
void atScreenPace(QElapsedTimer &frame)
{
    // Events are handled only once 16 ms have passed, about one frame at 60 Hz, so appends pile up
    // between frames as they would while the window reads.
    if (frame.elapsed() >= 16) {
        QApplication::processEvents();
        frame.restart();
    }
}

// Nanoseconds since the last call, for the rate of each stretch.
qint64 stretchNanoseconds(const QElapsedTimer &clock, qint64 &stretchStart)
{
    // Moving stretchStart makes the next call measure from here; the first call measures from the
    // clock's start, since stretchStart begins at 0.
    const qint64 now = clock.nsecsElapsed();
    const qint64 stretch = now - stretchStart;
    stretchStart = now;
    return stretch;
}

// Builds a 4 MiB source, the same on every run since the generator is seeded with 1. "lines" gives
// 80-byte lines (a 10-digit offset, 68 copies of one letter, CR LF), "breaks" only CR LF, "noline"
// printable bytes from space to tilde, and any other kind random bytes. The loop stops only once 4
// MiB is passed, so "lines" ends at 52429 × 80 = 4194320 bytes.
QByteArray payload(const char *kind)
{
    QByteArray bytes;
    const QByteArray name(kind);
    QRandomGenerator random(1);
    while (bytes.size() < 4 * kMiB) {
        if (name == "lines") {
            QByteArray line = QByteArray::number(bytes.size()).rightJustified(10, '0');
            line += QByteArray(68, 'a' + char(bytes.size() % 26));
            bytes += line + "\r\n";
        } else if (name == "breaks") {
            bytes += "\r\n";
        } else if (name == "noline") {
            bytes += char(' ' + random.bounded(95));
        } else {
            bytes += char(random.bounded(256));
        }
    }
    return bytes;
}

void rawRun(const char *kind, qsizetype total)
{
    QWidget window;
    auto *data = new LogPane(&window);
    auto *protocol = new LogPane(&window);
    data->setGeometry(0, 0, 800, 500);
    protocol->setGeometry(0, 500, 800, 200);
    window.resize(800, 700);
    window.show();
    QApplication::processEvents();

    const QByteArray source = payload(kind);
    const double rssBefore = residentMiB();
    QElapsedTimer clock;
    QElapsedTimer frame;
    clock.start();
    frame.start();
    qint64 stretchStart = 0;
    qsizetype offset = 0;
    std::printf("%-7s", kind);
    for (qsizetype done = 0; done < total; done += kChunk) {
        // Wraps before a chunk would run past the source's end: with "lines", 1024 chunks fit and
        // its last 16 bytes are never used.
        if (offset + kChunk > source.size())
            offset = 0;
        data->appendRaw(source.mid(offset, kChunk));
        offset += kChunk;
        protocol->appendLine("Received 4096 bytes");
        atScreenPace(frame);
        // A rate after every 4096 appends, that is 16 MiB: 16 × 1e9 divided by the stretch's
        // nanoseconds gives MiB/s. When total is not a multiple of 16 MiB, the last part is not
        // printed.
        if ((done + kChunk) % (16 * kMiB) == 0) {
            std::printf(" %6.0f", 16.0 * 1e9 / double(stretchNanoseconds(clock, stretchStart)));
            std::fflush(stdout);
        }
    }
    // Lets pending layout and painting finish, so they count in the total time and the memory
    // reading.
    QApplication::processEvents();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double rss = residentMiB();
    // Memory growth per byte held in the pane: for example, +192 MiB for 96 MiB of text prints
    // 2.00.
    std::printf("  | all %6.0f MiB/s | %lld MiB in %lld rows, RSS +%.0f MiB = %.2f bytes/byte\n",
                double(total) / kMiB / seconds, (long long)(data->size() / kMiB), (long long)data->rowCount(),
                rss - rssBefore, (rss - rssBefore) * kMiB / double(data->size()));

    // What the user does with a full pane.
    QElapsedTimer t;
    t.start();
    // A narrower width makes the full pane lay out its rows again.
    data->resize(600, 500);
    const double relayout = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    data->repaint();
    const double paintBottom = double(t.nsecsElapsed()) / 1e6;
    // Scrolled to the middle, so that the second paint draws rows far from the end.
    data->verticalScrollBar()->setValue(data->verticalScrollBar()->maximum() / 2);
    t.restart();
    data->repaint();
    const double paintMiddle = double(t.nsecsElapsed()) / 1e6;
    // The 100 key presses insert at the middle of the text, and the figure is their average time.
    data->setCursorPosition(data->size() / 2);
    t.restart();
    for (int i = 0; i < 100; ++i) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(data, &key);
    }
    const double typing = double(t.nsecsElapsed()) / 1e6 / 100;
    std::printf("        resize relayout %.1f ms, paint at bottom %.2f ms, paint in middle %.2f ms, "
                "keystroke in middle %.3f ms\n",
                relayout, paintBottom, paintMiddle, typing);

    // After clearing, the RSS difference from before the run shows how much memory stayed held.
    data->clear();
    protocol->clear();
    std::printf("        after clear: RSS %+.0f MiB against before the run\n", residentMiB() - rssBefore);
}

void protocolRun(int lines)
{
    LogPane pane;
    pane.resize(800, 300);
    pane.show();
    QApplication::processEvents();
    const double rssBefore = residentMiB();
    QElapsedTimer clock;
    QElapsedTimer frame;
    clock.start();
    frame.start();
    qint64 stretchStart = 0;
    const QByteArray line = "12:34:56.789 CTS changed to 1";
    std::printf("appendLine of %lld-byte lines, thousand lines per second per 100k:", (long long)line.size());
    for (int i = 1; i <= lines; ++i) {
        pane.appendLine(line);
        atScreenPace(frame);
        if (i % 100000 == 0) {
            // Lines per second over each 100000 lines, in thousands: a stretch of 0.5 s prints
            // 200.
            std::printf(" %.0f", 100000.0 / (double(stretchNanoseconds(clock, stretchStart)) / 1e9) / 1000.0);
            std::fflush(stdout);
        }
    }
    QApplication::processEvents();
    const double rss = residentMiB();
    std::printf("\n        %lld lines, %lld MiB, RSS +%.0f MiB = %.2f bytes/byte\n", (long long)lines,
                (long long)(pane.size() / kMiB), rss - rssBefore,
                (rss - rssBefore) * kMiB / double(pane.size()));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The first argument is the MiB to append per kind, 96 by default; a second argument runs only
    // that kind or "protocol".
    const qsizetype total = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 96) * kMiB;
    std::printf("4 KiB appendRaw + one appendLine each, MiB/s per 16 MiB of text:\n");
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    for (const char *kind : {"lines", "noline", "random", "breaks"}) {
        if (only.isEmpty() || only == kind)
            rawRun(kind, total);
    }
    if (only.isEmpty() || only == "protocol")
        protocolRun(1000000);
    return 0;
}
