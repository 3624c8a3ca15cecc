// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Streams into the real window for many minutes, on a pseudo-terminal this
// program holds, and every minute closes and reopens the port and clears the
// panes, as a user leaving the program running would. Prints, per minute, what
// was sent and what was shown, and the resident memory before and after the
// clear; at the end, whether anything was lost and whether memory came back.
//
//   tarvoli_soak --mode linefeed|binary --minutes N [--rate BYTES_PER_SECOND]
//                [--period SECONDS]
//
// A "minute" lasts 60 seconds unless --period says otherwise, for a quick run.
//
// The device is a child process. Closing the port would only leave its bytes
// unread in the pseudo-terminal, so the minute ends like this: the writer
// stops, the window shows what it was sent, the port closes, the panes are
// cleared, the port opens again, and only then does the writer go on. Every
// byte counted was therefore written while the port was open. A rate of 0
// writes as fast as the pseudo-terminal takes it.
#include "bench_support.h"
#include "bench_window.h"
#include "port/serial/comm_port.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr qint64 kMiB = 1024 * 1024;
// How long the window may show no further progress once the writer has
// stopped before the rest counts as lost.
constexpr auto kDrainPatience = 15s;
// Memory counts as given back when it is this close to the base again.
constexpr double kMemorySlack = 0.20;

// What writer and window share across the fork.
struct Shared
{
    std::atomic<qint64> written{0};
    std::atomic<bool> pause{true};
    std::atomic<bool> parked{false};
    std::atomic<bool> quit{false};
};
static_assert(std::atomic<qint64>::is_always_lock_free, "the counter is shared between processes");

// The stream as a function of its offset, so that the window's side can tell
// what any minute must have shown. Line-Feed: lines of 78 printable characters
// and CR LF, which the data pane keeps as they are. Binary: every byte value,
// in a period that does not line up with anything.
char streamByte(bool binary, qint64 at)
{
    if (binary)
        return char(at % 251);
    return lineStreamByte(at);
}

qint64 streamPeriod(bool binary)
{
    return binary ? 251 : 80 * 94;
}

void sleepUntil(const timespec &when)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

timespec after(timespec from, long nanoseconds)
{
    from.tv_nsec += nanoseconds;
    while (from.tv_nsec >= 1'000'000'000) {
        from.tv_nsec -= 1'000'000'000;
        ++from.tv_sec;
    }
    return from;
}

// The device: writes the stream to the master side, at `rate` or as fast as
// the window reads, and parks whenever it is told to pause.
[[noreturn]] void runWriter(int master, Shared *shared, bool binary, qint64 rate)
{
    // The window's descriptors came along with the fork; the port's would
    // keep its lock held after the window closes it.
    for (int fd = 3; fd < 4096; ++fd) {
        if (fd != master)
            ::close(fd);
    }
    constexpr qint64 kBlock = 64 * 1024;
    // A slot every 10 ms when paced.
    const qint64 perSlot = rate > 0 ? std::max<qint64>(1, rate / 100) : kBlock;
    const qint64 period = streamPeriod(binary);
    QByteArray pattern(period + kBlock, Qt::Uninitialized);
    for (qint64 i = 0; i < pattern.size(); ++i)
        pattern[i] = streamByte(binary, i);
    qint64 at = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!shared->quit) {
        if (shared->pause) {
            shared->parked = true;
            while (shared->pause && !shared->quit)
                ::usleep(1000);
            shared->parked = false;
            clock_gettime(CLOCK_MONOTONIC, &next);
            continue;
        }
        qint64 size = perSlot;
        if (rate > 0) {
            sleepUntil(next);
            next = after(next, 10'000'000);
        }
        while (size > 0 && !shared->quit) {
            const ssize_t n = ::write(master, pattern.constData() + at % period, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(1);
            at += n;
            size -= n;
            shared->written += n;
        }
    }
    _exit(0);
}

struct Options
{
    bool binary = false;
    int minutes = 10;
    int period = 60;
    qint64 rate = 0; // bytes per second; 0: as fast as the window reads
};

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mode"))
            o.binary = args[i + 1] == QLatin1String("binary");
        else if (args[i] == QLatin1String("--minutes"))
            o.minutes = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--period"))
            o.period = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rate"))
            o.rate = args[i + 1].toLongLong();
    }
    return o;
}

// What the data pane shows of the minute's stream.
struct Shown
{
    qint64 bytes = 0;       // bytes of the stream, matched in order
    bool inOrder = true;    // nothing in the pane that the stream did not hold
};

// Line-Feed: the pane holds the stream from `from` as it was read, its CR LF
// pairs unchanged.
Shown linefeedShown(const LogPane *pane, qint64 from)
{
    const qint64 period = streamPeriod(false);
    constexpr qint64 kReach = 4 * kMiB;
    QByteArray pattern(period + kReach, Qt::Uninitialized);
    for (qint64 i = 0; i < pattern.size(); ++i)
        pattern[i] = streamByte(false, i);
    StreamMatch match([&](qint64 at, qint64 wanted) {
        return std::pair(pattern.constData() + (from + at) % period, std::min(wanted, kReach));
    });
    match.follow(*pane);
    return {match.matched(), match.inOrder()};
}

// Binary-LED: one received line per byte, in order.
Shown binaryShown(const LogPane *pane, qint64 from)
{
    const QByteArray text = pane->text();
    Shown shown;
    qsizetype at = 0;
    while (at < text.size()) {
        const QByteArray want =
            "Recieved Byte:\tDEC:" + QByteArray::number(uchar(streamByte(true, from + shown.bytes))) + '\t';
        const qsizetype next = text.indexOf("\r\n", at);
        if (text.mid(at, want.size()) != want || next < 0) {
            shown.inOrder = false;
            break;
        }
        at = next + 2;
        ++shown.bytes;
    }
    return shown;
}

double mib(qint64 bytes)
{
    return double(bytes) / kMiB;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApp app(argc, argv);
    const Options options = parse(app.arguments());
    const bool binary = options.binary;
    const char *const mode = binary ? "binary" : "linefeed";
    if (app.device.master < 0)
        return 1;
    const int master = app.device.master;

    // Errors and beeps are counted, not shown: a box would only wait for a
    // click nobody gives.
    QMap<QString, int> errors;
    // Where the data pane first refused a chunk this minute, in bytes held and
    // seconds into the minute; -1 while it has refused none.
    qint64 refusedAt = -1;
    double refusedAfter = 0;
    QElapsedTimer clock;
    const TTARVOLI_FRM *shownIn = nullptr;
    setErrorSink([&](QWidget *, const QString &message) {
        ++errors[message];
        if (refusedAt < 0 && shownIn && message == QLatin1String("Text exceeds memo capacity.")) {
            refusedAt = shownIn->DATEN->size();
            refusedAfter = clock.elapsed() / 1000.0;
        }
    });
    int beeps = 0;
    setBeepSink([&beeps] { ++beeps; });

    TTARVOLI_FRM window(com1On(app.device.path));
    shownIn = &window;
    if (!openInMode(window, binary))
        return 1;
    window.CLEAR_CMDClick();
    qint64 lines = 0;
    QObject::connect(window.DATEN, &LogPane::textInserted, &window, [&](qsizetype, qsizetype) { ++lines; });
    QObject::connect(window.DATEN, &LogPane::cleared, &window, [&] { lines = 0; });
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();

    auto *shared = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    new (shared) Shared;
    const qint64 baseKiB = statusKiB("VmRSS:");
    std::printf("%s soak: %d minute(s), %s, base rss %.1f MiB before streaming\n", mode, options.minutes,
                options.rate > 0 ? qPrintable(QStringLiteral("%1 bytes/s").arg(options.rate))
                                 : "as fast as the pseudo-terminal takes it",
                baseKiB / 1024.0);
    std::fflush(stdout);
    const pid_t writer = fork();
    if (writer == 0)
        runWriter(master, shared, binary, options.rate);

    enum class Step { Streaming, Parking, Draining, Reopening, Done };
    Step step = Step::Streaming;
    int minute = 0;
    qint64 minuteStart = 0;
    qint64 lastShown = -1;
    double shownAt = 0;
    double streamed = 0;
    QElapsedTimer idle;
    bool allThere = true;
    bool nothingLostUnseen = true;
    int minutesAtCapacity = 0;
    bool memoryBack = true;
    Responsiveness responsiveness;
    // How far the data pane has got: received lines, or bytes held.
    auto progress = [&] { return binary ? lines : window.DATEN->size(); };

    clock.start();
    shared->pause = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        switch (step) {
        case Step::Streaming:
            if (clock.elapsed() >= options.period * 1000) {
                shared->pause = true;
                streamed = clock.elapsed() / 1000.0;
                step = Step::Parking;
            }
            break;
        case Step::Parking:
            if (shared->parked) {
                step = Step::Draining;
                idle.start();
                lastShown = -1;
            }
            break;
        case Step::Draining: {
            const qint64 sent = shared->written - minuteStart;
            const qint64 now = progress();
            if (now != lastShown) {
                lastShown = now;
                shownAt = clock.elapsed() / 1000.0;
                idle.start();
            }
            // Drained once the pane stops growing: soon after it holds what was
            // sent, and otherwise after the patience, when the rest counts as lost.
            const auto quiet = now >= sent ? std::chrono::milliseconds(200) : kDrainPatience;
            if (!idle.hasExpired(std::chrono::milliseconds(quiet).count()))
                break;
            // Taken before checking: the check reads the whole pane and holds
            // the event loop up for as long as that takes.
            const double worstDelay = responsiveness.takeWorstMs();
            const qint64 before = statusKiB("VmRSS:");
            // Past the pane's capacity chunks are refused, each with an error
            // report; what the pane held up to then must still be the stream.
            const bool atCapacity = refusedAt >= 0;
            const Shown shown =
                binary ? binaryShown(window.DATEN, minuteStart) : linefeedShown(window.DATEN, minuteStart);
            window.COMOPEN_CMDClick();
            window.CLEAR_CMDClick();
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            const qint64 cleared = statusKiB("VmRSS:");
            const bool back = cleared <= baseKiB * (1 + kMemorySlack);
            allThere = allThere && shown.inOrder && shown.bytes == sent && !atCapacity;
            nothingLostUnseen = nothingLostUnseen && shown.inOrder && (shown.bytes == sent || atCapacity);
            minutesAtCapacity += atCapacity ? 1 : 0;
            memoryBack = memoryBack && back;
            ++minute;
            int errorCount = 0;
            for (int count : errors)
                errorCount += count;
            const QString rate = binary ? QStringLiteral("%1 bytes/s").arg(double(sent) / streamed, 0, 'f', 0)
                                        : QStringLiteral("%1 MiB/s").arg(mib(sent) / streamed, 0, 'f', 2);
            std::printf(
                "%s minute %2d: sent %lld bytes (%s over %.1f s, shown %.1f s later)  shown %lld %s  "
                "lost %lld  in order: %s  rss before clear %.1f MiB, after clear %.1f MiB (base %.1f MiB, "
                "%+.0f%%)  worst delay %.0f ms  errors %d  beeps %d\n",
                mode, minute, static_cast<long long>(sent), qPrintable(rate), streamed,
                std::max(0.0, shownAt - streamed), static_cast<long long>(shown.bytes),
                binary ? "received lines" : "bytes",
                static_cast<long long>(sent - shown.bytes), shown.inOrder ? "yes" : "NO", before / 1024.0,
                cleared / 1024.0, baseKiB / 1024.0, 100.0 * double(cleared - baseKiB) / double(baseKiB),
                worstDelay, errorCount, beeps);
            if (atCapacity)
                std::printf(
                    "    the data pane reached its capacity after %.1f s holding %lld bytes; later chunks "
                    "were refused with an error report\n",
                    refusedAfter, static_cast<long long>(refusedAt));
            for (auto it = errors.cbegin(); it != errors.cend(); ++it)
                std::printf("    error x%d: %s\n", it.value(), qPrintable(it.key()));
            std::fflush(stdout);
            refusedAt = -1;
            idle.start();
            errors.clear();
            beeps = 0;
            step = minute < options.minutes ? Step::Reopening : Step::Done;
            break;
        }
        case Step::Reopening:
            // The check and the clear held the event loop up; that is no
            // delay a user would meet while data streams.
            if (!idle.hasExpired(100))
                break;
            responsiveness.takeWorstMs();
            window.COMOPEN_CMDClick();
            if (!window.RS232_COM->IsOpen()) {
                QString reason;
                try {
                    window.RS232_COM->OpenPort();
                } catch (const std::exception &e) {
                    reason = QString::fromUtf8(e.what());
                }
                std::printf("%s: the port did not open again: %s\n", mode, qPrintable(reason));
                allThere = false;
                step = Step::Done;
                break;
            }
            minuteStart = shared->written;
            clock.start();
            shared->pause = false;
            step = Step::Streaming;
            break;
        case Step::Done:
            app.quit();
            break;
        }
    });
    watch.start();
    app.exec();

    shared->quit = true;
    waitpid(writer, nullptr, 0);
    std::printf(
        "%s soak: every byte shown, in order: %s  lost without an error report: %s  minutes that reached "
        "the data pane's capacity: %d of %d  memory within %.0f%% of its base after every clear: %s\n",
        mode, allThere ? "yes" : "NO", nothingLostUnseen ? "nothing" : "YES", minutesAtCapacity, minute,
        kMemorySlack * 100, memoryBack ? "yes" : "NO");
    return nothingLostUnseen && memoryBack ? 0 : 3;
}
