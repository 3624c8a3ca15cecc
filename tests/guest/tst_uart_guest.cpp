// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The port component on a real UART driver: Linux's 8250 driving the second
// 16550 of a QEMU guest. It runs only inside the guest that
// scripts/guest-test.sh boots, where that UART is the guest's own. The far end
// of the UART is a peer on the host, behind QEMU's telnet chardev: the test
// asks it for bytes and for a break with lines it sends over the UART.
#include "port/serial/comm_port.h"
#include "port/serial/port_error.h"

#include <QDir>
#include <QFile>
#include <QTest>

// termios2 comes from the kernel's headers; glibc's <termios.h> must stay out
// of this file, since both define struct termios.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// TIOCM_LOOP lives in <asm-generic/termios.h>, whose types clash with
// <sys/ioctl.h>.
constexpr int kLoopBit = 0x8000;

// The guest runs under emulation on a busy machine.
constexpr int kWaitMs = 30000;

// The port's own descriptor, borrowed to see the UART as the driver holds it:
// its settings, its output lines and the chip's loopback switch. A second open
// would not do, as every open of a tty raises DTR and RTS.
class UartSide
{
public:
    explicit UartSide(const QString &path)
    {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
            if (QFile::symLinkTarget(fds.filePath(name)) == path)
                m_fd = name.toInt();
        }
    }
    // To be gone before the port closes. The driver keeps the loop bit across
    // closes, and later tests need the line to the host.
    ~UartSide()
    {
        if (m_fd >= 0)
            setLoop(false);
    }
    UartSide(const UartSide &) = delete;
    UartSide &operator=(const UartSide &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    tcflag_t iflag() const
    {
        struct termios2 tio
        {
        };
        ::ioctl(m_fd, TCGETS2, &tio);
        return tio.c_iflag;
    }
    tcflag_t cflag() const
    {
        struct termios2 tio
        {
        };
        ::ioctl(m_fd, TCGETS2, &tio);
        return tio.c_cflag;
    }
    speed_t rate() const
    {
        struct termios2 tio
        {
        };
        ::ioctl(m_fd, TCGETS2, &tio);
        return tio.c_ospeed;
    }
    // The output lines as the driver last set them, and the inputs it reads.
    int lines() const
    {
        int bits = 0;
        return ::ioctl(m_fd, TIOCMGET, &bits) == 0 ? bits : -1;
    }
    // In loop mode the chip joins its transmitter to its receiver, DTR to DSR
    // and RTS to CTS.
    void setLoop(bool on) const
    {
        int bit = kLoopBit;
        ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
    }

private:
    int m_fd = -1;
};

// COM1 is the UART under test; the others, the console among them, name no
// device at all.
DeviceMap onlyCom1(const QString &path)
{
    DeviceMap map;
    for (int n = 2; n <= DeviceMap::kPorts; ++n)
        map.setPath(n, QString());
    map.setPath(1, path);
    return map;
}

// What the component raised, in order; received bytes are left waiting.
struct Events
{
    QStringList seen;
    int waiting = 0;

    void attach(CommPort &port)
    {
        port.handlers.charsReceived = [this](int count) {
            seen << QStringLiteral("rx");
            waiting = count;
        };
        port.handlers.lineError = [this](int errors) { seen << QStringLiteral("err:%1").arg(errors); };
        port.handlers.ctsChanged = [this] { seen << "cts"; };
        port.handlers.dsrChanged = [this] { seen << "dsr"; };
        port.handlers.ring = [this] { seen << "ring"; };
        port.handlers.rlsdChanged = [this] { seen << "rlsd"; };
        port.handlers.breakDetected = [this] { seen << "break"; };
    }
};

} // namespace

class tst_UartGuest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void settingsKeptByTheDriver_data();
    void settingsKeptByTheDriver();
    void rateBeyondTheClockIsRefused_data();
    void rateBeyondTheClockIsRefused();
    void flowControlKeptByTheDriver();
    void xoffFromTheFarEndHoldsTheOutput();
    void breakAmidBytesIsReportedEveryTime();
    void breakSentOnTheLine();
    void loopbackLinesSeenByTheLook();
    void eachOpenStartsWithDtrAndRtsInactive();
    void outputLinesSurviveASettingsChange();
    void breakFromTheFarEndIsALineError();

private:
    QString m_path;
};

void tst_UartGuest::initTestCase()
{
    // The guest's initramfs carries the mark; a UART of any other machine is
    // never opened from here.
    if (!QFile::exists(QStringLiteral("/tarvoli-guest")))
        QSKIP("runs only inside the test guest of scripts/guest-test.sh");
    m_path = qEnvironmentVariable("TARVOLI_GUEST_UART");
    QVERIFY(!m_path.isEmpty());
}

void tst_UartGuest::settingsKeptByTheDriver_data()
{
    QTest::addColumn<Databits>("databits");
    QTest::addColumn<Stopbits>("stopbits");
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("parityFlags");
    QTest::newRow("7 data bits, even parity")
        << Databits::db7 << Stopbits::sb1 << Parity::paEven << uint(CS7) << uint(PARENB);
    QTest::newRow("5 data bits, odd parity, 2 stop bits")
        << Databits::db5 << Stopbits::sb2 << Parity::paOdd << uint(CS5) << uint(PARENB | PARODD);
    QTest::newRow("6 data bits, mark parity")
        << Databits::db6 << Stopbits::sb1 << Parity::paMark << uint(CS6) << uint(PARENB | PARODD | CMSPAR);
    QTest::newRow("8 data bits, space parity")
        << Databits::db8 << Stopbits::sb1 << Parity::paSpace << uint(CS8) << uint(PARENB | CMSPAR);
}

void tst_UartGuest::settingsKeptByTheDriver()
{
    QFETCH(Databits, databits);
    QFETCH(Stopbits, stopbits);
    QFETCH(Parity, parity);
    QFETCH(uint, size);
    QFETCH(uint, parityFlags);
    const tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    const tcflag_t wanted = size | parityFlags | (stopbits == Stopbits::sb2 ? CSTOPB : 0);

    // Set on the closed port, applied by the open.
    CommPort port(onlyCom1(m_path));
    port.setUserBaudrate(19200);
    port.setDatabits(databits);
    port.setStopbits(stopbits);
    port.setParity(parity);
    port.OpenPort();
    const UartSide side(m_path);
    QVERIFY(side.isOpen());
    QCOMPARE(side.cflag() & mask, wanted);
    QCOMPARE(side.rate(), speed_t(19200));

    // Changed on the open port, the line follows without a reopen.
    port.setDatabits(Databits::db8);
    port.setStopbits(Stopbits::sb1);
    port.setParity(Parity::paNone);
    QCOMPARE(side.cflag() & mask, tcflag_t(CS8));
    port.setDatabits(databits);
    port.setStopbits(stopbits);
    port.setParity(parity);
    QCOMPARE(side.cflag() & mask, wanted);
}

void tst_UartGuest::rateBeyondTheClockIsRefused_data()
{
    QTest::addColumn<int>("rate");
    for (const int rate : {230400, 921600, 4000000})
        QTest::addRow("%d", rate) << rate;
}

void tst_UartGuest::rateBeyondTheClockIsRefused()
{
    // The 16550's clock makes at most 115200 baud. Above that the driver keeps
    // the rate it had, and the read-back shows the refusal. Within the range
    // it reports back the rate asked for whatever its divisor makes of it, so
    // a rate it only comes near cannot be told from one it makes.
    QFETCH(int, rate);
    CommPort closed(onlyCom1(m_path));
    closed.setUserBaudrate(rate);
    QVERIFY_THROWS_EXCEPTION(PortError, closed.OpenPort());
    QVERIFY(!closed.IsOpen());

    CommPort port(onlyCom1(m_path));
    port.OpenPort();
    UartSide side(m_path);
    QVERIFY(side.isOpen());
    QString message;
    try {
        port.setUserBaudrate(rate);
    } catch (const PortError &e) {
        message = QString::fromUtf8(e.what());
    }
    QVERIFY2(message.contains(QString::number(rate)), qPrintable(message));
    QVERIFY(port.IsOpen());
    // The line runs on at its rate, and says so.
    QCOMPARE(side.rate(), speed_t(9600));
    QCOMPARE(port.lineInUse()->baudrate, 9600);
    port.setUserBaudrate(115200);
    QCOMPARE(side.rate(), speed_t(115200));
}

void tst_UartGuest::flowControlKeptByTheDriver()
{
    CommPort port(onlyCom1(m_path));
    port.setFlowControl(1, FlowControl::RtsCts);
    port.OpenPort();
    {
        UartSide side(m_path);
        QVERIFY(side.isOpen());
        QVERIFY(side.cflag() & CRTSCTS);
        // The driver has RTS now, and the line starts out ready to receive.
        QVERIFY(side.lines() & TIOCM_RTS);
        port.setFlowControl(1, FlowControl::XonXoff);
        QVERIFY(!(side.cflag() & CRTSCTS));
        QCOMPARE(side.iflag() & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
        port.setFlowControl(1, FlowControl::None);
        QVERIFY(!(side.cflag() & CRTSCTS));
        QVERIFY(!(side.iflag() & (IXON | IXOFF)));
    }
    port.ClosePort();
}

void tst_UartGuest::xoffFromTheFarEndHoldsTheOutput()
{
    // The far end sends XOFF, and XON a second later. A line written in
    // between waits in the driver for the XON, so the far end's answer to it
    // comes after the XON; without flow control it would come at once. The
    // driver keeps both characters from the reader.
    CommPort port(onlyCom1(m_path));
    QByteArray received;
    port.handlers.charsReceived = [&](int) { received += port.ReadAllText(); };
    port.setFlowControl(1, FlowControl::XonXoff);
    port.OpenPort();
    QVERIFY(port.WriteText("tarvoli-peer:xoff\n"));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("paused\n"), kWaitMs);
    QVERIFY(port.WriteText("tarvoli-peer:echo\n"));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("echo\n"), kWaitMs);
    QCOMPARE(received, QByteArray("paused\nxon-now\necho\n"));
}

void tst_UartGuest::breakAmidBytesIsReportedEveryTime()
{
    // A break that comes while bytes arrive is reported once, however the
    // reads fell. Where its zero byte lands is the emulated chip's affair:
    // QEMU's 16550 hands a break over ahead of the bytes in its FIFO.
    CommPort port(onlyCom1(m_path));
    QByteArray received;
    QStringList errors;
    port.handlers.charsReceived = [&](int) { received += port.ReadAllText(); };
    port.handlers.lineError = [&](int flags) { errors << QString::number(flags); };
    port.OpenPort();
    for (int attempt = 0; attempt < 20; ++attempt) {
        received.clear();
        errors.clear();
        QVERIFY(port.WriteText("tarvoli-peer:amid\n"));
        QTRY_VERIFY_WITH_TIMEOUT(received.endsWith("after\n") && !errors.isEmpty(), kWaitMs);
        QCOMPARE(received.count('\0'), 1);
        QCOMPARE(QByteArray(received).replace('\0', QByteArray()), QByteArray("beforeafter\n"));
        QCOMPARE(errors, QStringList{"16"});
    }
}

void tst_UartGuest::breakSentOnTheLine()
{
    // The chip holds its line low for the break; nothing of it comes back on
    // this line, so what is seen is the driver taking it and letting go.
    CommPort port(onlyCom1(m_path));
    int sent = 0;
    QStringList refused;
    port.handlers.breakSent = [&] { ++sent; };
    port.handlers.breakRefused = [&](const QString &reason) { refused << reason; };
    port.OpenPort();
    QVERIFY(port.WriteText("tarvoli-peer:nothing\n"));
    port.SendBreak();
    QTRY_COMPARE_WITH_TIMEOUT(sent, 1, kWaitMs);
    QCOMPARE(refused, QStringList());
}

void tst_UartGuest::loopbackLinesSeenByTheLook()
{
    // In loop mode the emulated chip works its modem status out when it is
    // read, with no delta bits and no interrupt: the driver's wait for a
    // change never returns and its counters stay still. The component's
    // regular look at the lines is what sees these changes.
    CommPort port(onlyCom1(m_path));
    Events events;
    events.attach(port);
    port.OpenPort();
    UartSide side(m_path);
    QVERIFY(side.isOpen());
    // Outside loop mode the chip, with no modem behind it, shows CTS, DSR and
    // DCD active; in loop mode DTR and RTS are off, and OUT2, which the driver
    // keeps on for its interrupt, shows as DCD.
    QCOMPARE(side.lines() & (TIOCM_CTS | TIOCM_DSR), TIOCM_CTS | TIOCM_DSR);
    side.setLoop(true);
    QTRY_VERIFY_WITH_TIMEOUT(events.seen.contains("cts") && events.seen.contains("dsr"), kWaitMs);
    QVERIFY(!events.seen.contains("rlsd"));
    QVERIFY(port.ModemLineState(ModemLine::RLSD));
    events.seen.clear();

    port.SetDtr(true);
    QTRY_COMPARE_WITH_TIMEOUT(events.seen, QStringList{"dsr"}, kWaitMs);
    QVERIFY(port.ModemLineState(ModemLine::DSR));
    QVERIFY(!port.ModemLineState(ModemLine::CTS));
    port.SetRts(true);
    QTRY_COMPARE_WITH_TIMEOUT(events.seen, (QStringList{"dsr", "cts"}), kWaitMs);
    QVERIFY(port.ModemLineState(ModemLine::CTS));
    port.SetDtr(false);
    port.SetRts(false);
    QTRY_COMPARE_WITH_TIMEOUT(events.seen.size(), 4, kWaitMs);
    QVERIFY(!port.ModemLineState(ModemLine::DSR));
    QVERIFY(!port.ModemLineState(ModemLine::CTS));
    QVERIFY(!port.ModemLineState(ModemLine::RING));

    // Bytes go round inside the chip too.
    QVERIFY(port.WriteText("looped"));
    QTRY_COMPARE_WITH_TIMEOUT(events.waiting, 6, kWaitMs);
    QCOMPARE(port.ReadAllText(), QByteArray("looped"));
}

void tst_UartGuest::eachOpenStartsWithDtrAndRtsInactive()
{
    // Linux raises both lines inside open(); the port drops them again.
    CommPort port(onlyCom1(m_path));
    for (int open = 0; open < 2; ++open) {
        port.OpenPort();
        {
            UartSide side(m_path);
            QVERIFY(side.isOpen());
            const int lines = side.lines();
            QVERIFY(lines >= 0);
            QVERIFY2(!(lines & (TIOCM_DTR | TIOCM_RTS)), qPrintable(QString::number(lines, 16)));
            side.setLoop(true);
            QVERIFY(!port.ModemLineState(ModemLine::DSR));
            QVERIFY(!port.ModemLineState(ModemLine::CTS));
            // Driven before the close, they must still start inactive next time.
            port.SetDtr(true);
            port.SetRts(true);
            QVERIFY(port.ModemLineState(ModemLine::DSR));
            QCOMPARE(side.lines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
        }
        port.ClosePort();
    }
}

void tst_UartGuest::outputLinesSurviveASettingsChange()
{
    CommPort port(onlyCom1(m_path));
    port.OpenPort();
    UartSide side(m_path);
    QVERIFY(side.isOpen());
    port.SetDtr(true);
    port.setUserBaudrate(19200);
    port.setParity(Parity::paEven);
    QCOMPARE(side.lines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR);
    port.SetDtr(false);
    port.SetRts(true);
    port.setDatabits(Databits::db7);
    port.setStopbits(Stopbits::sb2);
    QCOMPARE(side.lines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
}

void tst_UartGuest::breakFromTheFarEndIsALineError()
{
    // A break reaches the tty as a zero byte together with the driver's break
    // counter. With its input queue full the port only looks at the
    // counters, so the break is reported on its own, and the bytes wait
    // until they are read.
    CommPort port(onlyCom1(m_path));
    Events events;
    events.attach(port);
    port.OpenPort();
    QVERIFY(port.WriteText("tarvoli-peer:fill\n"));
    QTRY_COMPARE_WITH_TIMEOUT(events.waiting, int(CommPort::kInputQueue), kWaitMs);
    events.seen.clear();

    QVERIFY(port.WriteText("tarvoli-peer:break\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!events.seen.isEmpty(), kWaitMs);
    QCOMPARE(events.seen, (QStringList{"err:16", "break"}));

    QCOMPARE(port.ReadAllText(), QByteArray(CommPort::kInputQueue, 'f'));
    QTRY_COMPARE_WITH_TIMEOUT(events.waiting, 6, kWaitMs);
    QCOMPARE(port.ReadAllText(), QByteArray("\0after", 6));
    QCOMPARE(events.seen.filter(QStringLiteral("err")), QStringList{"err:16"});
    QCOMPARE(events.seen.count("break"), 1);
}

QTEST_GUILESS_MAIN(tst_UartGuest)
#include "tst_uart_guest.moc"
