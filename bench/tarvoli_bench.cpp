// Streams data into the real window, on a pseudo-terminal this program holds,
// and prints what the window made of it: throughput, CPU, memory, delays, and
// whether every byte arrived. One payload per run, so each run's memory peak
// is its own.
//
//   tarvoli_bench --mode linefeed --payload lines|noline|random --mib N
//   tarvoli_bench --mode binary --bytes N
//   --via pty|tcp|ser2net: the stream straight from the pseudo-terminal, from
//   a raw TCP sender on loopback (socket://), or through ser2net in front of
//   the pseudo-terminal (rfc2217://), followed by what ser2net carries alone.
#include "bench_support.h"
#include "bench_window.h"
#include "common/line_breaks.h"
#include "net_source.h"
#include "port/serial/comm_port.h"
#include "ui/lamp.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;

QByteArray makePayload(const QString &kind, qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    std::mt19937 random(12345);
    if (kind == QLatin1String("lines")) {
        for (qsizetype i = 0; i < size; ++i)
            data[i] = lineStreamByte(i);
    } else if (kind == QLatin1String("noline")) {
        for (qsizetype i = 0; i < size; ++i)
            data[i] = char(' ' + 1 + random() % 94);
    } else {
        for (qsizetype i = 0; i < size; ++i)
            data[i] = char(random() & 0xFF);
    }
    return data;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The device: a child process that writes the payload to the master side as
// fast as the port takes it, so its CPU is not counted as the window's. Given
// a listening socket, it takes the window's connection and writes into that.
pid_t startWriter(int master, const QByteArray &payload, bool accept = false)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The writer goes with the benchmark, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (accept)
            master = ::accept(master, nullptr, nullptr);
        qsizetype done = 0;
        while (done < payload.size()) {
            const ssize_t n = ::write(master, payload.constData() + done,
                                      size_t(std::min<qsizetype>(64 * 1024, payload.size() - done)));
            if (n <= 0)
                _exit(1);
            done += n;
        }
        // Keep the master open until the window has read everything.
        pause();
        _exit(0);
    }
    return pid;
}

struct Options
{
    QString mode = QStringLiteral("linefeed");
    QString payload = QStringLiteral("lines");
    QString via = QStringLiteral("pty");
    qsizetype size = 16 * kMiB;
};

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mode"))
            o.mode = args[i + 1];
        else if (args[i] == QLatin1String("--via"))
            o.via = args[i + 1];
        else if (args[i] == QLatin1String("--payload"))
            o.payload = args[i + 1];
        else if (args[i] == QLatin1String("--mib"))
            o.size = args[i + 1].toLongLong() * kMiB;
        else if (args[i] == QLatin1String("--bytes"))
            o.size = args[i + 1].toLongLong();
    }
    if (o.mode == QLatin1String("binary"))
        o.payload = QStringLiteral("random");
    return o;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApp app(argc, argv);
    const Options options = parse(app.arguments());
    const bool binary = options.mode == QLatin1String("binary");
    if (app.device.master < 0)
        return 1;
    const int master = app.device.master;

    QString path = app.device.path;
    int listenFd = -1;
    Ser2netRun ser2net;
    if (options.via == QLatin1String("tcp")) {
        quint16 port = 0;
        listenFd = listenOnLoopback(port);
        if (listenFd < 0)
            return 1;
        path = QStringLiteral("socket://127.0.0.1:%1").arg(port);
    } else if (options.via == QLatin1String("ser2net")) {
        if (!ser2net.start(app.device.path))
            return 1;
        path = QStringLiteral("rfc2217://127.0.0.1:%1").arg(ser2net.rfc2217Port);
    }
    TTARVOLI_FRM window(com1On(path));
    if (!openInMode(window, binary))
        return 1;
    window.DATEN->clear();
    QCoreApplication::processEvents();

    const QByteArray payload = makePayload(options.payload, options.size);
    // What the data pane must end up holding, however the reads cut it.
    const QByteArray normalized = binary ? QByteArray() : linebreaks::normalize(payload);
    StreamMatch match([&](qint64 at, qint64 wanted) {
        return std::pair(normalized.constData() + at, std::min(wanted, normalized.size() - at));
    });
    const qint64 baseKiB = statusKiB("VmRSS:");
    const double cpuStart = cpuSeconds();
    Responsiveness responsiveness;
    QElapsedTimer clock;
    clock.start();
    const pid_t writer = listenFd >= 0 ? startWriter(listenFd, payload, true) : startWriter(master, payload);

    // Progress, in bytes of the pane (line-feed) or lines (binary).
    const qsizetype step = binary ? 100'000 : 4 * kMiB;
    const qsizetype goal = binary ? options.size : normalized.size();
    QList<double> crossings; // seconds at which each further step was reached
    qsizetype lines = 0;
    auto progress = [&] { return binary ? lines : window.DATEN->size(); };
    if (binary) {
        QObject::connect(window.DATEN, &LogPane::textInserted, &window,
                         [&](qsizetype, qsizetype) { ++lines; });
    }
    // A click on an output lamp every 250 ms while the stream runs, the way
    // a user's click reaches the window: how long until its handler ran.
    QElapsedTimer sinceClick;
    qint64 worstClickNs = 0;
    int clicks = 0;
    QTimer clicker;
    if (binary) {
        QObject::connect(window.outputLamp(0), &Lamp::released, &window, [&] {
            worstClickNs = std::max(worstClickNs, sinceClick.nsecsElapsed());
            ++clicks;
        });
        clicker.setInterval(250);
        QObject::connect(&clicker, &QTimer::timeout, &window, [&] {
            const QPointF at(8, 8);
            const QPointF global = window.outputLamp(0)->mapToGlobal(at);
            sinceClick.start();
            QCoreApplication::postEvent(window.outputLamp(0),
                                        new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(window.outputLamp(0),
                                        new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
        });
        clicker.start();
    }
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        const qsizetype now = progress();
        while ((crossings.size() + 1) * step <= now)
            crossings << clock.nsecsElapsed() / 1e9;
        if (!binary) {
            // Done once the whole stream is there, or something else is.
            match.follow(*window.DATEN);
            if (match.matched() >= goal || !match.inOrder())
                app.quit();
        } else if (now >= goal) {
            app.quit();
        }
    });
    watch.start();
    // Give up after a generous bound rather than hang.
    QTimer::singleShot(std::chrono::minutes(10), &app, [&] { app.quit(); });
    app.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpuStart;
    const qint64 peakKiB = statusKiB("VmHWM:");
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);

    const double mib = double(options.size) / kMiB;
    if (!binary) {
        const bool complete = match.inOrder() && match.matched() == goal;
        const double first = crossings.value(0);
        const int n = int(crossings.size());
        const double last = n >= 2 ? crossings.value(n - 1) - crossings.value(n - 2) : 0;
        const qint64 held = window.DATEN->size();
        std::printf(
            "%s via %-7s payload %-7s %4.0f MiB: %7.1f MiB/s  cpu %.3f s/MiB  rss peak %lld MiB (base %lld MiB, "
            "%.2f bytes/byte held)  first 4 MiB %.3f s  last 4 MiB %.3f s (x%.2f)  worst delay %.0f ms  "
            "every byte there: %s\n",
            qPrintable(QGuiApplication::platformName()), qPrintable(options.via), qPrintable(options.payload), mib, mib / seconds, cpu / mib,
            peakKiB / 1024, baseKiB / 1024, double(peakKiB - baseKiB) * 1024 / double(held), first, last,
            first > 0 ? last / first : 0, responsiveness.worstMs(), complete ? "yes" : "NO");
        if (options.via == QLatin1String("ser2net")) {
            // ser2net's tty is free again once the window lets it go.
            window.RS232_COM->ClosePort();
            QCoreApplication::processEvents();
            std::printf(
                "via ser2net alone, raw accepter to a plain reader: %.1f MiB/s\n",
                carriedAlone(ser2net.rawPort, payload.size(), [&] { return startWriter(master, payload); }));
        }
        return complete ? 0 : 3;
    }

    // One received line per byte, in order.
    QByteArray text = window.DATEN->text();
    bool complete = lines == options.size;
    if (!complete)
        std::fprintf(stderr, "%lld lines for %lld bytes\n", static_cast<long long>(lines),
                     static_cast<long long>(options.size));
    qsizetype at = 0;
    for (qsizetype i = 0; complete && i < payload.size(); ++i) {
        const QByteArray want = "Recieved Byte:\tDEC:" + QByteArray::number(uchar(payload[i]));
        if (text.mid(at, want.size()) != want) {
            std::fprintf(stderr, "byte %lld: expected '%s', pane has '%s'\n", static_cast<long long>(i),
                         want.constData(), text.mid(at, want.size()).constData());
            complete = false;
            break;
        }
        at = text.indexOf("\r\n", at) + 2;
    }
    const double first = crossings.value(0);
    const int n = int(crossings.size());
    const double last = n >= 2 ? crossings.value(n - 1) - crossings.value(n - 2) : 0;
    std::printf(
        "%s binary %lld bytes: %.0f bytes/s shown and logged  cpu %.3f s per 100000 bytes  "
        "first 100000 %.2f s  last 100000 %.2f s (x%.2f)  worst delay %.0f ms  worst click %.0f ms (%d clicks)  "
        "every byte there: %s\n",
        qPrintable(QGuiApplication::platformName()), static_cast<long long>(options.size), options.size / seconds,
        cpu / (options.size / 1e5), first, last, first > 0 ? last / first : 0, responsiveness.worstMs(),
        worstClickNs / 1e6, clicks, complete ? "yes" : "NO");
    return complete ? 0 : 3;
}
