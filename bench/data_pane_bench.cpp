// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
//
// Times the data pane's views over a long history: filling it at full speed
// with the text or the hex view shown, switching views and turning times on,
// scrolling the hex view, searching the whole history, and the memory the
// received bytes, the text and the times take per byte received, for full
// speed reads and for a slow device whose reads bring one byte each.
//
//   data_pane_bench --payload lines|random --mib N [--slow-mib N]
#include "bench_support.h"
#include "ui/pane/find_bar.h"
#include "ui/pane/log_pane.h"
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

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr qsizetype kMiB = qsizetype(1) << 20;
constexpr qsizetype kRead = 4096;
const QByteArray kNeedle = "Tarvoli-needle-7";

// The stream, made a read at a time so that no second copy of it is held:
// 78-character lines and CR LF, or random bytes; the needle once near the
// start and once at the very end.
class Stream
{
public:
    Stream(bool lines, qsizetype size) : m_lines(lines), m_size(size) {}
    qsizetype size() const { return m_size; }
    QByteArray read(qsizetype at, qsizetype length) const
    {
        length = std::min(length, m_size - at);
        QByteArray out(length, Qt::Uninitialized);
        quint64 state = 0x9E3779B97F4A7C15ull ^ quint64(at);
        for (qsizetype i = 0; i < length; ++i) {
            if (m_lines) {
                out[i] = lineStreamByte(at + i);
            } else {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                out[i] = char(state >> 24);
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
    bool m_lines;
    qsizetype m_size;
};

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

// Fills the pane with 4 KiB reads, handling events as often as a screen
// refreshes; returns MiB/s.
double fill(LogPane &pane, const Stream &stream)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer frame;
    frame.start();
    for (qsizetype at = 0; at < stream.size(); at += kRead) {
        pane.appendRaw(stream.read(at, kRead));
        if (frame.elapsed() >= 16) {
            QApplication::processEvents();
            frame.restart();
        }
    }
    QApplication::processEvents();
    return double(stream.size()) / kMiB / (clock.nsecsElapsed() / 1e9);
}

// Milliseconds until the change has been drawn.
template <typename Change> double frameAfter(LogPane &pane, Change change)
{
    QElapsedTimer clock;
    clock.start();
    change();
    pane.viewport()->repaint();
    QApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

struct Search
{
    double firstMs = -1;
    double countS = -1;
    double longestWaitMs = 0;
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
    bar->find(query);
    QElapsedTimer wait;
    while (bar->busy() || bar->matchStart() < 0) {
        if (result.firstMs < 0 && bar->matchStart() >= 0)
            result.firstMs = clock.nsecsElapsed() / 1e6;
        wait.start();
        QApplication::processEvents();
        result.longestWaitMs = std::max(result.longestWaitMs, wait.nsecsElapsed() / 1e6);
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
    const Stream stream(payload == QLatin1String("lines"), mib * kMiB);
    std::printf("%s payload %s, %lld MiB held\n", qPrintable(QGuiApplication::platformName()), qPrintable(payload),
                static_cast<long long>(mib));

    // Full speed, the text view shown.
    double textRate = 0;
    {
        auto pane = makePane();
        const double before = settledMiB(*pane);
        textRate = fill(*pane, stream);
        const double after = residentMiB();
        std::printf("  memory, 4 KiB reads: %.3f bytes per byte received (received %.3f, target <= 2.2)\n",
                    (after - before) * kMiB / double(stream.size()),
                    double(pane->received().memoryUsed()) / double(stream.size()));

        // Switching views and times: the next frame.
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum() / 3);
        const double toHex = frameAfter(*pane, [&] { pane->setView(LogPane::View::Hex); });
        const double hexTimes = frameAfter(*pane, [&] { pane->setTimesShown(true); });
        const double toText = frameAfter(*pane, [&] { pane->setView(LogPane::View::Text); });
        const double textTimesOff = frameAfter(*pane, [&] { pane->setTimesShown(false); });
        const double textTimesOn = frameAfter(*pane, [&] { pane->setTimesShown(true); });
        std::printf("  next frame: text->hex %.1f ms, times on in hex %.1f ms, hex->text %.1f ms, "
                    "times off in text %.1f ms, times on in text %.1f ms (target <= 100)\n",
                    toHex, hexTimes, toText, textTimesOff, textTimesOn);

        // Scrolling anywhere in the hex view, times shown.
        pane->setView(LogPane::View::Hex);
        QScrollBar *bar = pane->verticalScrollBar();
        QRandomGenerator random(3);
        std::vector<double> times;
        for (int n = 0; n < 600; ++n) {
            const int to = n % 3 == 0 ? int(random.bounded(bar->maximum() + 1))
                           : n % 3 == 1 ? bar->value() + bar->pageStep()
                                        : bar->value() - 3;
            times.push_back(frameAfter(*pane, [&] { bar->setValue(to); }));
        }
        std::sort(times.begin(), times.end());
        double total = 0;
        for (double t : times)
            total += t;
        std::printf("  hex view scrolling, times shown: worst frame %.2f ms, 99th percentile %.2f ms, mean %.2f ms "
                    "over %d frames (target <= 16)\n",
                    times.back(), times[times.size() * 99 / 100], total / double(times.size()), int(times.size()));

        // From the caret, where the appends left it: at the start.
        pane->setTimesShown(false);
        pane->setView(LogPane::View::Text);
        const Search text = search(*pane, QString::fromLatin1(kNeedle).toLower());
        std::printf("  text search: first match %.1f ms (target <= 100), \"%s\" after %.2f s (target <= %s), "
                    "longest wait %.1f ms (target <= 50)\n",
                    text.firstMs, qPrintable(text.status), text.countS, mib > 64 ? "10 s" : "1 s",
                    text.longestWaitMs);
        pane->setView(LogPane::View::Hex);
        const Search bytes = search(*pane, hexPairs(kNeedle));
        std::printf("  byte search in the hex view: first match %.1f ms, \"%s\" after %.2f s, longest wait %.1f ms\n",
                    bytes.firstMs, qPrintable(bytes.status), bytes.countS, bytes.longestWaitMs);
    }

    // Full speed, the hex view shown.
    {
        trim();
        auto pane = makePane();
        pane->setView(LogPane::View::Hex);
        trim();
        const double hexRate = fill(*pane, stream);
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
        const double textAgain = fill(*again, stream);
        std::printf("  filling at full speed: text view shown %.1f and %.1f MiB/s, hex view shown %.1f MiB/s "
                    "(x%.2f), every byte there: %s\n",
                    textRate, textAgain, hexRate, hexRate / std::max(textRate, textAgain), every ? "yes" : "NO");
    }

    // A slow device: one byte a read, a read every 1.04 ms (9600 baud).
    {
        auto pane = makePane();
        const double before = settledMiB(*pane);
        qint64 tick = 0;
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        pane->setClock([&tick, start] { return start + tick * 1042 / 1000; });
        const Stream slow(payload == QLatin1String("lines"), slowMib * kMiB);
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
    return 0;
}
