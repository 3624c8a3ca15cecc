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
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct PtyPair
{
    int master = -1;
    QString path;
    PtyPair()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            std::abort();
        ::close(slave);
        termios raw;
        ::tcgetattr(master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
        path = QString::fromLocal8Bit(name);
    }
    ~PtyPair() { ::close(master); }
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

double rawSend(const QString &device, int rate, qint64 size, qint64 *worst, const std::function<void()> &drain)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("raw.bin");
    writeRandom(file, size);
    DeviceMap map;
    map.setPath(1, device);
    CommPort port(map);
    port.setUserBaudrate(rate);
    port.handlers.charsReceived = [&port](int) { port.ReadAllText(); };
    port.OpenPort();
    FileSend send(port, file, FileSendOptions{});
    bool finished = false;
    QObject::connect(&send, &FileSend::finished, [&finished](bool) { finished = true; });
    LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    send.start();
    if (drain)
        drain();
    waitFor([&] { return finished; }, 600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    *worst = watch.worst;
    return double(size) / seconds;
}

// Seconds for one ZMODEM run: rz on the master side, and on the slave side
// either sz straight or Tarvoli carrying sz.
double zmodemRun(bool throughTarvoli, const QString &file, const QByteArray &want, qint64 *worst, bool *exact)
{
    PtyPair pty;
    QTemporaryDir theirs;
    QProcess rz;
    const int master = pty.master;
    rz.setWorkingDirectory(theirs.path());
    rz.setStandardInputFile(QProcess::nullDevice());
    rz.setStandardOutputFile(QProcess::nullDevice());
    rz.setChildProcessModifier([master] {
        ::dup2(master, 0);
        ::dup2(master, 1);
    });
    QElapsedTimer clock;
    clock.start();
    rz.start(QStandardPaths::findExecutable("rz"), {"-b"});
    LoopWatch watch;
    if (throughTarvoli) {
        DeviceMap map;
        map.setPath(1, pty.path);
        CommPort port(map);
        port.setUserBaudrate(115200);
        port.OpenPort();
        ProtocolTransfer transfer(port, ProtocolTransfer::Direction::Send, ProtocolTransfer::Protocol::ZModem);
        transfer.setFiles({file});
        bool finished = false;
        QObject::connect(&transfer, &ProtocolTransfer::finished, [&finished](auto) { finished = true; });
        transfer.start();
        waitFor([&] { return finished; }, 600000);
    } else {
        QProcess sz;
        const QString slave = pty.path;
        sz.setStandardInputFile(slave);
        sz.setStandardOutputFile(slave, QIODevice::Append);
        sz.setChildProcessModifier([] {
            termios raw;
            ::tcgetattr(0, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(0, TCSANOW, &raw);
        });
        sz.start(QStandardPaths::findExecutable("sz"), {"-b", "--", file});
        waitFor([&] { return sz.state() == QProcess::NotRunning; }, 600000);
    }
    waitFor([&] { return rz.state() == QProcess::NotRunning; }, 60000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    *worst = watch.worst;
    *exact = digest(theirs.filePath(QFileInfo(file).fileName())) == want;
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 zmodemMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 64;

    qint64 worst = 0;
    const double loopRate = rawSend(QStringLiteral("loop://"), 115200, 32 * 1024, &worst, {});
    std::printf("raw send, loop:// at 115200: %.0f bytes/s = %.3f of 11520 (target >= 0.95); loop deaf at most %lld ms "
                "(target <= 50)\n",
                loopRate, loopRate / 11520.0, static_cast<long long>(worst));

    {
        PtyPair pty;
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            std::vector<char> buffer(1 << 16);
            while (!stop) {
                if (::read(pty.master, buffer.data(), buffer.size()) <= 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
        const double ptyRate = rawSend(pty.path, 115200, 256ll << 20, &worst, {});
        stop = true;
        reader.join();
        std::printf("raw send, pseudo-terminal: %.1f MiB/s (target >= 20); loop deaf at most %lld ms (target <= 50)\n",
                    ptyRate / (1 << 20), static_cast<long long>(worst));
    }

    QTemporaryDir dir;
    const QString file = dir.filePath("zmodem.bin");
    writeRandom(file, zmodemMiB << 20);
    const QByteArray want = digest(file);
    std::vector<double> straight, carried;
    qint64 worstCarried = 0;
    bool allExact = true;
    for (int run = 0; run < 5; ++run) {
        bool exact = false;
        straight.push_back(zmodemRun(false, file, want, &worst, &exact));
        allExact &= exact;
        carried.push_back(zmodemRun(true, file, want, &worst, &exact));
        worstCarried = std::max(worstCarried, worst);
        allExact &= exact;
    }
    std::sort(straight.begin(), straight.end());
    std::sort(carried.begin(), carried.end());
    const double ratio = straight[2] / carried[2];
    std::printf("ZMODEM %lld MiB over a pseudo-terminal: sz to rz %.2f s, through Tarvoli %.2f s (medians of 5): "
                "%.2f of straight (target >= 0.8); files byte-exact: %s; loop deaf at most %lld ms (target <= 50)\n",
                static_cast<long long>(zmodemMiB), straight[2], carried[2], ratio, allExact ? "yes" : "NO",
                static_cast<long long>(worstCarried));
    return 0;
}
