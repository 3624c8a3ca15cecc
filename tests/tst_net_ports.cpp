// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Network ports against real peers on loopback: ser2net in front of
// pseudo-terminals (raw and RFC 2217), pyserial's RFC 2217 server on its
// loop-back device for the modem lines, and a scripted server for refusals,
// line states, silence and malformed input.
#include "net_peers.h"
#include "port/serial/comm_port.h"
#include "port/serial/device_kinds.h"
#include "port/serial/net_device.h"
#include "port/serial/port_error.h"
#include "port/serial/telnet_codec.h"
#include "cpu_time.h"
#include "port_recorder.h"
#include "pty.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace telnet;

namespace {

// Every test address is the IPv4 loopback with a given port, so no test here depends on name
// lookup unless it writes a host name itself.
QString url(const char *scheme, quint16 port)
{
    return QLatin1String(scheme) + QStringLiteral("127.0.0.1:%1").arg(port);
}

// Every byte value, a long run of IAC, and every value again backwards.
QByteArray awkwardBytes()
{
    // The result is 256 + 300 + 256 + 7 = 819 bytes. In RFC 2217 mode each 0xff must be doubled on
    // the way out and halved on the way in, so a miscount in the long run shows up as a size or
    // content mismatch.
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    bytes += QByteArray(300, '\xff');
    for (int b = 255; b >= 0; --b)
        bytes.append(static_cast<char>(b));
    // Read as telnet, this tail would be an escaped IAC followed by a COM-PORT subnegotiation. As
    // data it must arrive as these exact seven bytes and never be acted on.
    bytes += "\xff\xff\xfa\x2c\x01\xff\xf0";
    return bytes;
}

void writeAll(CommPort &port, const QByteArray &bytes)
{
    // Splits the bytes into pieces of at most kOutputQueue, because each WriteText call is
    // required to succeed. The last piece may be shorter: for 819 bytes and a queue of 512, the
    // pieces are 512 and 307.
    for (qsizetype at = 0; at < bytes.size(); at += CommPort::kOutputQueue)
        QVERIFY(port.WriteText(bytes.mid(at, CommPort::kOutputQueue)));
}

// The requests of one command the server got, as their values.
QList<QByteArray> requestsOf(const FakeServer &server, unsigned char command)
{
    // Keeps the order in which the server got the requests, so callers can use last() for the
    // newest request and at() for a given position.
    QList<QByteArray> values;
    for (const FakeServer::Request &r : server.requests) {
        if (r.command == command)
            values << r.value;
    }
    return values;
}

// ser2net in front of two pseudo-terminals, and the accepter a test uses.
struct Ser2netSession
{
    explicit Ser2netSession(bool rfc2217_) : rfc2217(rfc2217_) {}
    // ser2net serves each mode on its own pseudo-terminal, so the test must read and write the one
    // that matches the chosen mode.
    Pty &pty() { return rfc2217 ? telnetPty : rawPty; }
    QString url() const
    {
        return rfc2217 ? ::url(NetAddress::kRfc2217Scheme, ser2net.rfc2217Port())
                       : ::url(NetAddress::kRawScheme, ser2net.rawPort());
    }

    bool rfc2217;
    Pty rawPty, telnetPty;
    // Declared after both pseudo-terminals on purpose: members are built in declaration order, so
    // their paths exist when ser2net is constructed with them.
    Ser2net ser2net{rawPty.path(), telnetPty.path()};
};

// A port opened on the scripted server, with the negotiation over.
struct FakeSession
{
    FakeServer server;
    // The server is declared first so that its port number is known when the port's address is
    // built; the port is not opened here.
    CommPort port{onlyCom1(url(NetAddress::kRfc2217Scheme, server.port()))};
    Recorder rec;

    // The recorder is attached before any test opens the port, so the "open" event is always the
    // first one recorded.
    FakeSession() { rec.attach(port); }
};

} // namespace

class tst_NetPorts : public QObject
{
    Q_OBJECT
private slots:
    void addressForms_data();
    void addressForms();

    void ser2netBytesBothWays_data();
    void ser2netBytesBothWays();
    void ser2netSettingsReachTheTty();
    void ser2netCloseAndReopen_data();
    void ser2netCloseAndReopen();
    void ser2netEndingMidStream_data();
    void ser2netEndingMidStream();

    void pyserialModemLinesFollowDtrAndRts();

    void refusedSettings_data();
    void refusedSettings();
    void whatIsSentAndWhatIsNotAsked();
    void lineStateNotifications_data();
    void lineStateNotifications();
    void modemStateNotifications();
    void silentServerTimesOutWhileTimersRun();
    void refusedConnectionFailsTheOpen();
    void plainTelnetServerCannotBeOpened();
    void endlessSubnegotiationDropsTheConnection();
    void floodsAndJunkAreIgnored();
    void nothingIsToldWhileASettingWaits();

    void rawTcpTakesAnySettingAndHasNoLines();
    void rateAndFlowControlAreSent_data();
    void rateAndFlowControlAreSent();
    void refusedFlowControl();
    void breakIsSentAfterTheQueuedBytes();
    void rawTcpCannotCarryABreak();
    void namesAndIpv6Connect();
    void answerBehindMuchDataStillCounts();

    void windowProbeDoesNotConnectAndOpenDecides();
    void windowTakesTheRefusalPaths();
};

void tst_NetPorts::addressForms_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Valid rows give the host as the parser should return it: a bracketed IPv6 address comes back
    // without brackets, and 65535 is the highest port accepted.
    QTest::newRow("rfc2217 by name") << "rfc2217://localhost:2217" << true << "localhost" << 2217;
    QTest::newRow("raw IPv4") << "socket://127.0.0.1:1" << true << "127.0.0.1" << 1;
    QTest::newRow("IPv6 in brackets") << "rfc2217://[::1]:65535" << true << "::1" << 65535;
    QTest::newRow("dotted name") << "socket://rack-3.lab_net.example:4001" << true << "rack-3.lab_net.example"
                                 << 4001;
    // Malformed rows cover a missing or empty port, a missing host, an IPv6 address without
    // brackets, ports 0 and 65536, signs and letters in the port, bad IPv4 addresses, and anything
    // after the port.
    QTest::newRow("no port") << "rfc2217://localhost" << false << "" << 0;
    QTest::newRow("empty port") << "rfc2217://localhost:" << false << "" << 0;
    QTest::newRow("no host") << "socket://:4000" << false << "" << 0;
    QTest::newRow("IPv6 without brackets") << "socket://::1:4000" << false << "" << 0;
    QTest::newRow("unclosed bracket") << "rfc2217://[::1:4000" << false << "" << 0;
    QTest::newRow("bracketed IPv4") << "rfc2217://[127.0.0.1]:4000" << false << "" << 0;
    QTest::newRow("port 0") << "rfc2217://localhost:0" << false << "" << 0;
    QTest::newRow("port past 65535") << "rfc2217://localhost:65536" << false << "" << 0;
    QTest::newRow("port with letters") << "rfc2217://localhost:22a" << false << "" << 0;
    QTest::newRow("signed port") << "rfc2217://localhost:+22" << false << "" << 0;
    QTest::newRow("bad IPv4") << "socket://300.1.1.1:80" << false << "" << 0;
    QTest::newRow("blank in host") << "socket://my host:80" << false << "" << 0;
    QTest::newRow("options after the port") << "rfc2217://localhost:2217?logging=debug" << false << "" << 0;
    QTest::newRow("path after the port") << "socket://localhost:80/x" << false << "" << 0;
}

void tst_NetPorts::addressForms()
{
    QFETCH(QString, path);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    // Every row, malformed or not, must still be recognised as a network path, so a malformed one
    // is rejected as a bad network address rather than taken as another kind of path.
    QVERIFY(isNetworkPath(path));
    QCOMPARE(netAddress(path).has_value(), valid);
    DeviceMap map;
    if (valid) {
        const NetAddress address = parseNetAddress(path);
        QCOMPARE(address.host, host);
        QCOMPARE(int(address.port), port);
        // A "number=path" entry stores the path unchanged under that number.
        map.assign(QStringLiteral("2=") + path);
        QCOMPARE(map.path(2), path);
    } else {
        try {
            map.assign(QStringLiteral("2=") + path);
            QFAIL("a malformed network port was taken");
        } catch (const std::invalid_argument &e) {
            const QString message = QString::fromUtf8(e.what());
            // The error has to quote the path as typed and show the accepted form, so a user can
            // see what went wrong.
            QVERIFY2(message.contains(QLatin1Char('\'') + path + QLatin1Char('\'')), qPrintable(message));
            QVERIFY2(message.contains(QLatin1String("rfc2217://HOST:PORT")), qPrintable(message));
        }
        // Opening it fails as a device that cannot be opened.
        CommPort commPort(onlyCom1(path));
        // A malformed address gets as far as the open and is refused there with PortError, the
        // same as any port that cannot be opened.
        QVERIFY_THROWS_EXCEPTION(PortError, commPort.OpenPort());
    }
}

void tst_NetPorts::ser2netBytesBothWays_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("raw") << false;
    QTest::newRow("rfc2217") << true;
}

void tst_NetPorts::ser2netBytesBothWays()
{
    QFETCH(bool, rfc2217);
    Ser2netSession session(rfc2217);
    QVERIFY2(session.ser2net.start(), qPrintable(session.ser2net.failure()));
    Pty &pty = session.pty();
    CommPort port(onlyCom1(session.url()));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    QCOMPARE(rec.events, QStringList{"open"});

    const QByteArray bytes = awkwardBytes();
    writeAll(port, bytes);
    // The pseudo-terminal sees only the serial side. Getting back exactly the bytes written shows
    // that telnet escaping, where used, was undone on the way out.
    QCOMPARE(pty.read(bytes.size()), bytes);

    pty.write(bytes);
    // Up to 10 s is allowed, because 819 bytes pass through ser2net and, in RFC 2217 mode, through
    // escaping in both directions.
    QTRY_COMPARE_WITH_TIMEOUT(rec.received.size(), bytes.size(), 10000);
    QCOMPARE(rec.received, bytes);
    QVERIFY(rec.failures.isEmpty());
    // Passing bytes in either direction must add no events beyond "open".
    QCOMPARE(rec.withoutData(), QStringList{"open"});
}

void tst_NetPorts::ser2netSettingsReachTheTty()
{
    Ser2netSession session(true);
    QVERIFY2(session.ser2net.start(), qPrintable(session.ser2net.failure()));
    Pty &pty = session.pty();
    CommPort port(onlyCom1(session.url()));
    // The rate is set before the open, so it takes effect as part of opening.
    port.setUserBaudrate(19200);
    port.OpenPort();
    // The check reads the terminal settings on the pseudo-terminal, which shows what ser2net
    // applied on its side.
    QCOMPARE(ttyView(pty.master()).rate, 19200u);
    QCOMPARE(ttyView(pty.master()).twoStopBits, false);

    port.setUserBaudrate(115200);
    QCOMPARE(ttyView(pty.master()).rate, 115200u);
    port.setStopbits(Stopbits::sb2);
    QCOMPARE(ttyView(pty.master()).twoStopBits, true);
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told,
    // so only ser2net's answers show these two.
    port.setDatabits(Databits::db7);
    port.setParity(Parity::paEven);

    // A Linux line has no 1.5 stop bits; ser2net answers with what it could
    // do, and that answer decides. The tty keeps running as it was.
    QVERIFY_THROWS_EXCEPTION(PortError, port.setStopbits(Stopbits::sb15));
    // After a 1.5 stop bit request is refused, both the two stop bits and the 115200 rate must
    // still be in force on the tty.
    QCOMPARE(ttyView(pty.master()).twoStopBits, true);
    QCOMPARE(ttyView(pty.master()).rate, 115200u);
    port.setStopbits(Stopbits::sb1);
    QCOMPARE(ttyView(pty.master()).twoStopBits, false);

    // Four data bits are refused here, without asking.
    QVERIFY_THROWS_EXCEPTION(PortError, port.setDatabits(Databits::db4));
    QVERIFY(port.IsOpen());
}

void tst_NetPorts::ser2netCloseAndReopen_data()
{
    ser2netBytesBothWays_data();
}

void tst_NetPorts::ser2netCloseAndReopen()
{
    QFETCH(bool, rfc2217);
    Ser2netSession session(rfc2217);
    QVERIFY2(session.ser2net.start(), qPrintable(session.ser2net.failure()));
    Pty &pty = session.pty();
    CommPort port(onlyCom1(session.url()));
    Recorder rec;
    rec.attach(port);
    // A single CommPort object is opened and closed three times. The upper-case echo tells which
    // direction each word travelled.
    for (const QByteArray &word : {QByteArray("first"), QByteArray("second"), QByteArray("third")}) {
        port.OpenPort();
        QVERIFY(port.WriteText(word));
        QCOMPARE(pty.read(word.size()), word);
        pty.write(word.toUpper());
        QTRY_VERIFY_WITH_TIMEOUT(rec.received.endsWith(word.toUpper()), 5000);
        port.ClosePort();
    }
    QCOMPARE(rec.received, QByteArray("FIRSTSECONDTHIRD"));
    // Each cycle must give exactly one open and one close, with nothing left over from an earlier
    // connection.
    QCOMPARE(rec.withoutData(), (QStringList{"open", "close", "open", "close", "open", "close"}));
}

void tst_NetPorts::ser2netEndingMidStream_data()
{
    ser2netBytesBothWays_data();
}

void tst_NetPorts::ser2netEndingMidStream()
{
    QFETCH(bool, rfc2217);
    Ser2netSession session(rfc2217);
    QVERIFY2(session.ser2net.start(), qPrintable(session.ser2net.failure()));
    Pty &pty = session.pty();
    CommPort port(onlyCom1(session.url()));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    QTimer stream;
    connect(&stream, &QTimer::timeout,
            [&pty] { ::write(pty.master(), QByteArray(512, 'x').constData(), 512); });
    stream.start(5);
    // More than 4096 bytes received shows the stream is really running before ser2net is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(rec.received.size() > 4096, 10000);
    session.ser2net.stop();
    // Losing the server must produce exactly one close, and the port must end up closed.
    QTRY_COMPARE_WITH_TIMEOUT(rec.count("close"), 1, 5000);
    QVERIFY(!port.IsOpen());
    stream.stop();
    // Snapshot of the events, so the wait below can show that nothing at all was added after the
    // close.
    const QStringList after = rec.events;
    const double before = cpuSeconds();
    QTest::qWait(300);
    // Over 300 ms, less than 0.1 s of CPU time is allowed. A port that kept polling a dead socket
    // would go past that.
    QVERIFY2(cpuSeconds() - before < 0.1, "the process kept busy after the server went");
    QCOMPARE(rec.events, after);
    QCOMPARE(rec.withoutData(), (QStringList{"open", "close"}));
    // A server going away counts as a close, not as a failure.
    QVERIFY(rec.failures.isEmpty());
}

void tst_NetPorts::pyserialModemLinesFollowDtrAndRts()
{
    // Fails with a hint rather than skipping, so a missing dependency cannot pass unnoticed.
    QVERIFY2(
        QFile::exists(PyserialServer::scriptPath()),
        "pyserial's example RFC 2217 server is missing: scripts/install-deps.sh installs python3-serial");
    PyserialServer server;
    QVERIFY2(server.start(), qPrintable(server.output()));
    CommPort port(onlyCom1(url(NetAddress::kRfc2217Scheme, server.port())));
    Recorder rec;
    rec.attach(port);
    port.OpenPort();
    // The server raises DTR and RTS when a client connects and says so at
    // once; the open drops both, which the server reports at its next look
    // at the lines, once a second.
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("dsr") == 2 && rec.count("cts") == 2, 5000);
    QVERIFY(!port.ModemLineState(ModemLine::DSR));
    QVERIFY(!port.ModemLineState(ModemLine::CTS));

    // On the server's loop-back, DTR drives DSR and RTS drives CTS, as the checks below rely on.
    port.SetDtr(true);
    QTRY_VERIFY_WITH_TIMEOUT(port.ModemLineState(ModemLine::DSR), 5000);
    QVERIFY(rec.count("dsr") >= 1);
    QVERIFY(!port.ModemLineState(ModemLine::CTS));

    port.SetRts(true);
    QTRY_VERIFY_WITH_TIMEOUT(port.ModemLineState(ModemLine::CTS), 5000);
    QVERIFY(rec.count("cts") >= 1);

    const int dsrBefore = rec.count("dsr");
    port.SetDtr(false);
    QTRY_VERIFY_WITH_TIMEOUT(!port.ModemLineState(ModemLine::DSR), 5000);
    QVERIFY(rec.count("dsr") > dsrBefore);
    // Dropping DTR leaves CTS up, which shows the two lines are set separately.
    QVERIFY(port.ModemLineState(ModemLine::CTS));

    // Its loop-back carries bytes too, IAC included.
    QVERIFY(port.WriteText(QByteArray("\xff\x00\xffok", 5)));
    QTRY_COMPARE_WITH_TIMEOUT(rec.received, QByteArray("\xff\x00\xffok", 5), 5000);
    QVERIFY(rec.failures.isEmpty());
}

void tst_NetPorts::refusedSettings_data()
{
    // Which setting is changed on the open port, which request the server
    // answers otherwise (an empty answer: none at all) and with what.
    QTest::addColumn<int>("setting");
    // The setting column picks a case in the switch of refusedSettings: 0 rate, 1 data bits, 2
    // stop bits, any other value parity.
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("rate answered as another")
        << 0 << int(comport::kSetBaudrate) << comport::baudrateValue(9600);
    // 200 is not a data size the port could have asked for.
    QTest::newRow("data size out of range") << 1 << int(comport::kSetDatasize) << QByteArray(1, char(200));
    // The port asks for 1.5 stop bits and the server answers 2, which counts as a refusal.
    QTest::newRow("1.5 stop bits answered as 2") << 2 << int(comport::kSetStopsize) << QByteArray(1, char(2));
    QTest::newRow("parity never answered") << 3 << int(comport::kSetParity) << QByteArray();
}

void tst_NetPorts::refusedSettings()
{
    QFETCH(int, setting);
    QFETCH(int, command);
    QFETCH(QByteArray, answer);
    FakeSession s;
    s.port.OpenPort();
    bool refusing = true;
    // Any request other than the chosen one, or any request at all once refusing is cleared, is
    // echoed back, which the port takes as acceptance. Returning nullopt sends no answer at all.
    s.server.answer = [&](unsigned char asked, const QByteArray &value) -> std::optional<QByteArray> {
        if (!refusing || asked != command)
            return value;
        if (answer.isEmpty())
            return std::nullopt;
        return answer;
    };
    auto change = [&] {
        switch (setting) {
        case 0:
            s.port.setUserBaudrate(57600);
            break;
        case 1:
            s.port.setDatabits(Databits::db7);
            break;
        case 2:
            s.port.setStopbits(Stopbits::sb15);
            break;
        default:
            s.port.setParity(Parity::paEven);
        }
    };
    // All four kinds of refusal, including a missing answer, must end in PortError.
    QVERIFY_THROWS_EXCEPTION(PortError, change());
    QVERIFY(s.port.IsOpen());
    // The refused value stays stored, so the next change of another setting
    // is refused as well; the line was set back to what it ran with.
    QVERIFY_THROWS_EXCEPTION(PortError, s.port.setUserBaudrate(setting == 0 ? 38400 : 4800));
    refusing = false;
    // With refusing cleared, the server echoes every request, so the whole set now goes through
    // and the newest rate request carries 2400.
    s.port.setUserBaudrate(2400);
    QCOMPARE(requestsOf(s.server, comport::kSetBaudrate).last(), comport::baudrateValue(2400));
    // A setting comes with a reply on its own; nothing reached the handlers.
    QCOMPARE(s.rec.events, QStringList{"open"});
}

void tst_NetPorts::whatIsSentAndWhatIsNotAsked()
{
    FakeSession s;
    // 0x0001FFFF is 131071. It goes out big-endian as 00 01 FF FF, and the server's recorded value
    // holds the bytes after its unescaping.
    s.port.setUserBaudrate(0x0001FFFF); // IAC inside the value is escaped
    s.port.OpenPort();
    auto answered = [&](unsigned char command) { return requestsOf(s.server, command); };
    QCOMPARE(answered(comport::kSetBaudrate), QList<QByteArray>{QByteArray("\x00\x01\xff\xff", 4)});
    // Defaults at open, under the RFC 2217 codes: data size 8, parity 1 (none), stop size 1 (one
    // stop bit).
    QCOMPARE(answered(comport::kSetDatasize), QList<QByteArray>{QByteArray(1, 8)});
    QCOMPARE(answered(comport::kSetParity), QList<QByteArray>{QByteArray(1, 1)});
    QCOMPARE(answered(comport::kSetStopsize), QList<QByteArray>{QByteArray(1, 1)});
    // Both buffers are purged once as part of opening.
    QCOMPARE(answered(comport::kPurgeData), QList<QByteArray>{QByteArray(1, comport::kPurgeBoth)});
    // At open, DTR off and RTS off are sent first, then flow control (none), in that order.
    QCOMPARE(answered(comport::kSetControl), (QList<QByteArray>{QByteArray(1, comport::kControlDtrOff),
                                                                QByteArray(1, comport::kControlRtsOff),
                                                                QByteArray(1, comport::kControlNoFlow)}));
    // The modem-state mask is sent once; its value is not checked here.
    QCOMPARE(answered(comport::kSetModemstateMask).size(), 1);
    // The line-state mask covers overrun, framing and break only. Parity is not in it, which
    // matches the "parity is not checked" row of lineStateNotifications.
    QCOMPARE(answered(comport::kSetLinestateMask),
             QList<QByteArray>{
                 QByteArray(1, comport::kLineOverrun | comport::kLineFraming | comport::kLineBreak)});
    // Binary both ways, no go-ahead both ways, and the option itself.
    for (const QByteArray &ask :
         {QByteArray("\xff\xfb\x00", 3), QByteArray("\xff\xfd\x00", 3), QByteArray("\xff\xfb\x03"),
          QByteArray("\xff\xfd\x03"), QByteArray("\xff\xfb\x2c")})
        QVERIFY2(s.server.raw.contains(ask), ask.toHex().constData());

    s.port.setStopbits(Stopbits::sb15);
    // 3 is the RFC 2217 stop size code for 1.5 stop bits. The echoing server accepts it here.
    QCOMPARE(answered(comport::kSetStopsize).last(), QByteArray(1, 3));
    const auto before = s.server.requests.size();
    QVERIFY_THROWS_EXCEPTION(PortError, s.port.setDatabits(Databits::db4));
    // The unchanged request count proves that four data bits were refused without any request
    // reaching the server.
    QCOMPARE(s.server.requests.size(), before);

    s.port.SetDtr(true);
    s.port.SetRts(true);
    // The whole set went again with the stop bits, flow control with it.
    QTRY_COMPARE(answered(comport::kSetControl).size(), 6);
    QCOMPARE(answered(comport::kSetControl).at(3), QByteArray(1, comport::kControlNoFlow));
    QCOMPARE(
        answered(comport::kSetControl).mid(4),
        (QList<QByteArray>{QByteArray(1, comport::kControlDtrOn), QByteArray(1, comport::kControlRtsOn)}));
    QCOMPARE(s.rec.events, QStringList{"open"});
}

void tst_NetPorts::lineStateNotifications_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("events");
    // The event names show the line-state value in decimal, so 0x0A shows as err:10.
    QTest::newRow("framing") << 0x08 << QStringList{"err:8"};
    QTest::newRow("overrun and framing") << 0x0A << QStringList{"err:10"};
    QTest::newRow("parity is not checked") << 0x04 << QStringList{};
    // A break gives the error event and then a separate break event.
    QTest::newRow("break") << 0x10 << QStringList{"err:16", "break"};
    // 0x61 sets only the data-ready and transmitter-empty bits, so it must give no event.
    QTest::newRow("data ready and transmitter empty only") << 0x61 << QStringList{};
}

void tst_NetPorts::lineStateNotifications()
{
    QFETCH(int, state);
    QFETCH(QStringList, events);
    FakeSession s;
    s.port.OpenPort();
    s.server.notify(comport::kNotifyLinestate, QByteArray(1, char(state)));
    // A framing error after it marks where the notification under test ends.
    s.server.notify(comport::kNotifyLinestate, QByteArray(1, char(0x08)));
    // Waits for at least the open, the expected events and the marker. The extra 50 ms after that
    // gives any surplus event time to appear before the exact comparison.
    QTRY_VERIFY(s.rec.events.size() >= 2 + events.size());
    QTest::qWait(50);
    QCOMPARE(s.rec.events, QStringList{"open"} + events + QStringList{"err:8"});
}

void tst_NetPorts::modemStateNotifications()
{
    FakeSession s;
    s.port.OpenPort();
    // 0x33 has CTS and DSR up, together with their delta bits.
    s.server.notify(comport::kNotifyModemstate, QByteArray(1, char(0x33)));
    QTRY_COMPARE(s.rec.events, (QStringList{"open", "cts", "dsr"}));
    QVERIFY(s.port.ModemLineState(ModemLine::CTS));
    QVERIFY(s.port.ModemLineState(ModemLine::DSR));
    QVERIFY(!s.port.ModemLineState(ModemLine::RLSD));
    // A ring that is over by the time it is told still counts, once.
    s.server.notify(comport::kNotifyModemstate, QByteArray(1, char(0x34)));
    QTRY_COMPARE(s.rec.events, (QStringList{"open", "cts", "dsr", "ring"}));
    // 0x88 is carrier with its delta bit. CTS and DSR fall as well, and the expected list reports
    // both falls even though their delta bits are clear.
    s.server.notify(comport::kNotifyModemstate, QByteArray(1, char(0x88)));
    QTRY_COMPARE(s.rec.events, (QStringList{"open", "cts", "dsr", "ring", "cts", "dsr", "rlsd"}));
    QVERIFY(s.port.ModemLineState(ModemLine::RLSD));
    QVERIFY(!s.port.ModemLineState(ModemLine::CTS));
}

void tst_NetPorts::silentServerTimesOutWhileTimersRun()
{
    FakeServer server;
    server.silent = true;
    CommPort port(onlyCom1(url(NetAddress::kRfc2217Scheme, server.port())));
    Recorder rec;
    rec.attach(port);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // A 20 ms ticker makes it visible whether the event loop ran while the open was waiting.
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(PortError, port.OpenPort());
    // At least 2.9 s must pass, which matches a wait of about three seconds for a server that
    // never answers.
    QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!port.IsOpen());
    // The wait ran the event loop: timers went on.
    QVERIFY2(ticks >= 30, qPrintable(QString::number(ticks)));
    // An open that ends in an exception reports nothing through the handlers.
    QVERIFY(rec.events.isEmpty());
    // The client speaks first, so the silent server still received an IAC WILL.
    QVERIFY(server.raw.startsWith("\xff\xfb"));
}

void tst_NetPorts::refusedConnectionFailsTheOpen()
{
    // A loopback port with no listener, so connecting to it is refused at once.
    const quint16 nobody = freeLoopbackPort();
    for (const char *scheme : {NetAddress::kRfc2217Scheme, NetAddress::kRawScheme}) {
        CommPort port(onlyCom1(url(scheme, nobody)));
        try {
            port.OpenPort();
            QFAIL("a connection nobody took was opened");
        } catch (const PortError &e) {
            // Both schemes must give the same kind of message, containing "refused".
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("refused")), e.what());
        }
        QVERIFY(!port.IsOpen());
    }
    CommPort byName(onlyCom1(QStringLiteral("socket://localhost:%1").arg(nobody)));
    // Only the exception is checked for the named host; its text is not.
    QVERIFY_THROWS_EXCEPTION(PortError, byName.OpenPort());
}

void tst_NetPorts::plainTelnetServerCannotBeOpened()
{
    FakeServer server;
    server.plainTelnet = true;
    CommPort port(onlyCom1(url(NetAddress::kRfc2217Scheme, server.port())));
    QElapsedTimer clock;
    clock.start();
    try {
        port.OpenPort();
        QFAIL("a server without COM-PORT-OPTION was opened");
    } catch (const PortError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("COM-PORT-OPTION")), e.what());
    }
    // The server said no; there is nothing to wait for.
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(!port.IsOpen());
}

void tst_NetPorts::endlessSubnegotiationDropsTheConnection()
{
    FakeSession s;
    s.port.OpenPort();
    QByteArray junk = "before";
    junk += QByteArray("\xff\xfa\x2c\x01", 4);
    // An unfinished COM-PORT subnegotiation three times longer than kMaxSubnegotiation, with no SE
    // at any point.
    junk += QByteArray(3 * kMaxSubnegotiation, 'z');
    s.server.send(junk);
    QTRY_COMPARE(s.rec.count("close"), 1);
    // Only the bytes before the subnegotiation reach the reader; none of the 'z' bytes count as
    // data.
    QCOMPARE(s.rec.received, QByteArray("before"));
    const double before = cpuSeconds();
    QTest::qWait(200);
    // Once the connection has been dropped, the port must not keep the process busy.
    QVERIFY(cpuSeconds() - before < 0.1);
    QCOMPARE(s.rec.withoutData(), (QStringList{"open", "close"}));
}

void tst_NetPorts::floodsAndJunkAreIgnored()
{
    FakeSession s;
    s.port.OpenPort();
    QByteArray junk;
    // 500 rounds of 12 bytes each make 6000 bytes of telnet noise in front of the real data.
    for (int i = 0; i < 500; ++i) {
        junk += QByteArray("\xff\xfd\x63", 3); // DO an unknown option
        junk += QByteArray("\xff\xfb\x4d", 3); // WILL an unknown option
        junk += QByteArray("\xff\xc8", 2);     // a command byte telnet does not have
        junk += QByteArray("\xff\xf1", 2);     // NOP
        junk += QByteArray("\xff\xf0", 2);     // SE with no SB
    }
    junk += QByteArray("\xff\xfa\x63xyz\xff\xf0", 8);          // subnegotiation of an unknown option
    junk += QByteArray("\xff\xfa\x2c\x6b\x01\x02\xff\xf0", 8); // modem state two bytes long
    junk += QByteArray("\xff\xfa\x2c\xfa\x01\xff\xf0", 7);     // unknown COM-PORT command
    junk += QByteArray("\xff\xfa\x2c\x65\x00\x00\xff\xf0", 8); // an answer nobody asked for
    junk += QByteArray("\xff\xfa\x2c\x6b\x10\xff\xfd\x00", 8); // cut off by a command
    junk += "after";
    s.server.send(junk);
    // Only "after" may come through as data; every byte before it must be consumed by the telnet
    // layer.
    QTRY_COMPARE(s.rec.received, QByteArray("after"));
    QTest::qWait(100);
    QVERIFY(s.port.IsOpen());
    QCOMPARE(s.rec.withoutData(), QStringList{"open"});
    // Each unknown option was refused once, not once per request.
    QCOMPARE(occurrences(s.server.raw, QByteArray("\xff\xfc\x63", 3)), 1);
    QCOMPARE(occurrences(s.server.raw, QByteArray("\xff\xfe\x4d", 3)), 1);
    // And the port still works.
    s.port.setUserBaudrate(1200);
    // A lone 0xff still goes out as one data byte, seen unescaped by the server, and the setting
    // before it still gets its answer.
    QVERIFY(s.port.WriteText("\xff"));
    QTRY_COMPARE(s.server.data, QByteArray("\xff"));
}

void tst_NetPorts::nothingIsToldWhileASettingWaits()
{
    FakeSession s;
    s.port.OpenPort();
    // The server sends data and a line change before it answers, late.
    s.server.answer = [&](unsigned char command, const QByteArray &value) -> std::optional<QByteArray> {
        if (command != comport::kSetParity)
            return value;
        s.server.send("meanwhile");
        // 0x11 is CTS up together with its delta bit.
        s.server.notify(comport::kNotifyModemstate, QByteArray(1, char(0x11)));
        QTimer::singleShot(300, &s.server, [&s, value] {
            // The reply code is the request code plus kServerOffset, and it carries the value the
            // client asked for.
            s.server.send(comport::request(comport::kSetParity + comport::kServerOffset, value));
        });
        return std::nullopt;
    };
    bool inCall = false;
    QStringList duringCall;
    // These replace the recorder's handlers for receive and CTS, so the test can note whether
    // either runs during the setParity call.
    s.port.handlers.charsReceived = [&](int) {
        if (inCall)
            duringCall << "rx";
        s.rec.received += s.port.ReadAllText();
    };
    s.port.handlers.ctsChanged = [&] {
        if (inCall)
            duringCall << "cts";
        s.rec.events << "cts";
    };
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    inCall = true;
    s.port.setParity(Parity::paOdd);
    inCall = false;
    // Ticks prove the event loop ran while setParity waited for its answer.
    QVERIFY(ticks > 0);
    // Nothing may be delivered to the handlers while the call waits; the data and the CTS change
    // only arrive afterwards.
    QCOMPARE(duringCall, QStringList{});
    QTRY_COMPARE(s.rec.received, QByteArray("meanwhile"));
    QTRY_VERIFY(s.rec.events.contains("cts"));
    QVERIFY(s.port.ModemLineState(ModemLine::CTS));
}

// Registers FlowControl so it can be used as a QTest data column.
Q_DECLARE_METATYPE(FlowControl)

void tst_NetPorts::rateAndFlowControlAreSent_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<FlowControl>("flow");
    QTest::addColumn<int>("control");
    // 1, 2 and 3 are the RFC 2217 SET-CONTROL codes for no flow control, XON/XOFF and hardware
    // flow control.
    QTest::newRow("921600, none") << 921600 << FlowControl::None << 1;
    QTest::newRow("250000, XON/XOFF") << 250000 << FlowControl::XonXoff << 2;
    QTest::newRow("4000000, RTS/CTS") << 4000000 << FlowControl::RtsCts << 3;
}

void tst_NetPorts::rateAndFlowControlAreSent()
{
    QFETCH(int, rate);
    QFETCH(FlowControl, flow);
    QFETCH(int, control);
    FakeSession s;
    s.port.setUserBaudrate(rate);
    s.port.setFlowControl(1, flow);
    s.port.OpenPort();
    QCOMPARE(requestsOf(s.server, comport::kSetBaudrate),
             QList<QByteArray>{comport::baudrateValue(static_cast<quint32>(rate))});
    QCOMPARE(requestsOf(s.server, comport::kSetControl).last(), QByteArray(1, static_cast<char>(control)));
    // lineInUse reports the rate and flow control actually in force after the server agreed to
    // them.
    QCOMPARE(s.port.lineInUse()->baudrate, rate);
    QCOMPARE(s.port.lineInUse()->flowControl, flow);
    // Changed on the open port, it goes with the rest of the set.
    s.port.setFlowControl(1, FlowControl::None);
    QCOMPARE(requestsOf(s.server, comport::kSetControl).last(), QByteArray(1, comport::kControlNoFlow));
}

void tst_NetPorts::refusedFlowControl()
{
    // A server that has no hardware flow control answers with what it does.
    auto noHardwareFlow = [](unsigned char command, const QByteArray &value) -> std::optional<QByteArray> {
        // Only a request for hardware flow control is answered with "no flow"; everything else is
        // echoed.
        if (command == comport::kSetControl && value == QByteArray(1, comport::kControlHardwareFlow))
            return QByteArray(1, comport::kControlNoFlow);
        return value;
    };
    {
        FakeSession s;
        s.server.answer = noHardwareFlow;
        s.port.setFlowControl(1, FlowControl::RtsCts);
        QString message;
        try {
            s.port.OpenPort();
        } catch (const PortError &e) {
            message = QString::fromUtf8(e.what());
        }
        // A refusal during the open ends it, and the message names the flow control that was
        // refused.
        QVERIFY2(message.endsWith(QLatin1String("refused RTS/CTS flow control")), qPrintable(message));
        QVERIFY(!s.port.IsOpen());
    }
    FakeSession s;
    s.server.answer = noHardwareFlow;
    s.port.setFlowControl(1, FlowControl::XonXoff);
    s.port.OpenPort();
    // Changing to RTS/CTS on the open port is refused with PortError while XON/XOFF is running.
    QVERIFY_THROWS_EXCEPTION(PortError, s.port.setFlowControl(1, FlowControl::RtsCts));
    // The line was set back to what it ran with.
    QTRY_COMPARE(requestsOf(s.server, comport::kSetControl).last(), QByteArray(1, comport::kControlXonXoff));
}

void tst_NetPorts::breakIsSentAfterTheQueuedBytes()
{
    FakeSession s;
    int sent = 0;
    // Counts how many times the port reports a break as done.
    s.port.handlers.breakSent = [&] { ++sent; };
    s.port.OpenPort();
    QVERIFY(s.port.WriteText("ab"));
    s.port.SendBreak();
    QVERIFY(s.port.WriteText("cd"));
    QTRY_COMPARE(sent, 1);
    QTRY_COMPARE(s.server.data, QByteArray("abcd"));
    const QByteArray on = comport::request(comport::kSetControl, comport::kControlBreakOn);
    const QByteArray off = comport::request(comport::kSetControl, comport::kControlBreakOff);
    const qsizetype onAt = s.server.raw.indexOf(on);
    const qsizetype offAt = s.server.raw.indexOf(off);
    // The order on the wire must be "ab", break on, break off, then "cd": the break waits for the
    // bytes queued before it, and the bytes after it wait for the break.
    QVERIFY(onAt > s.server.raw.indexOf("ab"));
    QVERIFY(offAt > onAt);
    QVERIFY(s.server.raw.indexOf("cd") > offAt);
}

void tst_NetPorts::rawTcpCannotCarryABreak()
{
    FakeServer server;
    // On a raw port the silent server only accepts the connection; nothing is negotiated.
    server.silent = true;
    CommPort port(onlyCom1(url(NetAddress::kRawScheme, server.port())));
    QStringList refused;
    // On a raw port the break is reported through this handler, not thrown as an exception.
    port.handlers.breakRefused = [&](const QString &reason) { refused << reason; };
    port.OpenPort();
    port.SendBreak();
    QTRY_COMPARE(refused.size(), 1);
    QVERIFY2(refused.first().endsWith(QLatin1String("a raw TCP port cannot carry a break")),
             qPrintable(refused.first()));
}

void tst_NetPorts::rawTcpTakesAnySettingAndHasNoLines()
{
    FakeServer server;
    server.silent = true;
    CommPort port(onlyCom1(url(NetAddress::kRawScheme, server.port())));
    Recorder rec;
    rec.attach(port);
    // Four data bits are taken here, unlike on an RFC 2217 port, and the settings below are
    // accepted without error.
    port.setDatabits(Databits::db4);
    port.OpenPort();
    port.setStopbits(Stopbits::sb15);
    port.setUserBaudrate(110);
    port.setParity(Parity::paMark);
    port.SetDtr(true);
    port.SetRts(true);
    // A raw port has no modem lines, so each line reads false even with DTR and RTS set.
    for (const ModemLine line : {ModemLine::CTS, ModemLine::DSR, ModemLine::RING, ModemLine::RLSD})
        QVERIFY(!port.ModemLineState(line));
    // Bytes that look like telnet pass unchanged in both directions.
    QVERIFY(port.WriteText(QByteArray("\xff\xfa\x2c\x01\xff\xf0\x00", 7)));
    QTRY_COMPARE(server.raw, QByteArray("\xff\xfa\x2c\x01\xff\xf0\x00", 7));
    server.send(QByteArray("\xff\xfb\x00\x00", 4));
    QTRY_COMPARE(rec.received, QByteArray("\xff\xfb\x00\x00", 4));
    // A disconnect by the server gives exactly one close and no failure.
    server.disconnectClient();
    QTRY_COMPARE(rec.count("close"), 1);
    QCOMPARE(rec.withoutData(), (QStringList{"open", "close"}));
    QVERIFY(rec.failures.isEmpty());
}

void tst_NetPorts::namesAndIpv6Connect()
{
    FakeServer byName;
    CommPort named(onlyCom1(QStringLiteral("rfc2217://localhost:%1").arg(byName.port())));
    named.OpenPort();
    QVERIFY(named.WriteText("name"));
    QTRY_COMPARE(byName.data, QByteArray("name"));

    // The server listens on the IPv6 loopback; if it could not, the test is skipped.
    FakeServer six{QHostAddress(QHostAddress::LocalHostIPv6)};
    if (!six.listening())
        QSKIP("this machine has no IPv6 loopback");
    CommPort port(onlyCom1(QStringLiteral("rfc2217://[::1]:%1").arg(six.port())));
    port.OpenPort();
    QVERIFY(port.WriteText("six"));
    QTRY_COMPARE(six.data, QByteArray("six"));
}

void tst_NetPorts::answerBehindMuchDataStillCounts()
{
    FakeSession s;
    s.port.OpenPort();
    // More data than the port reads ahead comes before the answer, while
    // nothing reads it: the answer is still found.
    const QByteArray flood(3 * NetDevice::kReceiveBuffer, 'd');
    s.server.answer = [&](unsigned char command, const QByteArray &value) -> std::optional<QByteArray> {
        // The flood is sent before the echo reply, so the reply arrives only after it.
        if (command == comport::kSetBaudrate)
            s.server.send(flood);
        return value;
    };
    s.port.setUserBaudrate(4800);
    QTRY_COMPARE_WITH_TIMEOUT(s.rec.received.size(), flood.size(), 10000);
    QCOMPARE(s.rec.received, flood);
    // All of the flood arrives as data, and the setting call ends without any event besides
    // "open".
    QCOMPARE(s.rec.withoutData(), QStringList{"open"});
}

void tst_NetPorts::windowProbeDoesNotConnectAndOpenDecides()
{
    ErrorRecorder errors;
    BeepCounter beeps;
    FakeServer server;
    const quint16 nobody = freeLoopbackPort();
    // Three ports: a live server, an address with no host, and a port nobody listens on.
    TTARVOLI_FRM w(mapPorts({url(NetAddress::kRfc2217Scheme, server.port()), QStringLiteral("rfc2217://:1"),
                             url(NetAddress::kRawScheme, nobody)}));
    QTest::qWait(100);
    // Building the window must not connect to any port.
    QVERIFY(server.raw.isEmpty());
    QVERIFY(!server.connected());
    QVERIFY(w.COM1_RAD->isChecked());
    // The address with no host is greyed out, while COM3 stays enabled although nobody listens
    // there, since nothing was probed.
    QVERIFY(!w.COM2_RAD->isEnabled());
    QVERIFY(w.COM3_RAD->isEnabled());
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Ports available \\COM 1 \\COM 3 "));

    w.COMOPEN_CMD->click();
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Port open"));
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Close COM"));
    server.disconnectClient();
    QTRY_COMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Port closed"));
    // Why it went comes first.
    const QByteArrayList lines = paneLines(w.PROTOKOLL);
    // The line before "Port closed" gives the reason, prefixed with the port's address.
    QCOMPARE(lines.at(lines.size() - 2),
             url(NetAddress::kRfc2217Scheme, server.port()).toLatin1() + ": the server closed the connection");
    QTest::qWait(100);
    // A closed connection is logged only once, even after more waiting.
    QCOMPARE(paneLines(w.PROTOKOLL).count("Port closed"), 1);
    // The port went as a Close goes.
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));

    // Nobody listens on COM3: Open decides, and it is a port that cannot be opened.
    w.COM3_RAD->click();
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    w.COMOPEN_CMD->click();
    // A failed open logs "COM-Error" and then the reason, prefixed with the port's address.
    QCOMPARE(paneLines(w.PROTOKOLL).at(paneLines(w.PROTOKOLL).size() - 2), QByteArray("COM-Error"));
    QVERIFY2(paneLines(w.PROTOKOLL).last().startsWith(url(NetAddress::kRawScheme, nobody).toLatin1() + ": "),
             paneLines(w.PROTOKOLL).last().constData());
    // One beep for the failed open, and no error report.
    QCOMPARE(beeps.count, 1);
    QVERIFY(errors.messages.isEmpty());
}

void tst_NetPorts::windowTakesTheRefusalPaths()
{
    ErrorRecorder errors;
    FakeServer server;
    // The server's line runs at 9600 and nothing else.
    server.answer = [](unsigned char command, const QByteArray &value) -> std::optional<QByteArray> {
        // Every rate request is answered with 9600; everything else is echoed.
        return command == comport::kSetBaudrate ? comport::baudrateValue(9600) : value;
    };
    TTARVOLI_FRM w(mapPorts({url(NetAddress::kRfc2217Scheme, server.port())}));
    w.COMOPEN_CMD->click();
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Port open"));
    // Picks the item by its exact text and emits activated, the same as a user's choice would.
    auto pick = [](QComboBox *box, const QString &item) {
        const int index = box->findText(item, Qt::MatchExactly);
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    // A refused rate is a log line; with it stored, another setting goes to
    // the error report, as on a tty.
    pick(w.BAUD_CMB, QStringLiteral("19200"));
    QCOMPARE(paneLines(w.PROTOKOLL).last(),
             QByteArray("These Baudrate is not supported... select an other!"));
    QVERIFY(errors.messages.isEmpty());
    // The refused rate is still stored, so the parity change goes out with it, is refused, and
    // goes to the error report instead of the log.
    pick(w.PARITY_CMB, QStringLiteral("Even"));
    QCOMPARE(errors.messages.size(), 1);
    QCOMPARE(paneLines(w.PROTOKOLL).last(),
             QByteArray("These Baudrate is not supported... select an other!"));
    pick(w.BAUD_CMB, QStringLiteral("9600"));
    // Picking the one rate the server runs clears the stored refusal.
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Baudrate set to: 9600"));
    // Four data bits are refused without asking the server.
    const auto asked = server.requests.size();
    pick(w.DATABITS_CMB, QStringLiteral("4"));
    QCOMPARE(errors.messages.size(), 2);
    // Four data bits go to the error report without any request reaching the server.
    QCOMPARE(server.requests.size(), asked);
    pick(w.DATABITS_CMB, QStringLiteral("8"));
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Databits set to: 8"));
    // A valid data size is logged, and no further error report follows.
    QCOMPARE(errors.messages.size(), 2);
}

QTEST_MAIN(tst_NetPorts)
#include "tst_net_ports.moc"
