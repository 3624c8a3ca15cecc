// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Streams data into the real window, on a pseudo-terminal this program holds,
// and prints what the window made of it: throughput, CPU, memory, delays, and
// whether every byte arrived. One payload per run, so each run's memory peak
// is its own.
//
//   tarvoli_bench --mode linefeed --payload lines|noline|random --mib N
//   tarvoli_bench --mode binary --bytes N
//   --view text|hex: the data pane's view while the stream comes in.
//   --via pty|tcp|ser2net: the stream straight from the pseudo-terminal, from
//   a raw TCP sender on loopback (socket://), or through ser2net in front of
//   the pseudo-terminal (rfc2217://), followed by what ser2net carries alone.
//   --cat: the same payload read by cat from a pseudo-terminal of its own,
//   the limit the window is measured against.
//   --copy: then Ctrl+A, Ctrl+C in the data pane, Clear, and a paste by
//   another program (xclip -o, on X) or by the window itself (offscreen).
// Each run ends with a RESULT line of key=value fields for bench/run.sh.
#include "bench_support.h"
#include "bench_window.h"
#include "common/line_breaks.h"
#include "measure.h"
#include "net_source.h"
#include "common/charset.h"
#include "port/serial/comm_port.h"
#include "ui/lamp.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryFile>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <poll.h>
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

// The device as a program of its own (this one, with --writer): it makes the
// payload itself, waits for a byte on its standard input, then writes.
int runWriter(int fd, const QString &kind, qsizetype size, bool accept)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const QByteArray payload = makePayload(kind, size);
    char go;
    if (::read(0, &go, 1) != 1)
        return 1;
    if (accept)
        fd = ::accept(fd, nullptr, nullptr);
    qsizetype done = 0;
    while (done < payload.size()) {
        const ssize_t n =
            ::write(fd, payload.constData() + done, size_t(std::min<qsizetype>(64 * 1024, payload.size() - done)));
        if (n <= 0)
            return 1;
        done += n;
    }
    // Keep the device open until the reader has taken everything.
    pause();
    return 0;
}

// A writer started and waiting; start() lets it write.
struct Writer
{
    pid_t pid = -1;
    int go = -1;

    Writer(int fd, const QString &kind, qsizetype size, bool accept = false)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        // The device is handed down by its number.
        ::fcntl(fd, F_SETFD, 0);
        QStringList args{QStringLiteral("--writer"), QString::number(fd), QStringLiteral("--payload"), kind,
                         QStringLiteral("--bytes"), QString::number(size)};
        if (accept)
            args << QStringLiteral("--accept") << QStringLiteral("1");
        pid = spawnProgram(QCoreApplication::applicationFilePath(), args, pipeFds[0]);
        // Nobody else may hold it, or its other side would never hang up.
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::close(pipeFds[0]);
        go = pipeFds[1];
    }
    ~Writer() { stop(); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    bool start() const { return go >= 0 && ::write(go, "g", 1) == 1; }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (go >= 0)
            ::close(go);
        go = -1;
    }
};

struct Options
{
    QString mode = QStringLiteral("linefeed");
    QString payload = QStringLiteral("lines");
    QString via = QStringLiteral("pty");
    QString view = QStringLiteral("text");
    qsizetype size = 16 * kMiB;
    int writerFd = -1;
    bool accept = false;
    bool cat = false;
    bool copy = false;
};

QByteArray load()
{
    return loadAverage().replace(' ', '/');
}

void printResult(const char *kind, const Options &o, double rate, const QByteArray &rest)
{
    const QString platform = QGuiApplication::instance() ? QGuiApplication::platformName() : QString();
    std::printf("RESULT kind=%s platform=%s via=%s payload=%s mib=%lld rate=%.2f %s load=%s\n", kind,
                qPrintable(platform.isEmpty() ? QStringLiteral("none") : platform), qPrintable(o.via),
                qPrintable(o.payload), static_cast<long long>(o.size / kMiB), rate, rest.constData(),
                load().constData());
    std::fflush(stdout);
}

// cat on a pseudo-terminal of its own, its output counted through a pipe:
// how fast the kernel hands the stream over to a plain reader, and what that
// reader spends on it.
int runCat(const Options &o)
{
    const FarEnd far = openFarEnd();
    if (far.master < 0)
        return 1;
    const QByteArray payload = makePayload(o.payload, o.size);
    Writer writer(far.master, o.payload, o.size);
    int out[2];
    if (writer.pid < 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return 1;
    QTemporaryDir dir;
    const QString counts = dir.filePath(QStringLiteral("counts"));
    const bool perf = havePerf();
    const pid_t cat = perf ? spawnProgram(QStringLiteral("perf"),
                                          {QStringLiteral("stat"), QStringLiteral("-x,"), QStringLiteral("-o"), counts,
                                           QStringLiteral("-e"), QString::fromLatin1(perfEvents()),
                                           QStringLiteral("--"), QStringLiteral("cat"), far.path},
                                          -1, out[1], true)
                           : spawnProgram(QStringLiteral("cat"), {far.path}, -1, out[1], true);
    ::close(out[1]);
    if (cat < 0)
        return 1;
    // A pseudo-terminal whose other side nobody holds reports a hang-up; cat
    // has it open once that is gone.
    for (int i = 0; i < 5000; ++i) {
        pollfd p{far.master, POLLOUT, 0};
        if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP))
            break;
        ::usleep(1000);
    }
    QElapsedTimer clock;
    clock.start();
    writer.start();
    QByteArray got(1 << 20, Qt::Uninitialized);
    qsizetype done = 0;
    bool same = true;
    while (done < payload.size()) {
        const ssize_t n = ::read(out[0], got.data(), size_t(got.size()));
        if (n <= 0)
            break;
        same = same && n <= payload.size() - done &&
               std::memcmp(got.constData(), payload.constData() + done, size_t(n)) == 0;
        done += n;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Gone with the master side: cat reads the hang-up and ends.
    writer.stop();
    ::close(far.master);
    rusage usage{};
    int status = 0;
    wait4(cat, &status, 0, &usage);
    ::close(out[0]);
    const Counts c = perf ? readPerf(counts) : Counts{};
    const double cpu = c.valid ? c.cpuMs / 1000
                               : usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double faults = c.valid ? c.faults : double(usage.ru_minflt);
    const double mib = double(o.size) / kMiB;
    const bool complete = same && done == payload.size();
    std::printf("cat on a pty     payload %-7s %4.0f MiB: %7.1f MiB/s  %s  every byte there: %s  load %s\n",
                qPrintable(o.payload), mib, mib / seconds, describePerMiB(c, mib, cpu, faults).constData(),
                complete ? "yes" : "NO", loadAverage().constData());
    printResult("cat", o, mib / seconds,
                fieldsPerMiB(c, mib, cpu, faults) + " complete=" + (complete ? "yes" : "no"));
    return complete ? 0 : 3;
}

// Runs the event loop for a while, so that the worst delay covers what the
// window still does after an action.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void pressWithControl(QWidget *target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &release);
}

// Ctrl+A, Ctrl+C with the whole stream in the data pane, then Clear, then a
// paste by another program where there is an X server, else by the window.
void measureCopy(TTARVOLI_FRM &window, Responsiveness &responsiveness, const QByteArray &normalized,
                 const QString &payload)
{
    runFor(300);
    const qint64 beforeKiB = statusKiB("VmRSS:");
    responsiveness.takeWorstMs();
    QElapsedTimer t;
    t.start();
    pressWithControl(window.DATEN, Qt::Key_A);
    pressWithControl(window.DATEN, Qt::Key_C);
    const double copyMs = t.nsecsElapsed() / 1e6;
    runFor(300);
    const double afterCopy = std::max(copyMs, responsiveness.takeWorstMs());
    const qint64 afterKiB = statusKiB("VmRSS:");
    window.DATEN->clear();
    QCoreApplication::processEvents();

    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    const bool onX = QGuiApplication::platformName() == QLatin1String("xcb") && !xclip.isEmpty();
    double pasteMs = 0, pasteWorst = 0;
    QByteArray pasted;
    if (onX) {
        QTemporaryFile file;
        file.open();
        QProcess paste;
        paste.setStandardOutputFile(file.fileName());
        QEventLoop loop;
        QObject::connect(&paste, &QProcess::finished, &loop, &QEventLoop::quit);
        responsiveness.takeWorstMs();
        t.restart();
        paste.start(xclip, {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
        loop.exec();
        pasteMs = t.nsecsElapsed() / 1e6;
        runFor(100);
        pasteWorst = responsiveness.takeWorstMs();
        QFile result(file.fileName());
        if (result.open(QIODevice::ReadOnly))
            pasted = result.readAll();
    } else {
        // The window pastes itself: the whole text is built while it waits.
        responsiveness.takeWorstMs();
        t.restart();
        const QString text = QGuiApplication::clipboard()->text();
        pasteMs = pasteWorst = t.nsecsElapsed() / 1e6;
        pasted = text.toUtf8();
    }
    const bool same = pasted == charset::toCopyText(normalized).toUtf8();
    const char *how = onX ? "xclip -o" : "the window's own paste";
    std::printf("  copy of %.0f MiB: Ctrl+A Ctrl+C %.1f ms, worst delay around it %.0f ms, rss %+.1f MiB after copy; "
                "after Clear, %s: %.0f ms, worst delay %.0f ms, every byte there: %s\n",
                normalized.size() / double(kMiB), copyMs, afterCopy, (afterKiB - beforeKiB) / 1024.0, how, pasteMs,
                pasteWorst, same ? "yes" : "NO");
    std::printf("RESULT kind=copy platform=%s payload=%s mib=%lld copy_ms=%.2f copy_worst_ms=%.1f rss_delta_mib=%.2f "
                "paste=%s paste_ms=%.0f paste_worst_ms=%.1f complete=%s load=%s\n",
                qPrintable(QGuiApplication::platformName()), qPrintable(payload),
                static_cast<long long>(normalized.size() / kMiB), copyMs,
                afterCopy, (afterKiB - beforeKiB) / 1024.0, onX ? "xclip" : "inprocess", pasteMs, pasteWorst,
                same ? "yes" : "no", load().constData());
}


Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString value = args.value(i + 1);
        if (args[i] == QLatin1String("--cat")) {
            o.cat = true;
            continue;
        }
        if (args[i] == QLatin1String("--copy")) {
            o.copy = true;
            continue;
        }
        if (args[i] == QLatin1String("--mode"))
            o.mode = value;
        else if (args[i] == QLatin1String("--via"))
            o.via = value;
        else if (args[i] == QLatin1String("--view"))
            o.view = value;
        else if (args[i] == QLatin1String("--payload"))
            o.payload = value;
        else if (args[i] == QLatin1String("--mib"))
            o.size = value.toLongLong() * kMiB;
        else if (args[i] == QLatin1String("--bytes"))
            o.size = value.toLongLong();
        else if (args[i] == QLatin1String("--writer"))
            o.writerFd = value.toInt();
        else if (args[i] == QLatin1String("--accept"))
            o.accept = value == QLatin1String("1");
        ++i;
    }
    if (o.mode == QLatin1String("binary"))
        o.payload = QStringLiteral("random");
    return o;
}

} // namespace

int main(int argc, char *argv[])
{
    {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        const Options early = parse(args);
        if (early.writerFd >= 0)
            return runWriter(early.writerFd, early.payload, early.size, early.accept);
        if (early.cat) {
            QCoreApplication core(argc, argv);
            return runCat(early);
        }
    }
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
    if (options.view == QLatin1String("hex"))
        window.DATEN->setView(LogPane::View::Hex);
    QCoreApplication::processEvents();

    // The device gets ready meanwhile, in a process of its own.
    Writer writer(listenFd >= 0 ? listenFd : master, options.payload, options.size, listenFd >= 0);
    if (writer.pid < 0)
        return 1;
    const QByteArray payload = makePayload(options.payload, options.size);
    // What the data pane must end up holding, however the reads cut it.
    const QByteArray normalized = binary ? QByteArray() : linebreaks::normalize(payload);
    StreamMatch match([&](qint64 at, qint64 wanted) {
        return std::pair(normalized.constData() + at, std::min(wanted, normalized.size() - at));
    });
    PerfAttach perf(getpid());
    perf.start();
    const qint64 baseKiB = statusKiB("VmRSS:");
    const double cpuStart = cpuSeconds();
    const long faultsStart = minorFaults();
    Responsiveness responsiveness;
    QElapsedTimer clock;
    clock.start();
    writer.start();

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
    const double faults = double(minorFaults() - faultsStart);
    const Counts counts = perf.finish();
    const qint64 peakKiB = statusKiB("VmHWM:");
    writer.stop();

    const double mib = double(options.size) / kMiB;
    if (!binary) {
        // The hex view holds the bytes as sent, besides the text.
        const bool complete = match.inOrder() && match.matched() == goal && window.DATEN->receivedBytes() == payload;
        const double first = crossings.value(0);
        const int n = int(crossings.size());
        const double last = n >= 2 ? crossings.value(n - 1) - crossings.value(n - 2) : 0;
        const qint64 held = window.DATEN->size();
        std::printf(
            "%s %s view via %-7s payload %-7s %4.0f MiB: %7.1f MiB/s  cpu %.3f s/MiB  rss peak %lld MiB (base %lld MiB, "
            "%.2f bytes/byte held)  first 4 MiB %.3f s  last 4 MiB %.3f s (x%.2f)  worst delay %.0f ms  "
            "every byte there: %s\n",
            qPrintable(QGuiApplication::platformName()), qPrintable(options.view), qPrintable(options.via), qPrintable(options.payload), mib, mib / seconds, cpu / mib,
            peakKiB / 1024, baseKiB / 1024, double(peakKiB - baseKiB) * 1024 / double(held), first, last,
            first > 0 ? last / first : 0, responsiveness.worstMs(), complete ? "yes" : "NO");
        std::printf("    %s  load %s\n", describePerMiB(counts, mib, cpu, faults).constData(), loadAverage().constData());
        printResult("window", options, mib / seconds,
                    fieldsPerMiB(counts, mib, cpu, faults) + " worst_ms=" +
                        QByteArray::number(responsiveness.worstMs(), 'f', 1) + " bytes_per_byte=" +
                        QByteArray::number(double(peakKiB - baseKiB) * 1024 / double(held), 'f', 2) +
                        " complete=" + (complete ? "yes" : "no"));
        if (complete && options.copy)
            measureCopy(window, responsiveness, normalized, options.payload);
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
