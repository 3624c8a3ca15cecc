// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The start-up probe of COM1 to COM4 and the banner, on pseudo-terminals that
// are free, held by another program or missing, and on the loop-back plug.
#include "build_info.h"
#include "holders_fixture.h"
#include "port/serial/comm_port.h"
#include "pty.h"
#include "ui/tarvoli_frm.h"
#include "virtual_ports.h"
#include "window_fixture.h"

#include <QGroupBox>
#include <QHash>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// COM1 to COM4 made from a list of kinds: "free" and "held" are
// pseudo-terminals, the second one held open and locked by another program;
// "missing" names no device; "loop" is the loop-back plug.
class Ports
{
public:
    explicit Ports(const QStringList &kinds)
    {
        // Each kind adds exactly one path, so index n-1 is COMn.
        for (const QString &kind : kinds) {
            if (kind == QLatin1String("free") || kind == QLatin1String("held")) {
                // Ptys are kept by unique_ptr so each object stays put as the vector grows; a
                // Holder is given the path just added.
                m_ptys.push_back(std::make_unique<Pty>());
                m_paths << m_ptys.back()->path();
                if (kind == QLatin1String("held"))
                    m_holders.push_back(std::make_unique<Holder>(m_paths.back()));
            } else if (kind == QLatin1String("loop")) {
                m_paths << QStringLiteral("loop://");
            } else {
                // Any other kind, such as "missing", gets an empty path.
                m_paths << QString();
            }
        }
    }

    DeviceMap map() const { return mapPorts(m_paths); }
    // port is 1-based; QStringList::value gives an empty string when it is out of range.
    QString path(int port) const { return m_paths.value(port - 1); }

private:
    // Declared before m_holders, so the holders are destroyed first, while their ptys still exist.
    std::vector<std::unique_ptr<Pty>> m_ptys;
    std::vector<std::unique_ptr<Holder>> m_holders;
    QStringList m_paths;
};

// Opens and closes of device nodes as the kernel reports them, in order.
class OpenWatch
{
public:
    // Non-blocking, so events() returns once the queue is empty instead of waiting.
    OpenWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool watch(const QString &path, const QString &name)
    {
        const int wd = ::inotify_add_watch(m_fd, path.toLocal8Bit().constData(), IN_OPEN | IN_CLOSE);
        if (wd < 0)
            return false;
        // The watch descriptor maps each event back to the COM name given here.
        m_names.insert(wd, name);
        return true;
    }

    // "name open" and "name close" for what happened since the last call.
    QStringList events()
    {
        QStringList seen;
        // Aligned so that records can be read in place as inotify_event.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // A non-blocking read with nothing queued returns -1, ending the gathering.
            if (n <= 0)
                return seen;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString name = m_names.value(event->wd);
                if (event->mask & IN_OPEN)
                    seen << name + QStringLiteral(" open");
                if (event->mask & IN_CLOSE)
                    seen << name + QStringLiteral(" close");
                // Each record is the fixed header followed by len bytes of name, so this steps to
                // the next one.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    QHash<int, QString> m_names;
};

QList<QRadioButton *> radios(const TTARVOLI_FRM &w)
{
    // In COM order, so index n-1 is COMn.
    return {w.COM1_RAD, w.COM2_RAD, w.COM3_RAD, w.COM4_RAD};
}

} // namespace

class tst_StartupProbe : public QObject
{
    Q_OBJECT
private slots:
    void probeFindsTheUsablePorts_data();
    void probeFindsTheUsablePorts();
    void bannerIsExactlyFiveLines();
    void probeOpensNoTty();
    void withNoUsablePortOpeningGivesComError();
    void everyKindOfHolderDisablesThePort_data();
    void everyKindOfHolderDisablesThePort();
    void plainHolderIsLeftAlone();
    void virtualPortIsAvailableAndCarriesBytes();
};

void tst_StartupProbe::probeFindsTheUsablePorts_data()
{
    QTest::addColumn<QStringList>("kinds");
    // enabled is one 0 or 1 per COM; chosen 0 means no port is chosen, and then the status text is
    // empty.
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QByteArray>("available");
    QTest::addColumn<QString>("status");

    // For example, missing, free, held, missing gives "0100": only COM2 is usable, so it is chosen
    // and the only one listed.
    QTest::newRow("only COM2") << QStringList{"missing", "free", "held", "missing"} << "0100" << 2
                               << QByteArray("Ports available \\COM 2 ") << "Port Closed";
    QTest::newRow("COM1 and COM4") << QStringList{"free", "held", "missing", "free"} << "1001" << 1
                                   << QByteArray("Ports available \\COM 1 \\COM 4 ") << "Port Closed";
    QTest::newRow("all four") << QStringList{"free", "free", "loop", "free"} << "1111" << 1
                              << QByteArray("Ports available \\COM 1 \\COM 2 \\COM 3 \\COM 4 ")
                              << "Port Closed";
    QTest::newRow("the loop plug alone") << QStringList{"missing", "missing", "loop", "missing"} << "0010"
                                         << 3 << QByteArray("Ports available \\COM 3 ") << "Port Closed";
    QTest::newRow("none") << QStringList{"held", "missing", "held", "missing"} << "0000" << 0
                          << QByteArray("Ports available ") << "";
}

void tst_StartupProbe::probeFindsTheUsablePorts()
{
    QFETCH(QStringList, kinds);
    QFETCH(QString, enabled);
    QFETCH(int, chosen);
    QFETCH(QByteArray, available);
    QFETCH(QString, status);
    ErrorRecorder errors;
    BeepCounter beeps;
    Ports ports(kinds);
    TTARVOLI_FRM w(ports.map());

    const auto buttons = radios(w);
    for (int n = 1; n <= 4; ++n) {
        const QString what = QStringLiteral("COM%1").arg(n);
        QCOMPARE(buttons[n - 1]->isEnabled(), enabled[n - 1] == QLatin1Char('1'));
        QVERIFY2(buttons[n - 1]->isChecked() == (n == chosen), qPrintable(what));
    }
    QCOMPARE(paneLines(w.PROTOKOLL).last(), available);
    QCOMPARE(w.statusText(), status);
    QCOMPARE(w.RS232_COM->PortNum(), chosen);
    QVERIFY(!w.RS232_COM->IsOpen());
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QCOMPARE(w.pos(), QPoint(20, 20));
    QCOMPARE(w.BINARY_INTERFACE_FRA->pos(), QPoint(392, 224));
    // Failures while probing are only marks on the radio buttons.
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(beeps.count, 0);

    // The chosen port is free again and opens from the button.
    if (chosen != 0) {
        w.COMOPEN_CMD->click();
        QVERIFY(w.RS232_COM->IsOpen());
        // The chosen COM opens the very path Ports made for it.
        QCOMPARE(w.RS232_COM->devicePath(), ports.path(chosen));
    }
}

void tst_StartupProbe::bannerIsExactlyFiveLines()
{
    ErrorRecorder errors;
    Ports ports({"free", "missing", "free", "missing"});
    TTARVOLI_FRM w(ports.map());
    // The probe's "Port open" and "Port closed" lines are gone.
    // clang-format off
    const QByteArrayList expected = {
        "     developed by <<<Morvane>>>",
        "       Download actual Version at:",
        "      " + QByteArray(build::kMakerUrl),
        "============================================",
        "Ports available \\COM 1 \\COM 3 ",
    };
    // clang-format on
    QCOMPARE(expected[3].size(), 44);
    // paneLines gives exactly these five lines, with the probe's own lines left out.
    QCOMPARE(paneLines(w.PROTOKOLL), expected);
    // The pane text ends with CR LF after its last line.
    QVERIFY(w.PROTOKOLL->text().endsWith("\r\n"));
    QCOMPARE(w.DATEN->text(), QByteArray());
}

void tst_StartupProbe::probeOpensNoTty()
{
    // Opening a UART raises its DTR and RTS, so the probe decides without
    // opening any of them, free or held. The first open is the user's.
    ErrorRecorder errors;
    Ports ports({"missing", "free", "free", "held"});
    OpenWatch watch;
    // Only COM2 to COM4 are watched, since the missing COM1 has no path.
    QVERIFY(watch.watch(ports.path(2), "COM2"));
    QVERIFY(watch.watch(ports.path(3), "COM3"));
    QVERIFY(watch.watch(ports.path(4), "COM4"));
    // Drains whatever was queued before the window exists, so only the window's activity is
    // counted.
    watch.events();

    TTARVOLI_FRM w(ports.map());
    QCOMPARE(watch.events(), QStringList());
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Ports available \\COM 2 \\COM 3 "));
    QVERIFY(!w.RS232_COM->IsOpen());
    w.COMOPEN_CMD->click();
    // The click opens COM2, the first usable port; no close is reported because the port stays
    // open.
    QCOMPARE(watch.events(), QStringList{"COM2 open"});
    QCOMPARE(errors.messages, QStringList());
}

void tst_StartupProbe::withNoUsablePortOpeningGivesComError()
{
    ErrorRecorder errors;
    BeepCounter beeps;
    Ports ports({"missing", "held", "missing", "missing"});
    TTARVOLI_FRM w(ports.map());
    // With no usable port, PortNum is 0.
    QCOMPARE(w.RS232_COM->PortNum(), 0);

    w.COMOPEN_CMD->click();
    // mid(5) skips the five banner lines, leaving only the lines the click added.
    QCOMPARE(paneLines(w.PROTOKOLL).mid(5), (QByteArrayList{"COM-Error", "COM0 is not a port of this machine"}));
    QCOMPARE(beeps.count, 1);
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QVERIFY(!w.RS232_COM->IsOpen());
    QCOMPARE(w.statusText(), QString());
    QCOMPARE(errors.messages, QStringList());
}

void tst_StartupProbe::everyKindOfHolderDisablesThePort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("usable");
    QTest::newRow("open in another program") << "open" << false;
    QTest::newRow("lock file of a living process") << "living lock" << false;
    QTest::newRow("lock file of a dead process") << "dead lock" << true;
    QTest::newRow("malformed lock file") << "malformed lock" << true;
    QTest::newRow("flock") << "flock" << false;
    QTest::newRow("system console") << "console" << false;
    QTest::newRow("UART of unknown type") << "no hardware" << false;
    QTest::newRow("UART with a chip") << "hardware" << true;
}

void tst_StartupProbe::everyKindOfHolderDisablesThePort()
{
    QFETCH(QString, kind);
    QFETCH(bool, usable);
    ErrorRecorder errors;
    TestRoots roots;
    Pty pty;
    const QString path = pty.path();
    // Optional, so only the "open" case makes a holder.
    std::optional<PlainHolder> other;
    struct stat st
    {
    };
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
    if (kind == QLatin1String("open")) {
        other.emplace(path);
    } else if (kind.endsWith(QLatin1String(" lock"))) {
        const QByteArray content = kind == QLatin1String("living lock") ? asciiPid(1)
                                   : kind == QLatin1String("dead lock") ? asciiPid(deadPid())
                                                                        : QByteArray("\n\n");
        QVERIFY(writeFile(roots.lockFile(path), content));
    } else if (kind == QLatin1String("flock")) {
        // As /proc/locks shows a holder whose files this user may not see.
        const QByteArray node = QByteArray::number(::major(st.st_dev), 16) + ':' +
                                QByteArray::number(::minor(st.st_dev), 16) + ':' +
                                QByteArray::number(st.st_ino);
        QVERIFY(writeFile(roots.fakeProc() + "/locks", "1: FLOCK  ADVISORY  WRITE 1 " + node + " 0 EOF\n"));
    } else if (kind == QLatin1String("console")) {
        const QString sys = roots.fakeSys();
        QVERIFY(writeFile(sys + "/class/tty/console/active", "ttyS9\n"));
        QVERIFY(writeFile(sys + "/class/tty/ttyS9/dev", majorMinorOf(path).toLatin1()));
    } else {
        // The remaining kinds write the serial type file for the pty's node: "4" for hardware and
        // "0" for none.
        QVERIFY(writeFile(roots.fakeSys() + "/dev/char/" + majorMinorOf(path) + "/type",
                          kind == QLatin1String("hardware") ? "4\n" : "0\n"));
    }

    // COM2 is the loop plug, which is always usable, so PortNum falls to 2 when COM1 is refused.
    TTARVOLI_FRM w(mapPorts({path, QStringLiteral("loop://")}));
    QCOMPARE(w.COM1_RAD->isEnabled(), usable);
    QCOMPARE(w.RS232_COM->PortNum(), usable ? 1 : 2);
    QCOMPARE(paneLines(w.PROTOKOLL).last(),
             QByteArray(usable ? "Ports available \\COM 1 \\COM 2 " : "Ports available \\COM 2 "));
    QCOMPARE(w.statusText(), QStringLiteral("Port Closed"));
    QCOMPARE(errors.messages, QStringList());
}

void tst_StartupProbe::plainHolderIsLeftAlone()
{
    // Another program has the port open, unlocked, with settings of its own:
    // neither the start nor a refused Open changes any of them.
    ErrorRecorder errors;
    BeepCounter beeps;
    Pty pty;
    {
        // The holder and the first window are destroyed at the end of the block, so the second
        // window starts with the port free.
        PlainHolder other(pty.path());
        TTARVOLI_FRM w(mapPorts({pty.path()}));
        QVERIFY(!w.COM1_RAD->isEnabled());
        QCOMPARE(settingsDifference(settingsOf(pty.master()), other.settings), QString());
    }

    TTARVOLI_FRM w(mapPorts({pty.path()}));
    QVERIFY(w.COM1_RAD->isChecked());
    // This holder appears only after the start, so the probe had found the port free and chose it.
    PlainHolder other(pty.path());
    w.COMOPEN_CMD->click();
    QVERIFY(!w.RS232_COM->IsOpen());
    QCOMPARE(paneLines(w.PROTOKOLL).mid(5, 1), QByteArrayList{"COM-Error"});
    const QByteArray reason = paneLines(w.PROTOKOLL).last();
    QVERIFY2(reason.contains(QStringLiteral("process %1 (").arg(other.pid()).toLatin1()) &&
                 reason.contains(") has it open"),
             reason.constData());
    QCOMPARE(beeps.count, 1);
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QCOMPARE(settingsDifference(settingsOf(pty.master()), other.settings), QString());
    QCOMPARE(errors.messages, QStringList());
}

void tst_StartupProbe::virtualPortIsAvailableAndCarriesBytes()
{
    // A pair of virtual ports as the README makes one: Tarvoli on one end, a
    // device simulator on the other.
    ErrorRecorder errors;
    BeepCounter beeps;
    SocatPair pair;
    QVERIFY2(pair.start(), pair.said().constData());
    TTARVOLI_FRM w(mapPorts({pair.a()}));
    QVERIFY(w.COM1_RAD->isEnabled());
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Ports available \\COM 1 "));
    w.COMOPEN_CMD->click();
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Port open"));

    // The test opens the other end itself, standing in for the device simulator.
    const int simulator = ::open(pair.b().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(simulator >= 0);
    // Closes the far end however the test leaves this scope.
    const auto closeSimulator = qScopeGuard([simulator] { ::close(simulator); });
    QCOMPARE(::write(simulator, "OK\r\n", 4), ssize_t(4));
    QTRY_COMPARE(w.DATEN->text(), QByteArray("OK\r\n"));
    QVERIFY(w.RS232_COM->WriteText("AT\r"));
    QByteArray heard;
    char buffer[16];
    // A negative read result is clamped to 0; QTRY_COMPARE retries until "AT\r" has come through.
    QTRY_COMPARE((heard += QByteArray(buffer, int(std::max<ssize_t>(::read(simulator, buffer, sizeof buffer), 0)))),
                 QByteArray("AT\r"));
    QCOMPARE(beeps.count, 0);
    QCOMPARE(errors.messages, QStringList());
}

QTEST_MAIN(tst_StartupProbe)
#include "tst_startup_probe.moc"
