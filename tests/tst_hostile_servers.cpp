// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
//
// Network ports against hostile servers on loopback, each on a thread of its
// own so that it sends as fast as the kernel takes bytes: floods of telnet
// commands, storms of negotiations and notifications, endless subnegotiation,
// servers that never speak, hang up at once, trickle, reset in the middle of
// a setting, and a long stream at full speed. Whatever a server does, the
// event loop keeps running, nothing received is lost, a connection that is
// dropped says why, and Open works again afterwards.
#include "net_peers.h"
#include "port/serial/comm_port.h"
#include "port/serial/net_device.h"
#include "port/serial/port_error.h"
#include "port/serial/telnet_codec.h"
#include "port_recorder.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <atomic>

using namespace telnet;
using namespace hostile;

namespace {

QString url(quint16 port)
{
    return QLatin1String(NetAddress::kRfc2217Scheme) + QStringLiteral("127.0.0.1:%1").arg(port);
}

// The byte at offset `at` of the long stream: every value, IAC included,
// shifted every few KiB, so that a byte out of place shows.
char streamByte(qint64 at)
{
    return char((at * 131 + (at >> 12)) & 0xFF);
}

constexpr qint64 kLongStream = 200LL * 1024 * 1024;

} // namespace

class tst_HostileServers : public QObject
{
    Q_OBJECT
private slots:
    void floodsAndStorms_data();
    void floodsAndStorms();
    void onePassTakesABoundedShare();
    void longStreamAtFullSpeed();
    void openingThatGoesWrong_data();
    void openingThatGoesWrong();
    void resetDuringASetting();
    void oneByteASecond();
    void windowAfterAStorm();
};

void tst_HostileServers::floodsAndStorms_data()
{
    // The attack, and why the port drops the connection (empty: it does not).
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("reason");
    QTest::newRow("endless subnegotiation")
        << int(EndlessSubnegotiation)
        << QStringLiteral("the server sent a subnegotiation longer than %1 bytes").arg(kMaxSubnegotiation);
    QTest::newRow("IAC IAC flood") << int(IacFlood) << QString();
    QTest::newRow("WILL/DO storm of the same requests") << int(SameRequests) << QString();
    QTest::newRow("DO/DONT storm switching an option")
        << int(Renegotiation)
        << QStringLiteral("the server sent a storm of telnet negotiations, more than %1 to answer")
               .arg(Negotiation::kMaxAnswers);
    QTest::newRow("NOP flood") << int(NopFlood) << QString();
    QTest::newRow("absurd notifications and answers") << int(Notifications) << QString();
}

void tst_HostileServers::floodsAndStorms()
{
    QFETCH(int, which);
    QFETCH(QString, reason);
    Tally tally;
    HostileServer server(HostileServer::Opening::Normal, attack(static_cast<Attack>(which), tally));
    CommPort port(onlyCom1(url(server.port())));
    Recorder rec;
    rec.attach(port);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    if (!reason.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason) + "$"));
    port.OpenPort();
    server.go();

    if (reason.isEmpty()) {
        // The flood goes on, and the event loop runs beside it: timers keep
        // coming while the server is still sending.
        QTRY_VERIFY_WITH_TIMEOUT(server.rawSent() > 8 * NetDevice::kReadPass, 20000);
        ticks = 0;
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 20000);
        QVERIFY2(server.attackRunning(), "the flood was over before the event loop ran again");
        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(server.attackDone(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rec.received.endsWith("after"), 20000);
        if (which == Notifications) {
            // The data between the notifications went in the blocks.
            QCOMPARE(rec.received, "a" + QByteArray(tally.blocks * kTogglesPerBlock, 'x') + "after");
        } else {
            QCOMPARE(rec.received, server.dataSent());
        }
        QVERIFY(port.IsOpen());
        QStringList events{"open"};
        if (which == Notifications) {
            events << QStringList{"cts", "dsr", "ring", "rlsd"} << QStringList{"cts", "dsr", "ring", "rlsd"};
            QStringList block;
            for (int i = 0; i < 2 * kTogglesPerBlock; ++i)
                block << "cts";
            // Overrun, framing and break; parity is not checked.
            block << "err:26"
                  << "break";
            for (int i = 0; i < tally.blocks; ++i)
                events << block;
            QVERIFY(!port.ModemLineState(ModemLine::CTS));
        }
        QCOMPARE(rec.withoutData(), events);
        if (which == SameRequests) {
            // One refusal each way of the option nobody wants; nothing else.
            const QByteArray answers = server.received();
            QCOMPARE(occurrences(answers, command(kWont, 99)), 1);
            QCOMPARE(occurrences(answers, command(kDont, 99)), 1);
            QCOMPARE(occurrences(answers, command(kWill, kBinary)), 1);
            QCOMPARE(occurrences(answers, command(kDo, kBinary)), 1);
        }
        port.ClosePort();
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rec.count("close"), 1, 20000);
        // What came before the offence is all there.
        QCOMPARE(rec.received, server.dataSent());
        QCOMPARE(rec.withoutData(), (QStringList{"open", "close"}));
        // The answers to the storm stopped at the bound.
        QVERIFY(occurrences(server.received(), command(kWont, kBinary)) <= Negotiation::kMaxAnswers);
    }

    QVERIFY(rec.failures.isEmpty());
    port.OpenPort();
    QVERIFY(port.WriteText("again"));
    QTRY_VERIFY(server.received().endsWith("again"));
    QCOMPARE(server.connections(), 2);
}

void tst_HostileServers::onePassTakesABoundedShare()
{
    // Commands that decode to nothing wait in the socket, two passes' worth,
    // with data behind them, all of it there to be read. One turn of the
    // event loop reads one pass of them; the data comes a turn later.
    const qsizetype commands = 2 * NetDevice::kReadPass;
    HostileServer server(HostileServer::Opening::Normal, [commands](HostileServer::Peer &peer) {
        QByteArray nops;
        while (nops.size() < commands)
            nops += QByteArray("\xff\xf1", 2);
        peer.send(nops);
        peer.sendData("after");
        peer.delivered();
    });
    CommPort port(onlyCom1(url(server.port())));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    server.go();
    // The port does not look meanwhile: the event loop is not run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!server.attackDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    QVERIFY(server.attackDone());
    QCoreApplication::processEvents();
    QCOMPARE(rec.received, QByteArray());
    QTRY_COMPARE(rec.received, QByteArray("after"));
    QCOMPARE(rec.withoutData(), QStringList{"open"});
}

void tst_HostileServers::longStreamAtFullSpeed()
{
    Tally tally;
    HostileServer server(HostileServer::Opening::Normal, attack(FullSpeed, tally, kLongStream, streamByte));
    CommPort port(onlyCom1(url(server.port())));
    Recorder rec;
    rec.attach(port);
    // Checked as it comes, against where it is in the stream.
    qint64 received = 0;
    qint64 wrongAt = -1;
    port.handlers.charsReceived = [&](int) {
        const QByteArray bytes = port.ReadAllText();
        for (qsizetype i = 0; i < bytes.size() && wrongAt < 0; ++i) {
            if (bytes[i] != streamByte(received + i))
                wrongAt = received + i;
        }
        received += bytes.size();
    };
    port.OpenPort();
    server.go();
    QTRY_VERIFY_WITH_TIMEOUT(received >= kLongStream || wrongAt >= 0, 120000);
    QCOMPARE(wrongAt, -1);
    QCOMPARE(received, kLongStream);
    QVERIFY(port.IsOpen());
    QCOMPARE(rec.withoutData(), QStringList{"open"});
    port.ClosePort();
    port.OpenPort();
    QVERIFY(port.WriteText("again"));
    QTRY_VERIFY(server.received().endsWith("again"));
}

void tst_HostileServers::openingThatGoesWrong_data()
{
    QTest::addColumn<int>("opening");
    // The setting answered otherwise, if any, and with what.
    QTest::addColumn<int>("setting");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("reason");
    const auto normal = int(HostileServer::Opening::Normal);
    QTest::newRow("accepts and never speaks") << int(HostileServer::Opening::Silent) << -1 << QByteArray()
                                              << "no answer to the telnet negotiation in time";
    QTest::newRow("closes at once") << int(HostileServer::Opening::CloseAtOnce) << -1 << QByteArray()
                                    << "the server closed the connection";
    QTest::newRow("answers one byte a second") << int(HostileServer::Opening::Trickle) << -1 << QByteArray()
                                               << "no answer to the telnet negotiation in time";
    QTest::newRow("rate answered as the largest there is")
        << normal << int(comport::kSetBaudrate) << QByteArray(4, '\xff') << "refused 9600 baud";
    QTest::newRow("rate answered as 0") << normal << int(comport::kSetBaudrate) << comport::baudrateValue(0)
                                        << "refused 9600 baud";
    QTest::newRow("data size answered as 200")
        << normal << int(comport::kSetDatasize) << QByteArray(1, char(200)) << "refused 8 data bits";
    QTest::newRow("parity answered as none there is")
        << normal << int(comport::kSetParity) << QByteArray(1, char(99)) << "refused no parity";
    QTest::newRow("stop size answered with two bytes")
        << normal << int(comport::kSetStopsize) << QByteArray(2, char(1))
        << "gave no answer to the line settings in time";
}

void tst_HostileServers::openingThatGoesWrong()
{
    QFETCH(int, opening);
    QFETCH(int, setting);
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);
    HostileServer server(static_cast<HostileServer::Opening>(opening));
    server.answer = [&](unsigned char asked, const QByteArray &value) {
        return asked == setting ? answer : value;
    };
    CommPort port(onlyCom1(url(server.port())));
    Recorder rec;
    rec.attach(port);
    try {
        port.OpenPort();
        QFAIL("the port opened");
    } catch (const PortError &e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message == url(server.port()) + QStringLiteral(": ") + reason, qPrintable(message));
    }
    QVERIFY(!port.IsOpen());
    QVERIFY(rec.events.isEmpty());

    port.OpenPort();
    QVERIFY(port.WriteText("again"));
    QTRY_VERIFY(server.received().endsWith("again"));
    QCOMPARE(rec.events, QStringList{"open"});
}

void tst_HostileServers::resetDuringASetting()
{
    HostileServer server(HostileServer::Opening::Normal);
    server.resetOnRate(4800);
    CommPort port(onlyCom1(url(server.port())));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    const QString reason = QStringLiteral("the connection broke: Connection reset by peer");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason) + "$"));
    try {
        port.setUserBaudrate(4800);
        QFAIL("a setting was taken by a server that reset the connection");
    } catch (const PortError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), url(server.port()) + QStringLiteral(": ") + reason);
    }
    // The connection is gone, and the port with it, once.
    QTRY_COMPARE(rec.count("close"), 1);
    QVERIFY(!port.IsOpen());
    QCOMPARE(rec.withoutData(), (QStringList{"open", "close"}));
    // The refused rate stays stored, as on any port; another opens.
    port.setUserBaudrate(9600);
    port.OpenPort();
    QVERIFY(port.WriteText("again"));
    QTRY_VERIFY(server.received().endsWith("again"));
}

void tst_HostileServers::oneByteASecond()
{
    // After a well-behaved open, data comes one byte a second; each is told
    // as it comes, and the port sits idle in between.
    HostileServer server(HostileServer::Opening::Normal, [](HostileServer::Peer &peer) {
        for (const char byte : QByteArray("abc")) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!peer.over() && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!peer.sendData(QByteArray(1, byte)))
                return;
        }
    });
    CommPort port(onlyCom1(url(server.port())));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    server.go();
    QTRY_COMPARE_WITH_TIMEOUT(rec.received, QByteArray("a"), 5000);
    QCOMPARE(rec.events, (QStringList{"open", "rx:1"}));
    QTRY_COMPARE_WITH_TIMEOUT(rec.received, QByteArray("abc"), 5000);
    QCOMPARE(rec.events, (QStringList{"open", "rx:1", "rx:1", "rx:1"}));
    QVERIFY(port.IsOpen());
}

void tst_HostileServers::windowAfterAStorm()
{
    // The window as a user sees it: what came before the storm is in the data
    // pane, the port closed once, and "Open COM" opens it again.
    ErrorRecorder errors;
    BeepCounter beeps;
    Tally tally;
    HostileServer server(HostileServer::Opening::Normal, attack(Renegotiation, tally));
    TTARVOLI_FRM w(mapPorts({url(server.port())}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("storm of telnet negotiations"));
    w.COMOPEN_CMD->click();
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Port open"));
    server.go();
    QTRY_COMPARE_WITH_TIMEOUT(paneLines(w.PROTOKOLL).last(), QByteArray("Port closed"), 20000);
    QCOMPARE(w.DATEN->text(), QByteArray("before"));
    QCOMPARE(paneLines(w.PROTOKOLL).count("Port closed"), 1);
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    w.COMOPEN_CMD->click();
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Port open"));
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Close COM"));
    QVERIFY(errors.messages.isEmpty());
    QCOMPARE(beeps.count, 0);
}

QTEST_MAIN(tst_HostileServers)
#include "tst_hostile_servers.moc"
