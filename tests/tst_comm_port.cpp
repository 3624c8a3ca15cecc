// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The port component against pseudo-terminals (bytes, rates, queues, hang-up)
// and the loop-back plug (modem lines, pacing, settings a pty cannot carry).
#include "port/serial/comm_port.h"
#include "port/serial/loop_device.h"
#include "port/serial/port_error.h"
#include "cpu_time.h"
#include "port_recorder.h"
#include "pty.h"

#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

QByteArray allBytes()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(LineCounters)

class tst_CommPort : public QObject
{
    Q_OBJECT
private slots:
    void bytesBothWays();
    void countIsWhatWaitedAndReadAllTakesEverything();
    void inputQueueAnnouncesEveryByte();
    void fullInputQueueWaitsUntilRead_data();
    void fullInputQueueWaitsUntilRead();
    void rateAndStopBitsSeenFromTheMaster_data();
    void rateAndStopBitsSeenFromTheMaster();
    void settingsThePtyDoesNotTakeAreRefused_data();
    void settingsThePtyDoesNotTakeAreRefused();
    void refusedValueStaysStoredUntilReplaced();
    void secondOpenFails();
    void heldDeviceCannotBeOpened();
    void fullOutputQueueFailsAfterTheTimeout();
    void sendLongerThanTheQueueAlwaysFails();
    void closeDiscardsQueuedOutput();
    void farEndClosingGivesOneCloseAndSilence();
    void handlerThatYieldsGetsNoNestedReceive();
    void failingHandlerGoesToTheFailureSink();
    void closedPortOperations();
    void portNumberRules();

    void loopEchoesEveryByte();
    void loopPacesAtTheLineRate();
    void loopKeepsOnlyTheDataBits();
    void loopModemLines();
    void loopRefusesWhatATtyCannotDo_data();
    void loopRefusesWhatATtyCannotDo();
    void loopOutputQueueFillsAtALowRate();
    void loopDtrSurvivesASettingsChange();

    void highRatesReachThePty_data();
    void highRatesReachThePty();
    void flowControlReachesThePty_data();
    void flowControlReachesThePty();
    void flowControlIsKeptForEachPort();
    void loopBreakComesBackAfterTheQueuedBytes();
    void loopFlowControlHoldsTheSenderBack_data();
    void loopFlowControlHoldsTheSenderBack();
    void loopXonAndXoffAreTakenByTheDriver();
    void ptyCannotCarryABreak();
    void breakOnAClosedPortDoesNothing();

    void errorFlagsFollowTheCounters_data();
    void errorFlagsFollowTheCounters();
};

void tst_CommPort::bytesBothWays()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    QVERIFY(port.IsOpen());
    QCOMPARE(rec.events, QStringList{"open"});

    pty.write(allBytes());
    QTRY_COMPARE(rec.received.size(), 256);
    QCOMPARE(rec.received, allBytes());

    QVERIFY(port.WriteText(allBytes()));
    QCOMPARE(pty.read(256), allBytes());
}

void tst_CommPort::countIsWhatWaitedAndReadAllTakesEverything()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    QList<int> counts;
    QList<QByteArray> reads;
    port.handlers.charsReceived = [&](int count) {
        counts << count;
        if (counts.size() == 1) {
            // More arrives while the first notification is handled: the read
            // takes it as well, though Count said less.
            pty.write("tail");
            QTest::qWait(100);
        }
        reads << port.ReadAllText();
    };
    port.OpenPort();
    pty.write("head");
    QTRY_COMPARE(reads.join(), QByteArray("headtail"));
    QCOMPARE(counts, QList<int>{4});
    QCOMPARE(reads, QList<QByteArray>{"headtail"});
}

void tst_CommPort::inputQueueAnnouncesEveryByte()
{
    // More than the 4096-byte input queue at once: several notifications, none
    // above the queue's size, and every byte arrives in order.
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    QByteArray sent;
    for (int i = 0; i < 40000; ++i)
        sent.append(static_cast<char>(i * 7));
    pty.write(sent);
    QTRY_COMPARE(rec.received.size(), sent.size());
    QCOMPARE(rec.received, sent);
    for (const QString &event : rec.events) {
        if (event.startsWith("rx:"))
            QVERIFY2(event.mid(3).toInt() <= CommPort::kInputQueue, qPrintable(event));
    }
}

void tst_CommPort::fullInputQueueWaitsUntilRead_data()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("pseudo-terminal") << false;
    QTest::newRow("loop-back plug") << true;
}

void tst_CommPort::fullInputQueueWaitsUntilRead()
{
    // Three queues' worth that nobody reads at first: the queue fills and
    // stops there, with the rest left in the device. Once it is read, the
    // rest follows, though the device gets nothing new to announce.
    QFETCH(bool, loop);
    Pty pty;
    CommPort port(onlyCom1(loop ? QStringLiteral("loop://") : pty.path()));
    Recorder rec;
    rec.attach(port);
    rec.readInHandler = false;
    // Fast enough that the plug has all of it by the time the queue is seen full.
    port.setUserBaudrate(4000000);
    port.OpenPort();
    QByteArray sent;
    for (int i = 0; i < 3 * CommPort::kInputQueue; ++i)
        sent.append(static_cast<char>(i * 13));
    if (loop) {
        for (qsizetype at = 0; at < sent.size(); at += 2000)
            QVERIFY(port.WriteText(sent.mid(at, 2000)));
    } else {
        pty.write(sent);
    }
    const QString full = QStringLiteral("rx:%1").arg(CommPort::kInputQueue);
    QTRY_COMPARE(rec.events.last(), full);
    QByteArray got = port.ReadAllText();
    QCOMPARE(got.size(), CommPort::kInputQueue);
    rec.readInHandler = true;
    QTRY_COMPARE(got.size() + rec.received.size(), sent.size());
    QCOMPARE(got + rec.received, sent);
}

void tst_CommPort::rateAndStopBitsSeenFromTheMaster_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<Stopbits>("stopbits");
    QTest::newRow("110, 1 stop bit") << 110 << Stopbits::sb1;
    QTest::newRow("14400, 2 stop bits") << 14400 << Stopbits::sb2;
    QTest::newRow("56000, 1 stop bit") << 56000 << Stopbits::sb1;
    QTest::newRow("115200, 2 stop bits") << 115200 << Stopbits::sb2;
}

void tst_CommPort::rateAndStopBitsSeenFromTheMaster()
{
    QFETCH(int, rate);
    QFETCH(Stopbits, stopbits);
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    port.setUserBaudrate(rate);
    port.OpenPort();
    QCOMPARE(ttyView(pty.master()).rate, unsigned(rate));
    QCOMPARE(ttyView(pty.master()).twoStopBits, false);
    // A change on the open port reaches the device at once.
    port.setStopbits(stopbits);
    QCOMPARE(ttyView(pty.master()).twoStopBits, stopbits == Stopbits::sb2);
    port.setUserBaudrate(9600);
    QCOMPARE(ttyView(pty.master()).rate, 9600u);
}

void tst_CommPort::settingsThePtyDoesNotTakeAreRefused_data()
{
    QTest::addColumn<Databits>("databits");
    QTest::addColumn<Stopbits>("stopbits");
    QTest::addColumn<Parity>("parity");
    QTest::newRow("7 data bits") << Databits::db7 << Stopbits::sb1 << Parity::paNone;
    QTest::newRow("4 data bits") << Databits::db4 << Stopbits::sb1 << Parity::paNone;
    QTest::newRow("1.5 stop bits") << Databits::db8 << Stopbits::sb15 << Parity::paNone;
    QTest::newRow("even parity") << Databits::db8 << Stopbits::sb1 << Parity::paEven;
    QTest::newRow("space parity") << Databits::db8 << Stopbits::sb1 << Parity::paSpace;
}

void tst_CommPort::settingsThePtyDoesNotTakeAreRefused()
{
    QFETCH(Databits, databits);
    QFETCH(Stopbits, stopbits);
    QFETCH(Parity, parity);
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    Recorder rec;
    rec.attach(port);

    // On a closed port nothing is checked; the open fails and stays closed
    // without a close notification.
    port.setDatabits(databits);
    port.setStopbits(stopbits);
    port.setParity(parity);
    QVERIFY_THROWS_EXCEPTION(PortError, port.OpenPort());
    QVERIFY(!port.IsOpen());
    QVERIFY(rec.events.isEmpty());

    // On an open port the change itself fails, and the value stays stored.
    CommPort open(onlyCom1(pty.path()));
    open.OpenPort();
    QVERIFY_THROWS_EXCEPTION(PortError, {
        open.setDatabits(databits);
        open.setStopbits(stopbits);
        open.setParity(parity);
    });
    QVERIFY(open.IsOpen());
}

void tst_CommPort::refusedValueStaysStoredUntilReplaced()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    port.OpenPort();
    QVERIFY_THROWS_EXCEPTION(PortError, port.setParity(Parity::paEven));
    QCOMPARE(port.parity(), Parity::paEven);
    // Every later change sends the whole set again, so it fails too...
    QVERIFY_THROWS_EXCEPTION(PortError, port.setUserBaudrate(19200));
    QCOMPARE(port.UserBaudrate(), 19200);
    // ...choosing the refused value again changes nothing and so succeeds...
    port.setParity(Parity::paEven);
    // ...and the next open fails until the value is replaced.
    port.ClosePort();
    QVERIFY_THROWS_EXCEPTION(PortError, port.OpenPort());
    port.setParity(Parity::paNone);
    port.OpenPort();
    QCOMPARE(ttyView(pty.master()).rate, 19200u);
}

void tst_CommPort::secondOpenFails()
{
    Pty pty;
    CommPort first(onlyCom1(pty.path()));
    CommPort second(onlyCom1(pty.path()));
    first.OpenPort();
    QVERIFY_THROWS_EXCEPTION(PortError, second.OpenPort());
    QVERIFY(!second.IsOpen());
    QVERIFY_THROWS_EXCEPTION(PortError, first.OpenPort());
    // Once released, the device can be had again.
    first.ClosePort();
    second.OpenPort();
    QVERIFY(second.IsOpen());
}

void tst_CommPort::heldDeviceCannotBeOpened()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    {
        Holder other(pty.path());
        QVERIFY_THROWS_EXCEPTION(PortError, port.OpenPort());
    }
    port.OpenPort();
    QVERIFY(port.IsOpen());
}

void tst_CommPort::fullOutputQueueFailsAfterTheTimeout()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    port.OpenPort();
    // Nobody reads the master: the kernel's buffer fills, then the queue.
    const QByteArray chunk(CommPort::kOutputQueue, 'x');
    QElapsedTimer timer;
    QString message;
    for (int i = 0; i < 1000 && message.isEmpty(); ++i) {
        timer.start();
        try {
            QVERIFY(port.WriteText(chunk));
        } catch (const PortError &e) {
            message = QString::fromUtf8(e.what());
        }
    }
    QCOMPARE(message, QStringLiteral("Output buffer is full. Please check comm status."));
    QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(port.IsOpen());
}

void tst_CommPort::sendLongerThanTheQueueAlwaysFails()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    port.OpenPort();
    // The queue's size is written out here, not taken from the component, so
    // that a queue of another size fails this test.
    QElapsedTimer timer;
    timer.start();
    QString message;
    try {
        port.WriteText(QByteArray(2049, 'y'));
    } catch (const PortError &e) {
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(message, QStringLiteral("Output buffer is full. Please check comm status."));
    QVERIFY(timer.elapsed() >= 900);
    QVERIFY(pty.read(1, 100ms).isEmpty());
    QVERIFY(port.WriteText(QByteArray(2048, 'z')));
    QCOMPARE(pty.read(2048).size(), 2048);
}

void tst_CommPort::closeDiscardsQueuedOutput()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    port.OpenPort();
    qsizetype sent = 0;
    const QByteArray chunk(1024, 'q');
    // Fill what the kernel holds and some of the queue, without blocking.
    for (int i = 0; i < 512 && port.outputQueued() == 0; ++i) {
        QVERIFY(port.WriteText(chunk));
        sent += chunk.size();
    }
    QVERIFY(port.outputQueued() > 0);
    port.ClosePort();
    const qsizetype arrived = pty.read(sent, 500ms).size();
    QVERIFY2(arrived < sent, qPrintable(QStringLiteral("%1 of %2").arg(arrived).arg(sent)));
}

void tst_CommPort::farEndClosingGivesOneCloseAndSilence()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    pty.closeMaster();
    QTRY_COMPARE(rec.count("close"), 1);
    QVERIFY(!port.IsOpen());
    QVERIFY(rec.failures.isEmpty());
    // No storm and no busy loop afterwards.
    const double before = cpuSeconds();
    QTest::qWait(300);
    QVERIFY2(cpuSeconds() - before < 0.1, "the process kept busy after the hang-up");
    QCOMPARE(rec.count("close"), 1);
    QCOMPARE(rec.events.size(), 2);
}

void tst_CommPort::handlerThatYieldsGetsNoNestedReceive()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    int depth = 0;
    int deepest = 0;
    int calls = 0;
    QByteArray received;
    port.handlers.charsReceived = [&](int) {
        ++calls;
        deepest = std::max(deepest, ++depth);
        received += port.ReadAllText();
        if (calls == 1) {
            pty.write("during");
            QTest::qWait(100);
        }
        --depth;
    };
    port.OpenPort();
    pty.write("first");
    // What came during the handler is announced once it has returned.
    QTRY_VERIFY(received.endsWith("during") || received.contains("during"));
    QCOMPARE(deepest, 1);
    QVERIFY(calls >= 1);
    QCOMPARE(received, QByteArray("firstduring"));
}

void tst_CommPort::failingHandlerGoesToTheFailureSink()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    Recorder rec;
    rec.attach(port);
    port.handlers.charsReceived = [](int) { throw std::runtime_error("handler broke"); };
    port.handlers.opened = [] { throw std::runtime_error("open handler broke"); };
    // An error in the open handler is reported and does not fail the open.
    port.OpenPort();
    QVERIFY(port.IsOpen());
    pty.write("x");
    QTRY_COMPARE(rec.failures, (QStringList{"open handler broke", "handler broke"}));
}

void tst_CommPort::closedPortOperations()
{
    CommPort port(onlyCom1(QStringLiteral("/nonexistent/tarvoli")));
    Recorder rec;
    rec.attach(port);
    QVERIFY(port.WriteText(QByteArray()));
    QVERIFY(!port.WriteText("abc"));
    QVERIFY(port.ReadAllText().isEmpty());
    QVERIFY(!port.ModemLineState(ModemLine::CTS));
    port.SetDtr(true);
    port.SetRts(true);
    port.ClosePort();
    QVERIFY_THROWS_EXCEPTION(PortError, port.OpenPort());
    QVERIFY(rec.events.isEmpty());
}

void tst_CommPort::portNumberRules()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    QCOMPARE(port.DeviceName(), QStringLiteral("COM1"));
    port.setPortNum(3);
    QCOMPARE(port.DeviceName(), QStringLiteral("COM3"));
    // Port 0 names no device: every open fails.
    port.setPortNum(0);
    QVERIFY_THROWS_EXCEPTION(PortError, port.OpenPort());
    port.setPortNum(1);
    port.OpenPort();
    QVERIFY_THROWS_EXCEPTION(PortError, port.setPortNum(2));
    QCOMPARE(port.PortNum(), 1);
}

void tst_CommPort::loopEchoesEveryByte()
{
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    Recorder rec;
    rec.attach(port);
    port.setUserBaudrate(115200);
    port.OpenPort();
    QVERIFY(port.WriteText(allBytes()));
    QTRY_COMPARE(rec.received, allBytes());
}

void tst_CommPort::loopPacesAtTheLineRate()
{
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    Recorder rec;
    rec.attach(port);
    port.setUserBaudrate(9600);
    port.OpenPort();
    // 480 characters of 10 bits at 9600 baud take half a second on a cable.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(port.WriteText(QByteArray(480, 'p')));
    QTRY_COMPARE_WITH_TIMEOUT(rec.received.size(), 480, 5000);
    QVERIFY2(timer.elapsed() >= 480, qPrintable(QString::number(timer.elapsed())));
}

void tst_CommPort::loopKeepsOnlyTheDataBits()
{
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    Recorder rec;
    rec.attach(port);
    port.setUserBaudrate(115200);
    port.setDatabits(Databits::db7);
    port.setParity(Parity::paEven);
    port.OpenPort();
    QVERIFY(port.WriteText("\xFF\x41"));
    QTRY_COMPARE(rec.received, QByteArray("\x7F\x41"));
}

void tst_CommPort::loopModemLines()
{
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    // Each open starts with DTR and RTS inactive.
    QVERIFY(!port.ModemLineState(ModemLine::DSR));
    QVERIFY(!port.ModemLineState(ModemLine::CTS));

    port.SetDtr(true);
    QVERIFY(port.ModemLineState(ModemLine::DSR));
    QVERIFY(port.ModemLineState(ModemLine::RLSD));
    QVERIFY(!port.ModemLineState(ModemLine::CTS));
    QTRY_COMPARE(rec.events, (QStringList{"open", "dsr", "rlsd"}));

    port.SetRts(true);
    QVERIFY(port.ModemLineState(ModemLine::CTS));
    QVERIFY(!port.ModemLineState(ModemLine::RING));
    QTRY_COMPARE(rec.count("cts"), 1);

    port.SetDtr(false);
    QVERIFY(!port.ModemLineState(ModemLine::DSR));
    QTRY_COMPARE(rec.count("dsr"), 2);

    port.ClosePort();
    QVERIFY(!port.ModemLineState(ModemLine::CTS));
    port.OpenPort();
    QVERIFY(!port.ModemLineState(ModemLine::CTS));
}

void tst_CommPort::loopRefusesWhatATtyCannotDo_data()
{
    QTest::addColumn<Databits>("databits");
    QTest::addColumn<Stopbits>("stopbits");
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<bool>("taken");
    QTest::newRow("4 data bits") << Databits::db4 << Stopbits::sb1 << Parity::paNone << false;
    QTest::newRow("1.5 stop bits") << Databits::db5 << Stopbits::sb15 << Parity::paNone << false;
    QTest::newRow("5 data bits, 2 stop bits") << Databits::db5 << Stopbits::sb2 << Parity::paNone << true;
    QTest::newRow("7 data bits, mark parity") << Databits::db7 << Stopbits::sb1 << Parity::paMark << true;
    QTest::newRow("8 data bits, odd parity") << Databits::db8 << Stopbits::sb2 << Parity::paOdd << true;
}

void tst_CommPort::loopRefusesWhatATtyCannotDo()
{
    QFETCH(Databits, databits);
    QFETCH(Stopbits, stopbits);
    QFETCH(Parity, parity);
    QFETCH(bool, taken);
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    port.setDatabits(databits);
    port.setStopbits(stopbits);
    port.setParity(parity);
    if (taken) {
        port.OpenPort();
        QVERIFY(port.IsOpen());
    } else {
        QVERIFY_THROWS_EXCEPTION(PortError, port.OpenPort());
        QVERIFY(!port.IsOpen());
    }
}

void tst_CommPort::loopOutputQueueFillsAtALowRate()
{
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    port.setUserBaudrate(110);
    port.OpenPort();
    const QByteArray chunk(CommPort::kOutputQueue, 'r');
    QString message;
    for (int i = 0; i < 10 && message.isEmpty(); ++i) {
        try {
            port.WriteText(chunk);
        } catch (const PortError &e) {
            message = QString::fromUtf8(e.what());
        }
    }
    QCOMPARE(message, QStringLiteral("Output buffer is full. Please check comm status."));
}

void tst_CommPort::loopDtrSurvivesASettingsChange()
{
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    port.OpenPort();
    port.SetDtr(true);
    port.setUserBaudrate(19200);
    port.setParity(Parity::paEven);
    QVERIFY(port.ModemLineState(ModemLine::DSR));
}

void tst_CommPort::highRatesReachThePty_data()
{
    QTest::addColumn<int>("rate");
    for (const int rate : {230400, 250000, 921600, 1000000, 4000000, 1234567})
        QTest::addRow("%d", rate) << rate;
}

void tst_CommPort::highRatesReachThePty()
{
    // Every rate goes through BOTHER as it is; the driver's read-back decides.
    QFETCH(int, rate);
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    port.OpenPort();
    port.setUserBaudrate(rate);
    QCOMPARE(ttyView(pty.master()).rate, unsigned(rate));
    QCOMPARE(port.lineInUse()->baudrate, rate);
}

Q_DECLARE_METATYPE(FlowControl)

void tst_CommPort::flowControlReachesThePty_data()
{
    QTest::addColumn<FlowControl>("flow");
    QTest::addColumn<bool>("crtscts");
    QTest::addColumn<bool>("xonXoff");
    QTest::newRow("none") << FlowControl::None << false << false;
    QTest::newRow("RTS/CTS") << FlowControl::RtsCts << true << false;
    QTest::newRow("XON/XOFF") << FlowControl::XonXoff << false << true;
}

void tst_CommPort::flowControlReachesThePty()
{
    QFETCH(FlowControl, flow);
    QFETCH(bool, crtscts);
    QFETCH(bool, xonXoff);
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    // Chosen on the closed port, applied by the open.
    port.setFlowControl(1, flow);
    port.OpenPort();
    FlowView view = flowView(pty.master());
    QCOMPARE(view.crtscts, crtscts);
    QCOMPARE(view.ixon, xonXoff);
    QCOMPARE(view.ixoff, xonXoff);
    if (xonXoff) {
        QCOMPARE(view.start, '\x11');
        QCOMPARE(view.stop, '\x13');
    }
    QCOMPARE(port.lineInUse()->flowControl, flow);
    // Changed on the open port, it goes at once, and back again.
    port.setFlowControl(1, FlowControl::None);
    view = flowView(pty.master());
    QVERIFY(!view.crtscts && !view.ixon && !view.ixoff);
    port.setFlowControl(1, flow);
    QCOMPARE(flowView(pty.master()).crtscts, crtscts);
    QCOMPARE(flowView(pty.master()).ixon, xonXoff);
}

void tst_CommPort::flowControlIsKeptForEachPort()
{
    Pty com1, com2;
    DeviceMap map = onlyCom1(com1.path());
    map.setPath(2, com2.path());
    CommPort port(map);
    port.setFlowControl(2, FlowControl::RtsCts);
    QCOMPARE(port.lineSettings().flowControl, FlowControl::None);
    port.OpenPort();
    QVERIFY(!flowView(com1.master()).crtscts);
    port.ClosePort();
    port.setPortNum(2);
    QCOMPARE(port.lineSettings().flowControl, FlowControl::RtsCts);
    port.OpenPort();
    QVERIFY(flowView(com2.master()).crtscts);
    // Another port's choice leaves the open line alone.
    port.setFlowControl(1, FlowControl::XonXoff);
    QVERIFY(flowView(com2.master()).crtscts);
    QVERIFY(!flowView(com2.master()).ixon);
}

void tst_CommPort::loopBreakComesBackAfterTheQueuedBytes()
{
    // The plug hears its own break as a UART does: a zero byte and a break,
    // reported with the byte it came with, after what was queued before it
    // and before what was queued after it.
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    Recorder rec;
    rec.attach(port);
    int sent = 0;
    QStringList refused;
    port.handlers.breakSent = [&] {
        ++sent;
        rec.events << "break sent";
    };
    port.handlers.breakRefused = [&](const QString &reason) { refused << reason; };
    port.setUserBaudrate(1200);
    port.OpenPort();
    QVERIFY(port.WriteText("before"));
    port.SendBreak();
    QVERIFY(port.breakUnderWay());
    QVERIFY(port.WriteText("after"));
    // A second request while one is under way adds nothing.
    port.SendBreak();
    QTRY_COMPARE_WITH_TIMEOUT(rec.received, QByteArray("before\0after", 12), 10000);
    QCOMPARE(sent, 1);
    QCOMPARE(refused, QStringList());
    QVERIFY(!port.breakUnderWay());
    QCOMPARE(rec.withoutData(), (QStringList{"open", "err:16", "break", "break sent"}));
    // The zero byte and its break came in one look.
    const qsizetype error = rec.events.indexOf("err:16");
    QVERIFY(error > 0);
    QVERIFY(rec.events.at(error - 1).startsWith(QLatin1String("rx:")));
}

void tst_CommPort::loopFlowControlHoldsTheSenderBack_data()
{
    QTest::addColumn<FlowControl>("flow");
    QTest::newRow("none") << FlowControl::None;
    QTest::newRow("RTS/CTS") << FlowControl::RtsCts;
    QTest::newRow("XON/XOFF") << FlowControl::XonXoff;
}

void tst_CommPort::loopFlowControlHoldsTheSenderBack()
{
    // A reader that stops reading, and more bytes than the plug's receive
    // side and the input queue hold together: without flow control bytes
    // are lost; with it the output waits until the reader reads again, and
    // then goes on where it stopped. A '#' sent last tells when all is through.
    QFETCH(FlowControl, flow);
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    Recorder rec;
    rec.attach(port);
    rec.readInHandler = false;
    port.setUserBaudrate(LoopDevice::kMaxRate);
    port.setFlowControl(1, flow);
    port.OpenPort();
    QByteArray sent;
    for (int i = 0; sent.size() < LoopDevice::kRxBuffer + CommPort::kInputQueue + 2000; ++i)
        sent.append(static_cast<char>('a' + i % 26));
    qsizetype handed = 0;
    auto feed = [&] {
        if (handed < sent.size() && port.outputQueued() == 0) {
            const QByteArray chunk = sent.mid(handed, CommPort::kOutputQueue);
            if (port.WriteText(chunk))
                handed += chunk.size();
        }
        return handed == sent.size();
    };
    QVERIFY(QTest::qWaitFor(feed, 20000));
    if (flow == FlowControl::None) {
        QTRY_VERIFY_WITH_TIMEOUT(rec.events.contains("err:1"), 20000);
        return;
    }
    if (flow == FlowControl::RtsCts) {
        // The plug's driver dropped RTS, which is its own CTS.
        QTRY_VERIFY_WITH_TIMEOUT(!port.ModemLineState(ModemLine::CTS), 20000);
    }
    rec.readInHandler = true;
    rec.received += port.ReadAllText();
    QTRY_COMPARE_WITH_TIMEOUT(port.outputQueued(), 0, 20000);
    QVERIFY(port.WriteText("#"));
    QTRY_VERIFY_WITH_TIMEOUT(rec.received.endsWith('#'), 20000);
    rec.received.chop(1);
    QCOMPARE(rec.received.size(), sent.size());
    QCOMPARE(rec.received, sent);
    QVERIFY(!rec.events.contains("err:1"));
    if (flow == FlowControl::RtsCts)
        QTRY_VERIFY(port.ModemLineState(ModemLine::CTS));
}

void tst_CommPort::loopXonAndXoffAreTakenByTheDriver()
{
    // With XON/XOFF the driver keeps the two characters to itself; an XON
    // that comes while nothing is stopped changes nothing.
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    Recorder rec;
    rec.attach(port);
    port.setUserBaudrate(115200);
    port.setFlowControl(1, FlowControl::XonXoff);
    port.OpenPort();
    QVERIFY(port.WriteText("a\x11" "b"));
    QTRY_COMPARE(rec.received, QByteArray("ab"));
    port.setFlowControl(1, FlowControl::None);
    QVERIFY(port.WriteText("\x11\x13"));
    QTRY_COMPARE(rec.received, QByteArray("ab\x11\x13"));
}

void tst_CommPort::ptyCannotCarryABreak()
{
    Pty pty;
    CommPort port(onlyCom1(pty.path()));
    QStringList refused;
    int sent = 0;
    port.handlers.breakSent = [&] { ++sent; };
    port.handlers.breakRefused = [&](const QString &reason) { refused << reason; };
    port.OpenPort();
    QVERIFY(port.WriteText("held"));
    port.SendBreak();
    QVERIFY(port.WriteText("then"));
    QTRY_COMPARE(refused,
                 QStringList{QStringLiteral("%1 cannot carry a break: it is a pseudo-terminal").arg(pty.path())});
    QCOMPARE(sent, 0);
    // What was queued around it goes out in order all the same.
    QCOMPARE(pty.read(8), QByteArray("heldthen"));
}

void tst_CommPort::breakOnAClosedPortDoesNothing()
{
    CommPort port(onlyCom1(QStringLiteral("loop://")));
    bool raised = false;
    port.handlers.breakSent = [&] { raised = true; };
    port.handlers.breakRefused = [&](const QString &) { raised = true; };
    port.SendBreak();
    QVERIFY(!port.breakUnderWay());
    // A break under way ends with the port, unheard of.
    port.OpenPort();
    port.SendBreak();
    port.ClosePort();
    QVERIFY(!port.breakUnderWay());
    port.OpenPort();
    QVERIFY(port.WriteText("x"));
    QByteArray received;
    QTRY_COMPARE((received += port.ReadAllText()), QByteArray("x"));
    QVERIFY(!raised);
}

void tst_CommPort::errorFlagsFollowTheCounters_data()
{
    // Which counters moved between two looks, and the flags that gives.
    QTest::addColumn<LineCounters>("moved");
    QTest::addColumn<bool>("parityCheck");
    QTest::addColumn<int>("flags");
    auto moved = [](auto field) {
        LineCounters c;
        c.*field = 3;
        return c;
    };
    QTest::newRow("nothing") << LineCounters{} << false << 0;
    QTest::newRow("framing") << moved(&LineCounters::frame) << false << 8;
    QTest::newRow("overrun") << moved(&LineCounters::overrun) << false << 2;
    QTest::newRow("buffer overrun") << moved(&LineCounters::bufOverrun) << false << 1;
    QTest::newRow("break") << moved(&LineCounters::brk) << false << 16;
    QTest::newRow("parity, not checked") << moved(&LineCounters::parity) << false << 0;
    QTest::newRow("parity, checked") << moved(&LineCounters::parity) << true << 4;
    QTest::newRow("modem lines are no errors") << moved(&LineCounters::cts) << false << 0;
    LineCounters both = moved(&LineCounters::frame);
    both.overrun = 1;
    both.parity = 1;
    QTest::newRow("overrun and framing") << both << false << 10;
}

void tst_CommPort::errorFlagsFollowTheCounters()
{
    QFETCH(LineCounters, moved);
    QFETCH(bool, parityCheck);
    QFETCH(int, flags);
    QCOMPARE(CommPort::errorFlags(LineCounters{}, moved, parityCheck), flags);
    // What this program reports: parity is never checked.
    if (!parityCheck)
        QCOMPARE(CommPort::errorFlags(LineCounters{}, moved, CommPort::kParityCheck), flags);
}

QTEST_GUILESS_MAIN(tst_CommPort)
#include "tst_comm_port.moc"
