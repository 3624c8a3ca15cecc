// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Faults seen through the whole window: the device going away at any moment,
// ports that cannot be had, the port closed under a chunk that is being shown,
// and the same error coming again and again while its box is open. Each test
// ends with the window responsive, the port state right and nothing left
// spinning.
#include "port/serial/comm_port.h"
#include "port/serial/port_error.h"
#include "cpu_time.h"
#include "pty.h"
#include "ui/labeled_edit.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kMemoFull = QStringLiteral("Text exceeds memo capacity.");

// A loopback port that nobody listens on: bound a moment ago, free now.
quint16 unusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}
// Seeds the chunks of random bytes, so that every run sends the same ones.
const quint32 kSeed = 4711;

// The window with COM1 on a pseudo-terminal and the other ports on no device;
// errors and beeps are recorded from before the start-up probe on.
struct OnePort
{
    ErrorRecorder errors;
    BeepCounter beeps;
    Pty com1;
    TTARVOLI_FRM w{mapPorts({com1.path()})};

    // The protocol, less the news of the pseudo-terminal's node: it goes away
    // once its master is closed, and another program's new pseudo-terminal
    // may take its number at once; either comes whenever the system tells.
    QByteArrayList protocol() const
    {
        QByteArrayList lines = paneLines(w.PROTOKOLL);
        lines.removeIf([this](const QByteArray &line) { return line.startsWith(nodeNews()); });
        return lines;
    }
    QByteArray nodeNews() const { return "COM 1: " + com1.path().toLocal8Bit() + ' '; }
    QByteArray goneLine() const { return nodeNews() + "gone"; }
    // The news of the node going has come, and the look at the devices it
    // brings (who holds what, read from /proc, which costs more the more
    // processes the machine runs) is over.
    bool nodeGone() const
    {
        return QTest::qWaitFor([this] { return paneLines(w.PROTOKOLL).contains(goneLine()); });
    }
};

// CPU the process used over a quiet interval of the event loop: after a fault
// nothing may keep polling a dead device or re-raising an error.
double cpuWhileQuiet()
{
    const double before = cpuSeconds();
    QTest::qWait(300);
    return cpuSeconds() - before;
}

QByteArray textLines(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    return text;
}

// Fills what the kernel holds for the far end, which reads nothing, and then
// the port's own queue to the last byte, without ever waiting for room.
bool fillOutput(CommPort &port)
{
    const QByteArray chunk(1024, 'q');
    for (int i = 0; i < 4096 && port.outputQueued() == 0; ++i) {
        if (!port.WriteText(chunk))
            return false;
    }
    // The kernel goes on taking bytes for a moment after it first refused
    // some; the queue is topped up until none leave it between two looks.
    return QTest::qWaitFor([&port] {
        const bool stillFull = port.outputQueued() == CommPort::kOutputQueue;
        port.WriteText(QByteArray(int(CommPort::kOutputQueue - port.outputQueued()), 'r'));
        return stillFull;
    });
}

const QByteArrayList kSendOnClosedPort{"Writing 2 characters", "Error: Cannt write",
                                       "!!! Warning: COM not open !!!"};

void sendHi(TTARVOLI_FRM &w)
{
    w.ASCII_SEND_LBE->setText(QStringLiteral("hi"));
    w.SEND_CMD->click();
}

QList<QMessageBox *> boxesShowing(const QString &text)
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->text() == text)
            boxes << box;
    }
    return boxes;
}

} // namespace

class tst_Faults : public QObject
{
    Q_OBJECT
private slots:
    void vanishWhileIdle();
    void vanishWithSendQueued();
    void vanishWhileSendWaitsForRoom();
    void vanishInTheMiddleOfAChunk_data();
    void vanishInTheMiddleOfAChunk();
    void closeDuringTheByteDisplay_data();
    void closeDuringTheByteDisplay();
    void portThatCannotBeHad_data();
    void portThatCannotBeHad();
    void deviceWithoutPermission_data();
    void deviceWithoutPermission();
    void repeatedErrorShowsOneBox();
    void noBoxAfterItsWindowClosed();
};

void tst_Faults::vanishWhileIdle()
{
    OnePort f;
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    const qsizetype before = f.protocol().size();

    f.com1.closeMaster();
    QTRY_VERIFY(!f.w.RS232_COM->IsOpen());
    QCOMPARE(f.protocol().mid(before), QByteArrayList{"Port closed"});
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Closed"));
    // Its node goes as well, and the COM with it.
    QTRY_COMPARE(paneLines(f.w.PROTOKOLL).mid(before), (QByteArrayList{"Port closed", f.goneLine()}));
    QVERIFY(!f.w.COM1_RAD->isEnabled());
    const double cpu = cpuWhileQuiet();
    QVERIFY2(cpu < 0.1, qPrintable(QStringLiteral("%1 s of CPU after the hang-up").arg(cpu)));
    QCOMPARE(f.protocol().mid(before), QByteArrayList{"Port closed"});
    QCOMPARE(f.errors.messages, QStringList());
    QCOMPARE(f.beeps.count, 0);

    // The window is left as a Close leaves it: the button offers to open.
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));

    // The device is gone for good: opening it again is an ordinary failure.
    f.w.COMOPEN_CMD->click();
    QVERIFY(!f.w.RS232_COM->IsOpen());
    QCOMPARE(f.protocol().mid(before),
             (QByteArrayList{"Port closed", "COM-Error", "Cannot open " + f.com1.path().toLocal8Bit() + ": No such file or directory"}));
    QCOMPARE(f.beeps.count, 1);
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Faults::vanishWithSendQueued()
{
    OnePort f;
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(fillOutput(*f.w.RS232_COM));
    const qsizetype before = f.protocol().size();

    f.com1.closeMaster();
    // A hang-up found by the writer lets the device go at once and tells of
    // it from the event loop, a moment later: the line is waited for, not
    // the state.
    QTRY_COMPARE(f.protocol().mid(before), QByteArrayList{"Port closed"});
    QVERIFY(!f.w.RS232_COM->IsOpen());
    QCOMPARE(f.w.RS232_COM->outputQueued(), 0);
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Closed"));
    QVERIFY(f.nodeGone());
    const double cpu = cpuWhileQuiet();
    QVERIFY2(cpu < 0.1, qPrintable(QStringLiteral("%1 s of CPU after the hang-up").arg(cpu)));
    QCOMPARE(f.errors.messages, QStringList());

    sendHi(f.w);
    QCOMPARE(f.protocol().mid(before), QByteArrayList{"Port closed"} + kSendOnClosedPort);
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Faults::vanishWhileSendWaitsForRoom()
{
    OnePort f;
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(fillOutput(*f.w.RS232_COM));
    const qsizetype before = f.protocol().size();

    // Send now waits for room without returning to the event loop; the far
    // end goes away meanwhile, well inside the write time-out.
    std::atomic<bool> sending{false};
    std::thread farEnd([&] {
        while (!sending)
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms);
        f.com1.closeMaster();
    });
    const auto join = qScopeGuard([&] { farEnd.join(); });
    sending = true;
    sendHi(f.w);
    // No "Output buffer is full": the wait ends with the device.
    QCOMPARE(f.errors.messages, QStringList());
    QTRY_VERIFY(!f.w.RS232_COM->IsOpen());

    // Closing the master wakes the waiting writer a moment before the hang-up
    // lands, so the bytes may still be taken; otherwise the write finds the
    // device gone. Either way the close is announced after Send's own lines.
    QTRY_COMPARE(f.protocol().mid(before).count("Port closed"), 1);
    QByteArrayList logged = f.protocol().mid(before);
    QCOMPARE(logged.last(), QByteArray("Port closed"));
    logged.removeAll("Port closed");
    QVERIFY2(logged == kSendOnClosedPort || logged == QByteArrayList{"Writing 2 characters"},
             logged.join(" | ").constData());
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Closed"));
    QVERIFY(f.nodeGone());
    const double cpu = cpuWhileQuiet();
    QVERIFY2(cpu < 0.1, qPrintable(QStringLiteral("%1 s of CPU after the hang-up").arg(cpu)));
    QCOMPARE(f.protocol().mid(before).count("Port closed"), 1);
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Faults::vanishInTheMiddleOfAChunk_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("whileShown");
    QTest::newRow("line-feed, before the window reads") << 0 << false;
    QTest::newRow("binary, before the window reads") << 1 << false;
    // Output waits for the far end, so the port sees the hang-up from the
    // byte display's event processing, not only after it.
    QTest::newRow("binary, while the bytes are shown") << 1 << true;
}

void tst_Faults::vanishInTheMiddleOfAChunk()
{
    QFETCH(int, mode);
    QFETCH(bool, whileShown);
    const bool binary = mode == 1;
    OnePort f;
    const auto probe = probeNotifications(f.w);
    qsizetype shownAtClose = -1;
    auto closed = f.w.RS232_COM->handlers.closed;
    f.w.RS232_COM->handlers.closed = [&f, &shownAtClose, closed] {
        shownAtClose = f.w.DATEN->size();
        closed();
    };
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    const QByteArray chunk = binary ? randomBytes(300, kSeed) : textLines(40);
    const qsizetype before = f.protocol().size();

    // The port has read the chunk; the device goes before the window has
    // taken it, or while the window shows it byte by byte.
    if (whileShown) {
        QVERIFY(fillOutput(*f.w.RS232_COM));
        whenReceivedLines(f.w, 10, [&] { f.com1.closeMaster(); });
    } else {
        probe->before = [&](int count) {
            if (count == chunk.size())
                f.com1.closeMaster();
        };
    }
    QVERIFY(receiveInOneGo(f.w, f.com1, *probe, chunk, mode));
    QTRY_VERIFY(!f.w.RS232_COM->IsOpen());
    QTRY_COMPARE(probe->depth, 0);

    if (binary) {
        QCOMPARE(paneLines(f.w.DATEN), receivedLines(chunk));
        QCOMPARE(f.protocol().mid(before), QByteArrayList{"Port closed"});
    } else {
        QCOMPARE(f.w.DATEN->text(), chunk);
        QCOMPARE(
            f.protocol().mid(before),
            (QByteArrayList{"Reading " + QByteArray::number(chunk.size()) + " characters", "Port closed"}));
    }
    // The bytes first, the close after them.
    QCOMPARE(shownAtClose, f.w.DATEN->size());
    QCOMPARE(probe->deepest, 1);
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Closed"));
    QVERIFY(f.nodeGone());
    const double cpu = cpuWhileQuiet();
    QVERIFY2(cpu < 0.1, qPrintable(QStringLiteral("%1 s of CPU after the hang-up").arg(cpu)));
    QCOMPARE(f.protocol().mid(before).count("Port closed"), 1);
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Faults::closeDuringTheByteDisplay_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("closed") << false;
    QTest::newRow("closed and opened again") << true;
}

void tst_Faults::closeDuringTheByteDisplay()
{
    QFETCH(bool, reopen);
    OnePort f;
    const auto probe = probeNotifications(f.w);
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    const QByteArray chunk = randomBytes(300, kSeed);
    const QByteArray more("more");
    const qsizetype before = f.protocol().size();

    whenReceivedLines(f.w, 10, [&] { f.w.COMOPEN_CMDClick(); });
    if (reopen) {
        whenReceivedLines(f.w, 20, [&] {
            f.w.COMOPEN_CMDClick();
            // Heard only once the chunk before it has been shown.
            f.com1.write(more);
        });
    }
    QVERIFY(receiveInOneGo(f.w, f.com1, *probe, chunk, kBinaryMode));
    const QByteArray expected = reopen ? chunk + more : chunk;
    QTRY_COMPARE(paneLines(f.w.DATEN).size(), expected.size());
    QTRY_COMPARE(probe->depth, 0);

    // The bytes had been read before the close, so the chunk is shown to its end.
    QCOMPARE(paneLines(f.w.DATEN), receivedLines(expected));
    QCOMPARE(probe->deepest, 1);
    QCOMPARE(f.w.RS232_COM->IsOpen(), reopen);
    if (reopen) {
        QCOMPARE(f.protocol().mid(before), (QByteArrayList{"Port closed", "Port open"}));
        QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Close COM"));
        QCOMPARE(f.w.statusText(), QStringLiteral("Port Open"));
    } else {
        QCOMPARE(f.protocol().mid(before), QByteArrayList{"Port closed"});
        QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
        QCOMPARE(f.w.statusText(), QStringLiteral("Port Closed"));
    }
    const double cpu = cpuWhileQuiet();
    QVERIFY2(cpu < 0.1, qPrintable(QStringLiteral("%1 s of CPU after the chunk").arg(cpu)));
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Faults::portThatCannotBeHad_data()
{
    QTest::addColumn<QString>("kind");
    // Words the reason must hold, beside the device's name.
    QTest::addColumn<QString>("says");
    QTest::newRow("held by another program") << "held" << "holds a lock on it";
    QTest::newRow("not a serial device") << "file" << "Not a serial device";
    QTest::newRow("no such device") << "missing" << "No such file or directory";
    // A pseudo-terminal keeps 8 data bits whatever it is told.
    QTest::newRow("a setting the device refuses") << "refusing" << "refused 5 data bits";
    QTest::newRow("nobody listens") << "network" << "refused";
}

void tst_Faults::portThatCannotBeHad()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    const bool held = kind == QLatin1String("held");
    ErrorRecorder errors;
    BeepCounter beeps;
    Pty pty;
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("untouched");
    file.flush();
    const QString device = kind == QLatin1String("file")      ? file.fileName()
                           : kind == QLatin1String("missing") ? missingDevice(1)
                           : kind == QLatin1String("network")
                               ? QStringLiteral("socket://127.0.0.1:%1").arg(unusedLoopbackPort())
                               : pty.path();
    TTARVOLI_FRM w(mapPorts({device, QStringLiteral("loop://")}));
    w.COM1_RAD->setEnabled(true);
    w.COM1_RAD->click();
    if (kind == QLatin1String("refusing"))
        w.RS232_COM->setDatabits(Databits::db5);
    const QByteArrayList protocol = paneLines(w.PROTOKOLL);
    const QString status = w.statusText();
    std::optional<Holder> other;
    if (held)
        other.emplace(pty.path());
    // What the component says when asked on its own.
    QString reason;
    try {
        CommPort port(mapPorts({device}));
        port.setDatabits(w.RS232_COM->databits());
        port.OpenPort();
    } catch (const PortError &error) {
        reason = QString::fromUtf8(error.what());
    }
    QVERIFY2(reason.contains(device) && reason.contains(says), qPrintable(reason));

    w.COMOPEN_CMD->click();
    QVERIFY(!w.RS232_COM->IsOpen());
    // The line after "COM-Error" says why, in the words an error box uses.
    QCOMPARE(paneLines(w.PROTOKOLL), protocol + (QByteArrayList{"COM-Error", reason.toLocal8Bit()}));
    QCOMPARE(beeps.count, 1);
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QCOMPARE(w.statusText(), status);
    QCOMPARE(errors.messages, QStringList());
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), QByteArray("untouched"));

    if (held) {
        // Once the other program lets go, the same click opens it.
        other.reset();
        w.COMOPEN_CMD->click();
        QVERIFY(w.RS232_COM->IsOpen());
        QCOMPARE(paneLines(w.PROTOKOLL),
                 protocol + (QByteArrayList{"COM-Error", reason.toLocal8Bit(), "Port open"}));
        QCOMPARE(beeps.count, 1);
    }
}

void tst_Faults::deviceWithoutPermission_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("says");
    QTest::newRow("its owner's alone") << "root" << "Permission denied";
    // The usual case of a serial port: the refusal names the group to join.
    QTest::newRow("its group's too") << "dialout"
                                     << "Permission denied. Members of the group dialout may open it: join "
                                        "that group and log in again.";
}

void tst_Faults::deviceWithoutPermission()
{
    QFETCH(QString, group);
    QFETCH(QString, says);
    if (::geteuid() != 0)
        QSKIP("needs root, to make a device that an unprivileged user may not open");
    const struct group *owners = ::getgrnam(group.toLocal8Bit().constData());
    if (!owners)
        QSKIP("this machine has no such group");
    Pty pty;
    const QByteArray path = pty.path().toLocal8Bit();
    QCOMPARE(::chown(path.constData(), 0, owners->gr_gid), 0);
    QCOMPARE(::chmod(path.constData(), group == QLatin1String("root") ? 0600 : 0660), 0);
    const QString expected = QStringLiteral("Cannot open %1: %2").arg(pty.path(), says);

    // The child drops to nobody and tries the port; it touches no widget and
    // leaves with _exit, so nothing of the test's own state runs twice.
    enum Outcome { Refused = 0, Opened, OtherError, NoDrop, OtherMessage, ClosedRaised, ProbeDiffers };
    const pid_t child = ::fork();
    if (child == 0) {
        int outcome = NoDrop;
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
            ::geteuid() == 65534) {
            CommPort port(mapPorts({pty.path()}));
            bool closed = false;
            port.handlers.closed = [&closed] { closed = true; };
            try {
                port.OpenPort();
                outcome = Opened;
            } catch (const PortError &e) {
                outcome = QString::fromUtf8(e.what()) == expected ? Refused : OtherMessage;
            } catch (...) {
                outcome = OtherError;
            }
            if (outcome == Refused && (closed || port.IsOpen()))
                outcome = ClosedRaised;
            try {
                port.probe();
                outcome = ProbeDiffers;
            } catch (const PortError &e) {
                if (outcome == Refused && QString::fromUtf8(e.what()) != expected)
                    outcome = ProbeDiffers;
            }
        }
        ::_exit(outcome);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(Refused));
}

void tst_Faults::repeatedErrorShowsOneBox()
{
    // The default error report, with its real boxes.
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    // Every chunk now fails the same way.
    w.DATEN->setCapacity(8);
    auto failures = std::make_shared<int>(0);
    auto failed = w.RS232_COM->handlers.failed;
    w.RS232_COM->handlers.failed = [failures, failed](const std::exception &e) {
        ++*failures;
        failed(e);
    };
    const QString notANumber = QStringLiteral("'x' is not a valid integer value.");
    const QByteArray chunk("0123456789");
    constexpr int kChunks = 50;

    // The boxes run their own event loops, so the test is played from a timer
    // that keeps going inside them.
    enum Step { Flood, Other, BothOpen, OtherClosed, Again, Finished };
    Step step = Flood;
    int sent = 0;
    qsizetype mostMemoBoxes = 0;
    qsizetype mostOtherBoxes = 0;
    int sentWhileOpen = 0;
    bool bothAtOnce = false;
    bool boxAgain = false;
    QElapsedTimer clock;
    clock.start();
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, &w, [&] {
        const auto memoBoxes = boxesShowing(kMemoFull);
        const auto otherBoxes = boxesShowing(notANumber);
        mostMemoBoxes = std::max(mostMemoBoxes, memoBoxes.size());
        mostOtherBoxes = std::max(mostOtherBoxes, otherBoxes.size());
        // Whatever went wrong, every box is closed in the end, innermost first.
        if (step == Finished || clock.elapsed() > 30'000) {
            step = Finished;
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        switch (step) {
        case Flood:
            // One chunk at a time, the next once the last has failed and its
            // box is up.
            if (sent == *failures && (sent == 0 || !memoBoxes.isEmpty())) {
                if (sent == kChunks) {
                    step = Other;
                } else {
                    sentWhileOpen += memoBoxes.isEmpty() ? 0 : 1;
                    pty.write(chunk);
                    ++sent;
                }
            }
            break;
        case Other:
            // The byte panel's Send fails differently; it acts only while
            // its panel is shown, and the received chunks go to the data
            // pane only in Line-Feed mode.
            selectMode(w, kBinaryMode);
            w.BIN_OUTPUT_LBE->setText(QStringLiteral("x"));
            w.BIN_SEND_CMD->click();
            selectMode(w, kLineFeedMode);
            step = BothOpen;
            break;
        case BothOpen:
            if (!otherBoxes.isEmpty() && !memoBoxes.isEmpty()) {
                bothAtOnce = true;
                otherBoxes.first()->accept();
                step = OtherClosed;
            }
            break;
        case OtherClosed:
            if (otherBoxes.isEmpty() && !memoBoxes.isEmpty()) {
                memoBoxes.first()->accept();
                step = Again;
            }
            break;
        case Again:
            // Once closed, the message gets a box of its own again.
            if (memoBoxes.isEmpty() && sent == kChunks) {
                pty.write(chunk);
                ++sent;
            } else if (!memoBoxes.isEmpty()) {
                boxAgain = true;
                memoBoxes.first()->accept();
                step = Finished;
            }
            break;
        case Finished:
            break;
        }
    });
    driver.start();
    QTRY_VERIFY_WITH_TIMEOUT(step == Finished && !QApplication::activeModalWidget(), 60'000);
    driver.stop();

    QCOMPARE(mostMemoBoxes, 1);
    QCOMPARE(sentWhileOpen, kChunks - 1);
    QVERIFY(bothAtOnce);
    QCOMPARE(mostOtherBoxes, 1);
    QVERIFY(boxAgain);
    QCOMPARE(*failures, kChunks + 1);
    QVERIFY(w.RS232_COM->IsOpen());
    QCOMPARE(w.DATEN->text(), QByteArray());
}


void tst_Faults::noBoxAfterItsWindowClosed()
{
    // The default error report. An error reported just before the window
    // closes (a signal closes it, or the user) would otherwise open its box
    // afterwards, alone, and keep the program running.
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    bool boxCame = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            boxCame = true;
            modal->close();
        }
    });
    watch.start();
    reportError(&w, QStringLiteral("Late news"));
    w.close();
    // Queued after the report's box, so it runs once the box has had its turn.
    bool turnTaken = false;
    QMetaObject::invokeMethod(qApp, [&] { turnTaken = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(turnTaken);
    QVERIFY(!boxCame);

    // With the window shown, the same report does open its box.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    reportError(&w, QStringLiteral("News in time"));
    QTRY_VERIFY(boxCame);
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
