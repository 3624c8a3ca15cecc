// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
//
// Times the data pane's views over a long history: filling it at full speed
// with the text or the hex view shown, switching views and turning times on,
// scrolling the hex view, searching the whole history, and the memory the
// received bytes, the text and the times take per byte received, for full
// speed reads and for a slow device whose reads bring one byte each. The
// "noline" payload is text without a line break: one endless line.
//
//   data_pane_bench --payload lines|random|noline --mib N [--slow-mib N]
//
// --slow-mib 0 leaves the slow device out.
#include "bench_support.h"
#include "measure.h"
#include "ui/pane/find_bar.h"
#include "ui/pane/log_pane.h"
#include "ui/pane/pane_text.h"
#include "ui/pane/received_bytes.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <memory>
#include <time.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr qsizetype kMiB = qsizetype(1) << 20;
constexpr qsizetype kRead = 4096;
const QByteArray kNeedle = "Tarvoli-needle-7";

// The stream, made a read at a time so that no second copy of it is held:
// 78-character lines and CR LF, random bytes, or printable characters and no
// line break; the needle once near the start and once at the very end.
class Stream
{
public:
    enum Kind { Lines, Random, NoLine };
    Stream(Kind kind, qsizetype size) : m_kind(kind), m_size(size) {}
    qsizetype size() const { return m_size; }
    QByteArray read(qsizetype at, qsizetype length) const
    {
        length = std::min(length, m_size - at);
        QByteArray out(length, Qt::Uninitialized);
        quint64 state = 0x9E3779B97F4A7C15ull ^ quint64(at);
        for (qsizetype i = 0; i < length; ++i) {
            if (m_kind == Lines) {
                out[i] = lineStreamByte(at + i);
            } else {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                out[i] = m_kind == Random ? char(state >> 24) : char(' ' + 1 + (state >> 24) % 94);
            }
        }
        for (qsizetype place : {qsizetype(1000), m_size - kNeedle.size()}) {
            for (qsizetype k = 0; k < kNeedle.size(); ++k) {
                if (place + k >= at && place + k < at + length)
                    out[place + k - at] = kNeedle[k];
            }
        }
        return out;
    }

private:
    Kind m_kind;
    qsizetype m_size;
};

Stream::Kind kindOf(const QString &payload)
{
    if (payload == QLatin1String("random"))
        return Stream::Random;
    return payload == QLatin1String("noline") ? Stream::NoLine : Stream::Lines;
}

double residentMiB()
{
    return double(statusKiB("VmRSS:")) / 1024;
}

void trim()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

std::unique_ptr<LogPane> makePane()
{
    // The data pane's own size in the window.
    auto pane = std::make_unique<LogPane>();
    pane->setObjectName(QStringLiteral("DATEN"));
    pane->resize(381, 240);
    pane->show();
    QApplication::processEvents();
    return pane;
}

// The memory in use once the pane is up and has drawn a byte, so that fonts
// and caches made once are not taken for the cost of the bytes.
double settledMiB(LogPane &pane)
{
    pane.appendRaw("x");
    pane.viewport()->repaint();
    pane.clear();
    trim();
    return residentMiB();
}

// Wall time and this thread's CPU time over a stretch. Where the two differ
// the thread waited: for a CPU on a busy machine, or for the X server. The
// CPU time is what the pane's own work costs.
class Stopwatch
{
public:
    Stopwatch() { restart(); }
    void restart()
    {
        m_wall.start();
        m_cpu = cpuNs();
    }
    double wallMs() const { return m_wall.nsecsElapsed() / 1e6; }
    double cpuMs() const { return (cpuNs() - m_cpu) / 1e6; }

private:
    static qint64 cpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    QElapsedTimer m_wall;
    qint64 m_cpu = 0;
};

// The longest of a run of stretches, in wall and in CPU time.
struct Longest
{
    double wallMs = 0;
    double cpuMs = 0;
    void add(const Stopwatch &watch)
    {
        wallMs = std::max(wallMs, watch.wallMs());
        cpuMs = std::max(cpuMs, watch.cpuMs());
    }
};

struct Fill
{
    double rate = 0;
    // This thread's CPU time per MiB: less at the mercy of a busy machine.
    double cpuMsPerMiB = 0;
    // The events of one frame: the layout and drawing of what came.
    Longest frame;
};

// Fills the pane with 4 KiB reads, handling events as often as a screen
// refreshes.
Fill fill(LogPane &pane, const Stream &stream)
{
    Fill result;
    QElapsedTimer clock;
    clock.start();
    const Stopwatch whole;
    QElapsedTimer frame;
    frame.start();
    for (qsizetype at = 0; at < stream.size(); at += kRead) {
        pane.appendRaw(stream.read(at, kRead));
        if (frame.elapsed() >= 16) {
            const Stopwatch events;
            QApplication::processEvents();
            result.frame.add(events);
            frame.restart();
        }
    }
    QApplication::processEvents();
    result.rate = double(stream.size()) / kMiB / (clock.nsecsElapsed() / 1e9);
    result.cpuMsPerMiB = whole.cpuMs() / (double(stream.size()) / kMiB);
    return result;
}

struct Settle
{
    double seconds = 0;
    Longest turn;
    int turns = 0;
};

// Runs the event loop until the text is wrapped at its new width: how long
// that took, and the longest the loop was held at once.
Settle settle(LogPane &pane)
{
    Settle result;
    QElapsedTimer clock;
    clock.start();
    while (pane.paneText().rewrapPending() && clock.elapsed() < 120'000) {
        const Stopwatch events;
        QApplication::processEvents();
        result.turn.add(events);
        ++result.turns;
    }
    result.seconds = clock.nsecsElapsed() / 1e9;
    return result;
}

struct Frame
{
    double wallMs;
    double cpuMs;
};

// The time until the change has been drawn.
template <typename Change> Frame frameAfter(LogPane &pane, Change change)
{
    const Stopwatch watch;
    change();
    pane.viewport()->repaint();
    QApplication::processEvents();
    return {watch.wallMs(), watch.cpuMs()};
}

QByteArray show(const Frame &frame)
{
    return QByteArray::number(frame.wallMs, 'f', 1) + " ms (cpu " + QByteArray::number(frame.cpuMs, 'f', 1) + ")";
}

QByteArray show(const Longest &longest)
{
    return QByteArray::number(longest.wallMs, 'f', 1) + " ms (cpu " + QByteArray::number(longest.cpuMs, 'f', 1) +
           ")";
}

struct Search
{
    double firstMs = -1;
    double countS = -1;
    Longest wait;
    QString status;
};

Search search(LogPane &pane, const QString &query)
{
    Search result;
    FindBar *bar = pane.findBar();
    pane.openFindBar();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    Stopwatch wait;
    bar->find(query);
    result.wait.add(wait);
    while (bar->busy() || bar->matchStart() < 0) {
        if (result.firstMs < 0 && bar->matchStart() >= 0)
            result.firstMs = clock.nsecsElapsed() / 1e6;
        wait.restart();
        QApplication::processEvents();
        result.wait.add(wait);
        if (clock.elapsed() > 120'000)
            break;
    }
    if (result.firstMs < 0)
        result.firstMs = clock.nsecsElapsed() / 1e6;
    result.countS = clock.nsecsElapsed() / 1e9;
    result.status = bar->status();
    bar->close();
    return result;
}

QString hexPairs(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString payload = QStringLiteral("lines");
    qsizetype mib = 64;
    qsizetype slowMib = -1;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--payload"))
            payload = args[i + 1];
        else if (args[i] == QLatin1String("--mib"))
            mib = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--slow-mib"))
            slowMib = args[i + 1].toLongLong();
    }
    if (slowMib < 0)
        slowMib = std::min<qsizetype>(mib, 64);
    const Stream stream(kindOf(payload), mib * kMiB);
    std::printf("%s payload %s, %lld MiB held, load %s\n", qPrintable(QGuiApplication::platformName()),
                qPrintable(payload), static_cast<long long>(mib), loadAverage().constData());

    // Full speed, the text view shown.
    Fill textFill;
    {
        auto pane = makePane();
        const double before = settledMiB(*pane);
        textFill = fill(*pane, stream);
        const double after = residentMiB();
        std::printf("  memory, 4 KiB reads: %.3f bytes per byte received (received %.3f, target <= 2.2)\n",
                    (after - before) * kMiB / double(stream.size()),
                    double(pane->received().memoryUsed()) / double(stream.size()));

        // Switching views and times: the next frame.
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum() / 3);
        const Frame toHex = frameAfter(*pane, [&] { pane->setView(LogPane::View::Hex); });
        const Frame hexTimes = frameAfter(*pane, [&] { pane->setTimesShown(true); });
        const Frame toText = frameAfter(*pane, [&] { pane->setView(LogPane::View::Text); });
        const Frame textTimesOff = frameAfter(*pane, [&] { pane->setTimesShown(false); });
        const Frame textTimesOn = frameAfter(*pane, [&] { pane->setTimesShown(true); });
        std::printf("  next frame (target <= 100 ms): text->hex %s, times on in hex %s, hex->text %s, "
                    "times off in text %s, times on in text %s\n",
                    show(toHex).constData(), show(hexTimes).constData(), show(toText).constData(),
                    show(textTimesOff).constData(), show(textTimesOn).constData());
        const Settle wrapped = settle(*pane);
        std::printf("  re-wrap at the new width: done after %.2f s in %d turns of the event loop, the longest "
                    "%s (target <= 50 ms)\n",
                    wrapped.seconds, wrapped.turns, show(wrapped.turn).constData());
        // Both ways once more with the text wrapped: a change in the hex
        // view, and back.
        const Frame hexTimesOff = frameAfter(*pane, [&] {
            pane->setView(LogPane::View::Hex);
            pane->setTimesShown(false);
        });
        const Frame backTimesOn = frameAfter(*pane, [&] {
            pane->setTimesShown(true);
            pane->setView(LogPane::View::Text);
        });
        const Settle again = settle(*pane);
        std::printf("  next frame: to hex with times off %s, to text with times on %s (target <= 100 ms); "
                    "re-wrap done after %.2f s, the longest turn %s\n",
                    show(hexTimesOff).constData(), show(backTimesOn).constData(), again.seconds,
                    show(again.turn).constData());

        // Scrolling anywhere in the hex view, times shown.
        pane->setView(LogPane::View::Hex);
        QScrollBar *bar = pane->verticalScrollBar();
        QRandomGenerator random(3);
        std::vector<double> wall;
        std::vector<double> cpu;
        for (int n = 0; n < 600; ++n) {
            const int to = n % 3 == 0 ? int(random.bounded(bar->maximum() + 1))
                           : n % 3 == 1 ? bar->value() + bar->pageStep()
                                        : bar->value() - 3;
            const Frame frame = frameAfter(*pane, [&] { bar->setValue(to); });
            wall.push_back(frame.wallMs);
            cpu.push_back(frame.cpuMs);
        }
        for (std::vector<double> *times : {&wall, &cpu}) {
            std::sort(times->begin(), times->end());
            double total = 0;
            for (double t : *times)
                total += t;
            std::printf("  hex view scrolling, times shown, %s: worst frame %.2f ms, 99th percentile %.2f ms, "
                        "mean %.2f ms over %d frames (target <= 16)\n",
                        times == &wall ? "wall" : "cpu", times->back(), (*times)[times->size() * 99 / 100],
                        total / double(times->size()), int(times->size()));
        }

        // From the caret, where the appends left it: at the start.
        pane->setTimesShown(false);
        pane->setView(LogPane::View::Text);
        const Search text = search(*pane, QString::fromLatin1(kNeedle).toLower());
        std::printf("  text search: first match %.1f ms (target <= 100), \"%s\" after %.2f s (target <= %s), "
                    "longest wait %s (target <= 50 ms)\n",
                    text.firstMs, qPrintable(text.status), text.countS, mib > 64 ? "10 s" : "1 s",
                    show(text.wait).constData());
        pane->setView(LogPane::View::Hex);
        const Search bytes = search(*pane, hexPairs(kNeedle));
        std::printf("  byte search in the hex view: first match %.1f ms, \"%s\" after %.2f s, longest wait %s\n",
                    bytes.firstMs, qPrintable(bytes.status), bytes.countS, show(bytes.wait).constData());
    }

    // Full speed, the hex view shown.
    {
        trim();
        auto pane = makePane();
        pane->setView(LogPane::View::Hex);
        trim();
        const Fill hex = fill(*pane, stream);
        // The last read as it was made, against the pane's last bytes.
        const qsizetype last = (stream.size() - 1) / kRead * kRead;
        const bool every = pane->receivedSize() == stream.size() &&
                           pane->received().mid(last, kRead) == stream.read(last, kRead);
        pane.reset();
        // The text view once more, after the hex view, so that the order of
        // the runs is not taken for a difference of the views.
        trim();
        auto again = makePane();
        trim();
        const Fill textAgain = fill(*again, stream);
        std::printf("  filling at full speed: text view shown %.1f and %.1f MiB/s, hex view shown %.1f MiB/s "
                    "(x%.2f), every byte there: %s; cpu per MiB: text %.2f and %.2f ms, hex %.2f ms\n",
                    textFill.rate, textAgain.rate, hex.rate, hex.rate / std::max(textFill.rate, textAgain.rate),
                    every ? "yes" : "NO", textFill.cpuMsPerMiB, textAgain.cpuMsPerMiB, hex.cpuMsPerMiB);
        std::printf("  longest frame while filling (target <= 50 ms): text view %s and %s, hex view %s\n",
                    show(textFill.frame).constData(), show(textAgain.frame).constData(), show(hex.frame).constData());
    }

    // A slow device: one byte a read, a read every 1.04 ms (9600 baud).
    if (slowMib > 0) {
        auto pane = makePane();
        const double before = settledMiB(*pane);
        qint64 tick = 0;
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        pane->setClock([&tick, start] { return start + tick * 1042 / 1000; });
        const Stream slow(kindOf(payload), slowMib * kMiB);
        QElapsedTimer frame;
        frame.start();
        for (qsizetype at = 0; at < slow.size(); at += kRead) {
            const QByteArray bytes = slow.read(at, kRead);
            for (qsizetype k = 0; k < bytes.size(); ++k) {
                ++tick;
                pane->appendRaw(bytes.mid(k, 1));
            }
            if (frame.elapsed() >= 16) {
                QApplication::processEvents();
                frame.restart();
            }
        }
        const double after = residentMiB();
        std::printf("  memory, 1-byte reads (%lld MiB): %.3f bytes per byte received (target <= 2.2)\n",
                    static_cast<long long>(slowMib), (after - before) * kMiB / double(slow.size()));
    }
    std::printf("  load at the end %s\n", loadAverage().constData());
    return 0;
}
