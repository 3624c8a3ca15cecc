// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers

// Files both ways: a raw send over the loop-back plug at 115200 and over a
// pseudo-terminal at full speed, and ZMODEM through Tarvoli against sz
// straight to rz over the same kind of pair. Prints each figure beside its
// target, and how long the event loop went unanswered meanwhile.
#include "port/serial/comm_port.h"
#include "port/serial/file_send.h"
#include "port/serial/protocol_transfer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The slave stays open as long as the pair: until some program has it open,
// reading the master fails with EIO, and an rz started there first would
// take that for the line's end and give up.
struct PtyPair
{
    int master = -1;
    int slave = -1;
    QString path;
    PtyPair()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            std::abort();
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios raw;
        ::tcgetattr(master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
        path = QString::fromLocal8Bit(name);
    }
    ~PtyPair()
    {
        ::close(slave);
        ::close(master);
    }
};

// Largest gap between two ticks of a 5 ms timer: how long the loop went deaf.
struct LoopWatch
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 worst = 0;
    LoopWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            worst = std::max(worst, clock.restart());
        });
        clock.start();
        timer.start();
    }
};

void writeRandom(const QString &path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QRandomGenerator random(42);
    QByteArray piece(1 << 20, '\0');
    for (qint64 done = 0; done < size; done += piece.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
        file.write(piece.left(std::min<qint64>(piece.size(), size - done)));
    }
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Bytes per second from the start of the send until `arrived` has seen the
// file's last byte at the far end: the port's queue emptying is not the
// moment, since the device (the loop-back plug above all) still holds bytes
// it has taken but not yet put on the line.
double rawSend(const QString &device, int rate, qint64 size, qint64 *worst,
               const std::function<qint64(CommPort &port)> &arrived)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("raw.bin");
    writeRandom(file, size);
    DeviceMap map;
    map.setPath(1, device);
    CommPort port(map);
    port.setUserBaudrate(rate);
    qint64 echoed = 0;
    port.handlers.charsReceived = [&port, &echoed](int) { echoed += port.ReadAllText().size(); };
    port.OpenPort();
    FileSend send(port, file, FileSendOptions{});
    LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    send.start();
    waitFor([&] { return arrived ? arrived(port) >= size : echoed >= size; }, 600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    *worst = watch.worst;
    return double(size) / seconds;
}

struct Programs
{
    const char *send;
    const char *receive;
    ProtocolTransfer::Protocol protocol;
    QStringList sendOptions;
};

// Seconds for one run: the receiving program on the master side, and on the
// slave side either the sending program straight or Tarvoli carrying it.
double protocolRun(const Programs &programs, bool throughTarvoli, const QString &file, const QByteArray &want,
                   qint64 *worst, bool *exact)
{
    PtyPair pty;
    QTemporaryDir theirs;
    QProcess receiver;
    const int master = pty.master;
    receiver.setWorkingDirectory(theirs.path());
    receiver.setStandardInputFile(QProcess::nullDevice());
    receiver.setStandardOutputFile(QProcess::nullDevice());
    receiver.setChildProcessModifier([master] {
        ::dup2(master, 0);
        ::dup2(master, 1);
    });
    QElapsedTimer clock;
    clock.start();
    receiver.start(QStandardPaths::findExecutable(programs.receive), {"-b"});
    LoopWatch watch;
    if (throughTarvoli) {
        DeviceMap map;
        map.setPath(1, pty.path);
        CommPort port(map);
        port.setUserBaudrate(115200);
        port.OpenPort();
        ProtocolTransfer transfer(port, ProtocolTransfer::Direction::Send, programs.protocol);
        transfer.setFiles({file});
        bool finished = false;
        QObject::connect(&transfer, &ProtocolTransfer::finished, [&finished](auto) { finished = true; });
        transfer.start();
        waitFor([&] { return finished; }, 600000);
    } else {
        QProcess sender;
        const QString slave = pty.path;
        sender.setStandardInputFile(slave);
        sender.setStandardOutputFile(slave, QIODevice::Append);
        sender.start(QStandardPaths::findExecutable(programs.send), programs.sendOptions + QStringList{"--", file});
        waitFor([&] { return sender.state() == QProcess::NotRunning; }, 600000);
    }
    waitFor([&] { return receiver.state() == QProcess::NotRunning; }, 60000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    *worst = watch.worst;
    *exact = digest(theirs.filePath(QFileInfo(file).fileName())) == want;
    return seconds;
}

struct Comparison
{
    double straight = 0;
    double carried = 0;
    bool exact = true;
    qint64 worst = 0;
};

// Medians of alternating runs, so that a change in the machine's load falls
// on both sides alike.
Comparison compare(const Programs &programs, qint64 size, int runs)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("transfer.bin");
    writeRandom(file, size);
    const QByteArray want = digest(file);
    std::vector<double> straight, carried;
    Comparison result;
    for (int run = 0; run < runs; ++run) {
        bool exact = false;
        qint64 worst = 0;
        straight.push_back(protocolRun(programs, false, file, want, &worst, &exact));
        result.exact &= exact;
        carried.push_back(protocolRun(programs, true, file, want, &worst, &exact));
        result.worst = std::max(result.worst, worst);
        result.exact &= exact;
    }
    std::sort(straight.begin(), straight.end());
    std::sort(carried.begin(), carried.end());
    result.straight = straight[straight.size() / 2];
    result.carried = carried[carried.size() / 2];
    return result;
}

double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 zmodemMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 64;

    qint64 worst = 0;
    const double loopRate = rawSend(QStringLiteral("loop://"), 115200, 32 * 1024, &worst, {});
    std::printf("raw send, loop:// at 115200: %.0f bytes/s = %.3f of 11520 (target >= 0.95); loop deaf at most %lld ms "
                "(target <= 50); load %.2f\n",
                loopRate, loopRate / 11520.0, static_cast<long long>(worst), loadAverage());
    std::fflush(stdout);

    {
        PtyPair pty;
        std::atomic<bool> stop{false};
        std::atomic<qint64> arrived{0};
        std::thread reader([&] {
            std::vector<char> buffer(1 << 16);
            while (!stop) {
                const ssize_t n = ::read(pty.master, buffer.data(), buffer.size());
                if (n > 0)
                    arrived += n;
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
        const double ptyRate =
            rawSend(pty.path, 115200, 256ll << 20, &worst, [&arrived](CommPort &) { return arrived.load(); });
        stop = true;
        reader.join();
        std::printf("raw send, pseudo-terminal: %.1f MiB/s (target >= 20); loop deaf at most %lld ms (target <= 50); "
                    "load %.2f\n",
                    ptyRate / (1 << 20), static_cast<long long>(worst), loadAverage());
        std::fflush(stdout);
    }

    const Comparison zmodem = compare({"sz", "rz", ProtocolTransfer::Protocol::ZModem, {"-b"}}, zmodemMiB << 20, 5);
    std::printf("ZMODEM %lld MiB over a pseudo-terminal: sz to rz %.2f s, through Tarvoli %.2f s (medians of 5): "
                "%.2f of straight (target >= 0.8); files byte-exact: %s; loop deaf at most %lld ms (target <= 50); "
                "load %.2f\n",
                static_cast<long long>(zmodemMiB), zmodem.straight, zmodem.carried, zmodem.straight / zmodem.carried,
                zmodem.exact ? "yes" : "NO", static_cast<long long>(zmodem.worst), loadAverage());
    return zmodem.exact ? 0 : 1;
}
