// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
//
// The window against hostile servers on loopback, one case after another: for
// each, how long the main loop kept a timer waiting at worst while the server
// did its worst, and the memory after. A flood lasts --seconds (default 10);
// the long stream is --mib MiB (default 200) of text lines at full speed.
//
//   hostile_bench [--seconds N] [--mib N] [--case NAME]
#include "bench_support.h"
#include "bench_window.h"
#include "tests/net_peers.h"
#include "port/serial/comm_port.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace hostile;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

struct Options
{
    int seconds = 10;
    qint64 mib = 200;
    QString only;
};

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            o.seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--mib"))
            o.mib = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--case"))
            o.only = args[i + 1];
    }
    return o;
}

// Runs the event loop until `done` holds or the time is up; false on time-out.
bool runUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct Case
{
    const char *name;
    HostileServer::Opening opening;
    int attack; // -1 for none
    // What the case does once the window is there; returns what to print
    // after the figures.
    std::function<QString(TTARVOLI_FRM &, HostileServer &, const Options &)> run;
};

// Whether the pane's text ends with `tail`, without copying the rest: a copy
// of the whole pane would hold the loop this program measures.
bool endsWith(const LogPane &pane, const QByteArray &tail)
{
    return pane.size() >= tail.size() && pane.textRange(pane.size() - tail.size(), tail.size()) == tail;
}

QString lastProtocolLine(const TTARVOLI_FRM &w)
{
    QByteArray text = w.PROTOKOLL->text();
    if (text.endsWith("\r\n"))
        text.chop(2);
    return QString::fromLatin1(text.mid(text.lastIndexOf("\r\n") + 2));
}

// A flood that goes on until told to stop; then whether the window is
// still open and the data came through.
QString flood(TTARVOLI_FRM &w, HostileServer &server, const Options &options)
{
    w.COMOPEN_CMD->click();
    server.go();
    runUntil([&] { return !w.RS232_COM->IsOpen() || server.attackDone(); }, options.seconds * 1000);
    server.stop();
    runUntil([&] { return server.attackDone(); }, 20000);
    const bool open = w.RS232_COM->IsOpen();
    if (open)
        runUntil([&] { return endsWith(*w.DATEN, "after"); }, 20000);
    return QStringLiteral("%1, %2 MiB sent, pane %3 bytes, last line '%4'")
        .arg(open ? QStringLiteral("still open") : QStringLiteral("dropped"))
        .arg(double(server.rawSent()) / kMiB, 0, 'f', 1)
        .arg(w.DATEN->size())
        .arg(lastProtocolLine(w));
}

QString opening(TTARVOLI_FRM &w, HostileServer &, const Options &)
{
    w.COMOPEN_CMD->click();
    return QStringLiteral("last line '%1'").arg(lastProtocolLine(w));
}

QString resetDuringSetting(TTARVOLI_FRM &w, HostileServer &server, const Options &)
{
    server.resetOnRate(4800);
    w.COMOPEN_CMD->click();
    try {
        w.RS232_COM->setUserBaudrate(4800);
    } catch (const std::exception &e) {
        runUntil([&] { return !w.RS232_COM->IsOpen(); }, 5000);
        server.resetOnRate(0);
        w.RS232_COM->setUserBaudrate(9600);
        return QStringLiteral("refused: %1; last line '%2'").arg(QString::fromUtf8(e.what()), lastProtocolLine(w));
    }
    return QStringLiteral("the setting was taken");
}

QString longStream(TTARVOLI_FRM &w, HostileServer &server, const Options &options)
{
    const qint64 size = options.mib * kMiB;
    // Text lines reach the pane unchanged, so it must hold the stream itself.
    QByteArray piece;
    StreamMatch match([&piece](qint64 at, qint64 wanted) {
        piece.resize(static_cast<qsizetype>(wanted));
        for (qsizetype i = 0; i < piece.size(); ++i)
            piece[i] = lineStreamByte(at + i);
        return std::pair<const char *, qint64>(piece.constData(), piece.size());
    });
    QElapsedTimer clock;
    clock.start();
    w.COMOPEN_CMD->click();
    server.go();
    runUntil([&] { return w.DATEN->size() >= size || !w.RS232_COM->IsOpen(); }, 600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Checked once it is all there: looking while the pane grows would take
    // the window's time. A piece at a time, so that the check does not hold
    // the loop whose answers are measured.
    while (match.inOrder() && match.matched() < size) {
        const qint64 before = match.matched();
        match.follow(*w.DATEN, 4 * kMiB);
        if (match.matched() == before)
            break;
        QCoreApplication::processEvents();
    }
    return QStringLiteral("%1 MiB in %2 s (%3 MiB/s), every byte there: %4")
        .arg(options.mib)
        .arg(seconds, 0, 'f', 1)
        .arg(double(options.mib) / seconds, 0, 'f', 1)
        .arg(match.inOrder() && match.matched() == size ? QStringLiteral("yes") : QStringLiteral("NO"));
}

char lineByte(qint64 at)
{
    return lineStreamByte(at);
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApp app(argc, argv);
    const Options options = parse(app.arguments());
    using Opening = HostileServer::Opening;
    const QList<Case> cases{
        {"endless subnegotiation", Opening::Normal, EndlessSubnegotiation, flood},
        {"IAC IAC flood", Opening::Normal, IacFlood, flood},
        {"WILL/DO storm, same requests", Opening::Normal, SameRequests, flood},
        {"DO/DONT storm, switching", Opening::Normal, Renegotiation, flood},
        {"NOP flood", Opening::Normal, NopFlood, flood},
        {"absurd notifications", Opening::Normal, Notifications, flood},
        {"accept, never speak", Opening::Silent, -1, opening},
        {"close at once", Opening::CloseAtOnce, -1, opening},
        {"one byte a second", Opening::Trickle, -1, opening},
        {"reset during a setting", Opening::Normal, -1, resetDuringSetting},
        {"long stream at full speed", Opening::Normal, FullSpeed, longStream},
    };
    int failures = 0;
    for (const Case &c : cases) {
        if (!options.only.isEmpty() && options.only != QLatin1String(c.name))
            continue;
        Tally tally;
        HostileServer server(c.opening, c.attack < 0 ? HostileServer::Attack()
                                                     : attack(static_cast<Attack>(c.attack), tally,
                                                              options.mib * kMiB, lineByte));
        QString result;
        double worst = 0;
        qint64 rssKiB = 0;
        {
            TTARVOLI_FRM window(com1On(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port())));
            window.show();
            QCoreApplication::processEvents();
            Responsiveness responsiveness;
            result = c.run(window, server, options);
            worst = responsiveness.worstMs();
            rssKiB = statusKiB("VmRSS:");
            // Open works again afterwards.
            if (window.RS232_COM->IsOpen())
                window.COMOPEN_CMD->click();
            window.COMOPEN_CMD->click();
            const bool reopened = window.RS232_COM->IsOpen();
            if (!reopened)
                ++failures;
            result += reopened ? QStringLiteral("; opens again") : QStringLiteral("; does NOT open again");
        }
        std::printf("%-30s longest answer %6.1f ms  rss after %4lld MiB  %s\n", c.name, worst, rssKiB / 1024,
                    qPrintable(result));
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 3;
}
