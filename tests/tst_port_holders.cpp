// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Sharing a port with other programs: who is seen to hold a device, what an
// open leaves for others to see and what its close puts back, a port left by
// a killed Tarvoli, and the signals that end the program.
#include "app/signal_close.h"
#include "holders_fixture.h"
#include "port/serial/port_error.h"
#include "port/serial/tty_device.h"
#include "process_signals.h"
#include "pty.h"
#include "ui/error_report.h"
#include "ui/tarvoli_frm.h"
#include "virtual_ports.h"
#include "window_fixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <grp.h>
#include <sys/file.h>

namespace {

// What the device's open threw, or nothing when it opened.
QString openError(SerialDevice &device)
{
    try {
        device.open();
    } catch (const PortError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

QString probeError(SerialDevice &device)
{
    try {
        // Runs probe with default LineSettings; the tests compare its text with open's to show
        // that both refuse for the same reason, and an empty result means probe returned normally.
        device.probe(LineSettings{});
    } catch (const PortError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// "1234:5:6": the node of a path as /proc/locks writes it, the filesystem's
// numbers in hex.
QByteArray locksNode(const QString &path)
{
    struct stat st
    {
    };
    ::stat(path.toLocal8Bit().constData(), &st);
    // For example, a device on filesystem 0:5 with inode 42 gives "00:05:42": major and minor are
    // padded to at least two hex digits, while the inode is written in decimal.
    return QByteArray::number(::major(st.st_dev), 16).rightJustified(2, '0') + ':' +
           QByteArray::number(::minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
           QByteArray::number(qulonglong(st.st_ino));
}

bool linkFile(const QString &target, const QString &link)
{
    // The link's parent folders are made first, so callers can name nested paths such as a fake
    // /proc/<pid>/fd/<n>; only the result of making the symlink is returned.
    QDir().mkpath(QFileInfo(link).path());
    return QFile::link(target, link);
}

// This test program run as a Tarvoli that opens the port, as a user's click
// would, and says "open" once it has; it then runs until a signal ends it.
// With "box" it then shows an error box too and says "box" once that runs.
constexpr const char *kHoldOption = "--hold-port";

void say(const char *what)
{
    // Flushed at once because stdout to a pipe is block-buffered; without it the parent in
    // startHolder could wait out its read timeout for a line already written.
    std::puts(what);
    std::fflush(stdout);
}

int holdPort(int argc, char **argv)
{
    QApplication app(argc, argv);
    PortHolders::Roots roots = PortHolders::defaultRoots();
    // argv[2] is the device and argv[3] the lock folder, in the order startHolder passes them; the
    // default roots are switched before the window is built so its lock file lands where the
    // parent test looks for it.
    roots.lockDirs = {QString::fromLocal8Bit(argv[3])};
    PortHolders::setDefaultRoots(roots);
    // Set up before the window exists; signalReleasesAnOpenPort relies on this child ending with
    // status 0 and the port released after SIGTERM.
    closeWindowsOnSignals();
    TTARVOLI_FRM window(mapPorts({QString::fromLocal8Bit(argv[2])}));
    window.show();
    window.COMOPEN_CMD->click();
    // The parent reads this line to know the port is held; "failed" makes startHolder return false
    // because it does not match what it expects.
    say(window.RS232_COM->IsOpen() ? "open" : "failed");
    if (argc == 5 && std::strcmp(argv[4], "box") == 0) {
        // The outer timer defers the box until app.exec() runs; the inner one is queued just
        // before reportError, so "box" is printed by an event-loop pass after the box was put up.
        QTimer::singleShot(0, &window, [&window] {
            QTimer::singleShot(0, &window, [] { say("box"); });
            reportError(&window, QStringLiteral("An error the user has not seen yet."));
        });
    }
    return app.exec();
}

// Starts a Tarvoli that holds the pseudo-terminal, and waits until it does.
bool startHolder(QProcess &process, const QString &device, const TestRoots &roots, bool box = false)
{
    process.setProcessEnvironment(offscreen());
    // The order matches holdPort's argv: option, device, lock folder, then an optional "box"; main
    // dispatches on that option with an argc of 4 or 5.
    QStringList arguments = {QString::fromLatin1(kHoldOption), device, roots.lockDir()};
    if (box)
        arguments << QStringLiteral("box");
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForStarted())
        return false;
    const QByteArray expected = box ? "open\nbox\n" : "open\n";
    QByteArray said;
    // Output can arrive in pieces, so reads gather until at least as many bytes as expected came
    // or a 10 second wait sees nothing; the exact comparison then rejects "failed" or extra text.
    while (said.size() < expected.size() && process.waitForReadyRead(10000))
        said += process.readAllStandardOutput();
    return said == expected;
}

} // namespace

// Most slots make a fresh TestRoots and Pty of their own, so lock folders and fake /proc or /sys
// trees are built per case.
class tst_PortHolders : public QObject
{
    Q_OBJECT
private slots:
    void lockFileNameFollowsTheResolvedPath();
    void lockFiles_data();
    void lockFiles();
    void lockFileGoesToTheFirstFolderThatTakesOne();
    void flockHolders_data();
    void flockHolders();
    void openFilesAsFuserFindsThem();
    void farEndOfAPseudoTerminal_data();
    void farEndOfAPseudoTerminal();
    void virtualPortsOpen();
    void consoleAndMissingHardware();
    void openShowsOthersAndCloseRestores();
    void staleExclusiveMarkIsCleared();
    void killedTarvoliLeavesThePortUsable();
    void signalsEndTheProgramWithStatusZero_data();
    void signalsEndTheProgramWithStatusZero();
    void signalReleasesAnOpenPort_data();
    void signalReleasesAnOpenPort();
};

void tst_PortHolders::lockFileNameFollowsTheResolvedPath()
{
    Pty pty;
    QTemporaryDir dir;
    const PortHolders holders;
    // With the pty at /dev/pts/3, for example, the expected name is "LCK..pts_3": the path below
    // the device folder with its slash turned into an underscore.
    const QString pts = QStringLiteral("LCK..pts_") + QFileInfo(pty.path()).fileName();
    QCOMPARE(holders.lockFileName(pty.path()), pts);
    // A link such as /dev/serial/by-id/... names the device it leads to.
    const QString link = dir.filePath(QStringLiteral("by-id/usb-Maker_Adapter-if00"));
    QVERIFY(linkFile(pty.path(), link));
    QCOMPARE(holders.lockFileName(link), pts);
    // A device outside the device folder goes by its own name.
    PortHolders::Roots roots;
    roots.dev = dir.filePath(QStringLiteral("dev"));
    QVERIFY(QDir().mkpath(roots.dev + QStringLiteral("/usb")));
    QVERIFY(linkFile(pty.path(), roots.dev + QStringLiteral("/usb/ttyACM3")));
    // Here roots.dev is a temporary folder, so the pty behind ttyACM3 lies outside it and the name
    // is "LCK.." plus the pty's file name alone, such as "LCK..3", with no "pts_" part.
    QCOMPARE(PortHolders(roots).lockFileName(roots.dev + QStringLiteral("/usb/ttyACM3")),
             QStringLiteral("LCK..") + QFileInfo(pty.path()).fileName());
    // A plain file is no link, so it resolves inside roots.dev and its relative path "usb/ttyACM4"
    // becomes "usb_ttyACM4".
    QVERIFY(writeFile(roots.dev + QStringLiteral("/usb/ttyACM4"), ""));
    QCOMPARE(PortHolders(roots).lockFileName(roots.dev + QStringLiteral("/usb/ttyACM4")),
             QStringLiteral("LCK..usb_ttyACM4"));
}

void tst_PortHolders::lockFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    // folder makes the lock path a directory instead of a file with content; held says whether
    // find should report a holder.
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("held");

    // Process 1 always runs.
    QTest::newRow("living, ten columns") << asciiPid(1) << false << true;
    QTest::newRow("living, bare number") << QByteArray("1") << false << true;
    QTest::newRow("living, binary") << binaryPid(1) << false << true;
    QTest::newRow("dead, ten columns") << asciiPid(deadPid()) << false << false;
    QTest::newRow("dead, binary") << binaryPid(qint32(deadPid())) << false << false;
    // A lock naming this very process counts as stale, not as a holder, so the open takes it over
    // like a dead one.
    QTest::newRow("this process") << asciiPid(::getpid()) << false << false;
    QTest::newRow("malformed") << QByteArray("tarvoli\n") << false << false;
    QTest::newRow("empty") << QByteArray() << false << false;
    QTest::newRow("a folder") << QByteArray() << true << false;
}

void tst_PortHolders::lockFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, folder);
    QFETCH(bool, held);
    TestRoots roots;
    Pty pty;
    // Taken before anything touches the port, so the held case can show that a refused open left
    // the settings as they were.
    const termios before = consoleSettings(pty.master());
    const QString lock = roots.lockFile(pty.path());
    QVERIFY(folder ? QDir().mkpath(lock) : writeFile(lock, content));

    // Every held row writes pid 1, so when a holder is found its pid must be 1.
    const auto holder = PortHolders().find(pty.path());
    QCOMPARE(holder.has_value(), held);
    TtyDevice device(pty.path());
    if (held) {
        QCOMPARE(holder->kind, PortHolder::Kind::LockFile);
        QCOMPARE(holder->pid, 1);
        const QString refused = openError(device);
        QVERIFY2(refused.startsWith(pty.path() +
                                    QStringLiteral(" is held by another program: its lock file ") + lock +
                                    QStringLiteral(" names process 1")),
                 qPrintable(refused));
        QCOMPARE(probeError(device), refused);
        QVERIFY(!device.isOpen());
        // A refused open leaves the other program's lock file byte for byte.
        QCOMPARE(readFile(lock), content);
        QCOMPARE(settingsDifference(settingsOf(pty.master()), before), QString());
        return;
    }
    // Probe is tried before open, so in the stale cases probe alone must not refuse.
    QCOMPARE(probeError(device), QString());
    QCOMPARE(openError(device), QString());
    // A stale file is taken over; a folder is left alone and none is written.
    if (folder)
        QVERIFY(QFileInfo(lock).isDir());
    else
        QCOMPARE(readFile(lock), asciiPid(::getpid()));
    device.close();
    // After close the lock file Tarvoli wrote is gone, while a folder in its place survives: isDir
    // and exists both equal folder.
    QCOMPARE(QFileInfo(lock).isDir(), folder);
    QCOMPARE(QFileInfo::exists(lock), folder);
}

void tst_PortHolders::lockFileGoesToTheFirstFolderThatTakesOne()
{
    TestRoots roots;
    Pty pty;
    QTemporaryDir other;
    const QString missing = other.filePath(QStringLiteral("no-such-folder"));
    PortHolders::Roots two = roots.roots;
    // The first folder does not exist, so the lock goes into the second; the third must stay
    // untouched.
    two.lockDirs = {missing, roots.lockDir(), other.path()};
    PortHolders::setDefaultRoots(two);

    TtyDevice device(pty.path());
    QCOMPARE(openError(device), QString());
    const QString name = PortHolders().lockFileName(pty.path());
    QCOMPARE(readFile(roots.lockDir() + QLatin1Char('/') + name), asciiPid(::getpid()));
    QVERIFY(!QFileInfo::exists(other.filePath(name)));
    // Exactly one file, the lock, is in the folder that took it.
    QCOMPARE(QDir(roots.lockDir()).entryList(QDir::Files), QStringList{name});
    device.close();
    QCOMPARE(QDir(roots.lockDir()).entryList(QDir::Files), QStringList());

    // A living process's lock in any of the folders holds the device.
    QVERIFY(writeFile(other.filePath(name), asciiPid(1)));
    // The refusal names the lock found in the third folder, and the second folder stays empty, so
    // a refused open writes no lock of its own.
    QVERIFY(openError(device).contains(other.filePath(name)));
    QCOMPARE(QDir(roots.lockDir()).entryList(QDir::Files), QStringList());
}

void tst_PortHolders::flockHolders_data()
{
    QTest::addColumn<QByteArray>("locks");
    QTest::addColumn<qint64>("holder");

    const QByteArray other = "00:05:99999999";
    // The @ is swapped for the pty's node before the file is written, so this line is a FLOCK held
    // by process 4242 on the pty.
    QTest::newRow("a holder") << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 @ 0 EOF\n") << qint64(4242);
    // The POSIX lock and the FLOCK on another node are skipped; only the third line's process
    // counts.
    QTest::newRow("among others") << QByteArray("1: POSIX  ADVISORY  WRITE 10 " + other +
                                                " 0 EOF\n"
                                                "2: FLOCK  ADVISORY  WRITE 11 " +
                                                other +
                                                " 0 EOF\n"
                                                "3: FLOCK  ADVISORY  WRITE 4243 @ 0 EOF\n")
                                  << qint64(4243);
    // A line with "->" is a process waiting for the lock, not holding it, so no holder is
    // reported.
    QTest::newRow("only a waiter") << QByteArray("1: FLOCK  ADVISORY  WRITE 11 " + other +
                                                 " 0 EOF\n"
                                                 "1: -> FLOCK  ADVISORY  WRITE 4244 @ 0 EOF\n")
                                   << qint64(0);
    QTest::newRow("another node") << QByteArray("1: FLOCK  ADVISORY  WRITE 4245 " + other + " 0 EOF\n")
                                  << qint64(0);
    QTest::newRow("none") << QByteArray() << qint64(0);
}

void tst_PortHolders::flockHolders()
{
    QFETCH(QByteArray, locks);
    QFETCH(qint64, holder);
    TestRoots roots;
    Pty pty;
    const QString proc = roots.fakeProc();
    // The fake /proc/locks gets each @ replaced by locksNode of the pty, so it names the pty the
    // way the kernel's file would.
    QVERIFY(writeFile(proc + QStringLiteral("/locks"), locks.replace('@', locksNode(pty.path()))));

    const auto found = PortHolders().find(pty.path());
    // 0 stands for no holder, so rows expecting 0 pass only when find returns nothing.
    QCOMPARE(found ? found->pid : 0, holder);
    if (!found)
        return;
    QCOMPARE(found->kind, PortHolder::Kind::Flock);
    TtyDevice device(pty.path());
    QCOMPARE(openError(device),
             pty.path() + QStringLiteral(" is held by another program: process %1 holds a lock on it. "
                                         "Close that program to free the port.")
                              .arg(holder));
}

void tst_PortHolders::openFilesAsFuserFindsThem()
{
    Pty pty;
    {
        // Scoped so that this TestRoots is gone before the second one below is made.
        TestRoots roots;
        const QString proc = roots.fakeProc();
        // Three processes that must not match: an fd leading to another device, a process with no
        // fd folder, and an fd that is a plain file rather than a link.
        QVERIFY(linkFile(QStringLiteral("/dev/null"), proc + QStringLiteral("/300/fd/0")));
        QVERIFY(QDir().mkpath(proc + QStringLiteral("/301")));
        QVERIFY(writeFile(proc + QStringLiteral("/302/fd/7"), "not a device"));
        QCOMPARE(PortHolders().find(pty.path()).has_value(), false);

        QVERIFY(linkFile(pty.path(), proc + QStringLiteral("/4242/fd/3")));
        QVERIFY(writeFile(proc + QStringLiteral("/4242/comm"), "minicom\n"));
        // The pid comes from the process folder's name and the program from its comm file, without
        // the trailing newline.
        const auto holder = PortHolders().find(pty.path());
        QVERIFY(holder);
        QCOMPARE(holder->kind, PortHolder::Kind::OpenFile);
        QCOMPARE(holder->pid, 4242);
        QCOMPARE(holder->program, QStringLiteral("minicom"));
        QCOMPARE(PortHolders::describe(pty.path(), *holder),
                 pty.path() + QStringLiteral(" is held by another program: process 4242 (minicom) has it "
                                             "open. Close that program to free the port."));
    }

    // A descriptor of this very process counts unless it is the one named as
    // our own.
    TestRoots roots;
    const QString proc = roots.fakeProc();
    // self is this process's own fd folder in the fake /proc.
    const QString self = QStringLiteral("%1/%2/fd/").arg(proc).arg(::getpid());
    QVERIFY(linkFile(pty.path(), self + QStringLiteral("5")));
    const auto holder = PortHolders().findOpenFile(pty.path());
    QVERIFY(holder);
    QCOMPARE(holder->pid, qint64(::getpid()));
    // Naming 5 as our own descriptor skips the only link, so nothing is found; once a second link
    // exists as 6, the process is found again.
    QVERIFY(!PortHolders().findOpenFile(pty.path(), 5));
    QVERIFY(linkFile(pty.path(), self + QStringLiteral("6")));
    QVERIFY(PortHolders().findOpenFile(pty.path(), 5));
}

void tst_PortHolders::farEndOfAPseudoTerminal_data()
{
    QTest::addColumn<QString>("ptmx");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("mountinfo");
    QTest::addColumn<bool>("held");

    // @ stands for the devpts instance the pty lives in; 23 is the mount
    // /dev/ptmx was opened on.
    const QByteArray dev = "23 1 0:5 / /dev rw - devtmpfs udev rw\n";
    // ours mounts the pty's own devpts instance on the /dev mount 23; another mounts a different
    // instance there.
    const QByteArray ours = "26 23 @ / /dev/pts rw - devpts devpts rw\n";
    const QByteArray another = "26 23 0:999 / /dev/pts rw - devpts devpts rw\n";
    // Mounted later on the same point, overOurs hides the pty's instance, and oursOver hides
    // another one under the pty's.
    const QByteArray overOurs = "29 26 0:998 / /dev/pts rw - devpts devpts rw\n";
    const QByteArray oursOver = "29 26 @ / /dev/pts rw - devpts devpts rw\n";
    const QString ptmx = QStringLiteral("/dev/ptmx");
    // fdinfo gives the pty's number; which instance it is in follows from
    // where the master was opened.
    QTest::newRow("master of this pty") << ptmx << 0 << dev + ours << false;
    QTest::newRow("master of another pty") << ptmx << 1 << dev + ours << true;
    QTest::newRow("master in another instance") << ptmx << 0 << dev + another << true;
    QTest::newRow("another instance mounted over ours") << ptmx << 0 << dev + ours + overOurs << true;
    QTest::newRow("ours mounted over another") << ptmx << 0 << dev + another + oursOver << false;
    // Where the master's instance cannot be worked out, with no devpts mount beside it or no
    // mountinfo, the process is reported as a holder.
    QTest::newRow("no pts beside the ptmx") << ptmx << 0 << dev << true;
    QTest::newRow("mounts cannot be read") << ptmx << 0 << QByteArray() << true;
    QTest::newRow("fdinfo cannot be read") << ptmx << -1 << dev + ours << true;
    // Inside the instance itself, the node tells the instance.
    QTest::newRow("opened as /dev/pts/ptmx") << QStringLiteral("/dev/pts/ptmx") << 0 << QByteArray() << false;
}

void tst_PortHolders::farEndOfAPseudoTerminal()
{
    QFETCH(QString, ptmx);
    QFETCH(int, index);
    QFETCH(QByteArray, mountinfo);
    QFETCH(bool, held);
    Pty pty;
    // The pty's index, such as 3 for /dev/pts/3; toInt gives 0 for a name that is not a number.
    const int number = QFileInfo(pty.path()).fileName().toInt();
    if (ptmx.startsWith(QLatin1String("/dev/pts/")) && !pty.path().startsWith(QLatin1String("/dev/pts/")))
        QSKIP("the test's pty is not in /dev/pts");
    struct stat st
    {
    };
    QCOMPARE(::stat(pty.path().toLocal8Bit().constData(), &st), 0);
    // major:minor in decimal, as mountinfo writes its device field, unlike the hex that locksNode
    // writes.
    const QByteArray instance =
        QByteArray::number(::major(st.st_dev)) + ':' + QByteArray::number(::minor(st.st_dev));
    TestRoots roots;
    const QString proc = roots.fakeProc();
    // Process 4242 has the slave open as 3 and a master as 4.
    QVERIFY(linkFile(pty.path(), proc + QStringLiteral("/4242/fd/3")));
    QVERIFY(linkFile(ptmx, proc + QStringLiteral("/4242/fd/4")));
    QVERIFY(writeFile(proc + QStringLiteral("/4242/comm"), "socat\n"));
    if (index >= 0)
        QVERIFY(writeFile(proc + QStringLiteral("/4242/fdinfo/4"),
                          QStringLiteral("pos:\t0\nflags:\t02100002\nmnt_id:\t23\nino:\t101\ntty-index:\t%1\n")
                              .arg(number + index)
                              .toLatin1()));
    // Rows with empty mountinfo leave the file missing rather than empty.
    if (!mountinfo.isEmpty())
        QVERIFY(writeFile(proc + QStringLiteral("/4242/mountinfo"), mountinfo.replace('@', instance)));
    const auto holder = PortHolders().find(pty.path());
    QCOMPARE(holder.has_value(), held);
    if (held)
        QCOMPARE(holder->pid, 4242);
}

void tst_PortHolders::virtualPortsOpen()
{
    TestRoots roots;
    // socat's pair of virtual ports: socat keeps both slaves open, and is the
    // far end of each.
    SocatPair pair;
    QVERIFY2(pair.start(), pair.said().constData());
    TtyDevice a(pair.a());
    TtyDevice b(pair.b());
    QCOMPARE(openError(a), QString());
    QCOMPARE(openError(b), QString());
    a.apply(LineSettings{});
    b.apply(LineSettings{});
    QCOMPARE(a.write("ping", 4), 4);
    QByteArray got;
    char buffer[16];
    // A negative read result is clamped to 0 so nothing is appended; QTRY_COMPARE retries until
    // the gathered bytes equal "ping".
    QTRY_COMPARE((got += QByteArray(buffer, int(std::max<qint64>(b.read(buffer, sizeof buffer), 0)))),
                 QByteArray("ping"));
    a.close();
    b.close();

    // A pty whose master and slave one process holds, as a device simulator
    // may: this test process.
    {
        // This process opens the master and the slave itself before TtyDevice opens the slave, so
        // both ends belong to the opener and no holder is found.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString name = QString::fromLocal8Bit(::ptsname(master));
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        TtyDevice own(name);
        QCOMPARE(openError(own), QString());
        own.close();
        ::close(slave);
        ::close(master);
    }

    // A pty whose slave another process has open, as a shell has its
    // terminal window's: held.
    Pty pty;
    PlainHolder shell(pty.path());
    TtyDevice device(pty.path());
    const auto holder = PortHolders().find(pty.path());
    QVERIFY(holder);
    QCOMPARE(holder->pid, shell.pid());
    // The refusal text is exactly what describe gives for the holder that find reported.
    QCOMPARE(openError(device), PortHolders::describe(pty.path(), *holder));
}

void tst_PortHolders::consoleAndMissingHardware()
{
    TestRoots roots;
    Pty pty;
    const QString sys = roots.fakeSys();
    const QString node = majorMinorOf(pty.path());
    TtyDevice device(pty.path());

    // console/active lists tty0 and ttyS7; tty0's dev names a different node than the pty, so
    // probe still passes.
    QVERIFY(writeFile(sys + QStringLiteral("/class/tty/console/active"), "tty0 ttyS7\n"));
    QVERIFY(writeFile(sys + QStringLiteral("/class/tty/tty0/dev"), "4:0\n"));
    QCOMPARE(probeError(device), QString());
    // Giving ttyS7 the pty's major:minor makes the pty the system console.
    QVERIFY(writeFile(sys + QStringLiteral("/class/tty/ttyS7/dev"), node.toLatin1() + '\n'));
    const auto holder = PortHolders().find(pty.path());
    QVERIFY(holder);
    QCOMPARE(holder->kind, PortHolder::Kind::Console);
    const QString refused = openError(device);
    QVERIFY2(refused.contains(QStringLiteral("is held by another program: it is the system console")),
             qPrintable(refused));
    // The message names the console's entry as console=ttyS7.
    QVERIFY2(refused.contains(QStringLiteral("console=ttyS7")), qPrintable(refused));
    QCOMPARE(probeError(device), refused);
    // Removing the console file lets the hardware checks below meet no console holder.
    QVERIFY(QFile::remove(sys + QStringLiteral("/class/tty/console/active")));

    // The serial core's port type: 0 is a port with no chip behind it.
    const QString type = sys + QStringLiteral("/dev/char/") + node + QStringLiteral("/type");
    // With no type file at all, the port counts as having hardware.
    QVERIFY(PortHolders().hasHardware(pty.path()));
    QVERIFY(writeFile(type, "4\n"));
    QVERIFY(PortHolders().hasHardware(pty.path()));
    QCOMPARE(probeError(device), QString());
    QVERIFY(writeFile(type, "0\n"));
    QVERIFY(!PortHolders().hasHardware(pty.path()));
    QVERIFY(probeError(device).contains(QStringLiteral("has no hardware")));
}

void tst_PortHolders::openShowsOthersAndCloseRestores()
{
    TestRoots roots;
    Pty pty;
    const termios found = consoleSettings(pty.master());
    const QString lock = roots.lockFile(pty.path());
    const QByteArray path = pty.path().toLocal8Bit();
    // Opens the pty afresh and tries a non-blocking exclusive flock; a separate open file
    // description conflicts with Tarvoli's flock even inside this process, and closing fd drops
    // any lock taken here.
    auto flockFree = [&] {
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    };
    QVERIFY(flockFree());

    TtyDevice device(pty.path());
    QCOMPARE(openError(device), QString());
    device.apply(LineSettings{});
    // apply changes the line settings, so the close below has something to put back.
    QVERIFY(!settingsDifference(settingsOf(pty.master()), found).isEmpty());
    QVERIFY(exclusiveMark(pty.path()));
    QVERIFY(!flockFree());
    QCOMPARE(readFile(lock), asciiPid(::getpid()));
    // A second device, even in this process, sees the flock as any other
    // program would.
    TtyDevice second(pty.path());
    const QString refused = openError(second);
    QVERIFY2(refused.contains(QStringLiteral("process %1").arg(::getpid()) + QStringLiteral(" (")) &&
                 refused.contains(QStringLiteral("holds a lock on it")),
             qPrintable(refused));

    device.close();
    // Close restores the settings the port had before the open, drops the exclusive mark and the
    // flock, and removes the lock file.
    QCOMPARE(settingsDifference(settingsOf(pty.master()), found), QString());
    QVERIFY(!exclusiveMark(pty.path()));
    QVERIFY(flockFree());
    QVERIFY(!QFileInfo::exists(lock));
}

void tst_PortHolders::staleExclusiveMarkIsCleared()
{
    TestRoots roots;
    Pty pty;
    // The mark is left with no program behind it.
    leaveExclusiveMark(pty.path());
    QVERIFY(exclusiveMark(pty.path()));
    const QString message = PortHolders::describeExclusiveMark(pty.path());
    QVERIFY(message.contains(QStringLiteral("root can clear the mark")));

    if (::geteuid() != 0) {
        TtyDevice device(pty.path());
        QCOMPARE(openError(device), message);
        QSKIP("only root can clear the mark; the refusal's message was checked");
    }
    // Any other user is refused with the message that tells how to free it.
    const QByteArray path = pty.path().toLocal8Bit();
    // Giving the device to uid and gid 65534 lets the child, once it has dropped to them, open the
    // node by permissions, so only the mark can refuse it.
    QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    // The child reports its outcome as its exit status.
    enum Outcome { Told = 0, Opened, OtherMessage, NoDrop };
    const pid_t child = ::fork();
    if (child == 0) {
        // NoDrop marks that giving up root failed, telling it apart from an open that ran.
        int outcome = NoDrop;
        // Supplementary groups and the gid are dropped before the uid, since after setuid the
        // process can no longer change them.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            TtyDevice device(pty.path());
            const QString refused = openError(device);
            outcome = refused.isEmpty() ? Opened : refused == message ? Told : OtherMessage;
        }
        ::_exit(outcome);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    // The child must have been refused with exactly the message describeExclusiveMark gives.
    QCOMPARE(WEXITSTATUS(status), int(Told));
    QVERIFY(exclusiveMark(pty.path()));

    // Root clears a mark that nobody holds, and the open goes on.
    TtyDevice device(pty.path());
    QCOMPARE(openError(device), QString());
    // The mark seen now is the one Tarvoli's own open set, and close removes it.
    QVERIFY(exclusiveMark(pty.path()));
    device.close();
    QVERIFY(!exclusiveMark(pty.path()));

    // A mark with a holder behind it is not cleared.
    PlainHolder other(pty.path(), true);
    QVERIFY(openError(device).contains(QStringLiteral("has it open")));
    QVERIFY(exclusiveMark(pty.path()));
}

void tst_PortHolders::killedTarvoliLeavesThePortUsable()
{
    TestRoots roots;
    Pty pty;
    const QString lock = roots.lockFile(pty.path());
    QProcess killed;
    QVERIFY(startHolder(killed, pty.path(), roots));
    const qint64 pid = killed.processId();
    QVERIFY(exclusiveMark(pty.path()));
    // The lock file names the child's pid while it holds the port.
    QCOMPARE(readFile(lock), asciiPid(pid));
    // On Unix QProcess::kill sends SIGKILL, which cannot be caught, so the child gets no chance to
    // release the port.
    killed.kill();
    QVERIFY(killed.waitForFinished());
    // What a killed program leaves: the mark on the pseudo-terminal and its
    // lock file.
    QVERIFY(exclusiveMark(pty.path()));
    QCOMPARE(readFile(lock), asciiPid(pid));

    ErrorRecorder errors;
    BeepCounter beeps;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    // At start-up COM1 is still enabled and chosen: the dead pid's lock and the mark do not
    // disable it.
    QVERIFY(w.COM1_RAD->isEnabled());
    QVERIFY(w.COM1_RAD->isChecked());
    if (::geteuid() != 0)
        QSKIP("only root can clear the mark a killed program left");
    w.COMOPEN_CMD->click();
    QVERIFY(w.RS232_COM->IsOpen());
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Port open"));
    // The open takes over the stale lock, which now names this process.
    QCOMPARE(readFile(lock), asciiPid(::getpid()));
    // The second click closes the port again, clearing the mark and the lock.
    w.COMOPEN_CMD->click();
    QVERIFY(!exclusiveMark(pty.path()));
    QVERIFY(!QFileInfo::exists(lock));
    QCOMPARE(beeps.count, 0);
    QCOMPARE(errors.messages, QStringList());
}

void tst_PortHolders::signalsEndTheProgramWithStatusZero_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_PortHolders::signalsEndTheProgramWithStatusZero()
{
    QFETCH(int, signal);
    Pty pty;
    QProcess tarvoli;
    tarvoli.setProcessEnvironment(offscreen());
    // COM1 is the pty and COM2 to COM4 name missing devices, each passed as a "--port n=path"
    // pair.
    QStringList arguments = {QStringLiteral("--port"), QStringLiteral("1=") + pty.path()};
    for (int n = 2; n <= 4; ++n)
        arguments << QStringLiteral("--port") << QStringLiteral("%1=%2").arg(n).arg(missingDevice(n));
    tarvoli.start(QStringLiteral(TARVOLI_BINARY), arguments);
    QVERIFY(tarvoli.waitForStarted());
    // Waits until the child has a handler for the signal, so the kill does not meet the default
    // action that ends the process abnormally.
    QTRY_VERIFY(catchesSignal(tarvoli.processId(), signal));
    QCOMPARE(::kill(pid_t(tarvoli.processId()), signal), 0);
    QVERIFY(tarvoli.waitForFinished(10000));
    QCOMPARE(tarvoli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tarvoli.exitCode(), 0);
}

void tst_PortHolders::signalReleasesAnOpenPort_data()
{
    QTest::addColumn<bool>("box");
    QTest::newRow("window alone") << false;
    // The box closes too, so that its handler returns and the loop can end.
    QTest::newRow("error box open") << true;
}

void tst_PortHolders::signalReleasesAnOpenPort()
{
    QFETCH(bool, box);
    TestRoots roots;
    Pty pty;
    const termios found = consoleSettings(pty.master());
    const QString lock = roots.lockFile(pty.path());
    QProcess tarvoli;
    QVERIFY(startHolder(tarvoli, pty.path(), roots, box));
    QVERIFY(exclusiveMark(pty.path()));
    QVERIFY(QFileInfo::exists(lock));
    // The child's open changed the line settings, so the checks after the signal show they were
    // put back.
    QVERIFY(!settingsDifference(settingsOf(pty.master()), found).isEmpty());

    QCOMPARE(::kill(pid_t(tarvoli.processId()), SIGTERM), 0);
    QVERIFY(tarvoli.waitForFinished(10000));
    QCOMPARE(tarvoli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tarvoli.exitCode(), 0);
    // After SIGTERM the child released the port: the mark and the lock are gone and the settings
    // are as found.
    QVERIFY(!exclusiveMark(pty.path()));
    QVERIFY(!QFileInfo::exists(lock));
    QCOMPARE(settingsDifference(settingsOf(pty.master()), found), QString());
}

int main(int argc, char **argv)
{
    // A run with the hold option and two or three more arguments becomes the holder child; any
    // other run is the test itself, so QTest never sees the option.
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], kHoldOption) == 0)
        return holdPort(argc, argv);
    QApplication app(argc, argv);
    tst_PortHolders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_port_holders.moc"
