// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers

// Files both ways: a raw send through the output queue, XMODEM, YMODEM and
// ZMODEM through lrzsz with real lrzsz at the far end of a pseudo-terminal,
// and a capture started from the window.
#include "port/serial/file_send.h"
#include "window_fixture.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Protocol = ProtocolTransfer::Protocol;

// A failed check here returns from this helper only; the caller goes on, but the test is already
// marked as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An unreadable file comes back as "<missing>" rather than as empty bytes, so a comparison against
// an empty expected file still fails when nothing was written.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs the event loop until `done` holds. QTRY_* sleeps between its turns of
// the loop, and XMODEM and YMODEM, which wait for an answer to every block,
// would go at the pace of those sleeps rather than their own.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // Every 5 ms the timer tests `done` and leaves the loop once it holds. The single shot ends
    // the wait after `timeoutMs` in any case.
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    // Testing first skips the loop entirely when the condition already holds. The final call
    // decides the result, so a condition that turns true just as the timeout fires still counts.
    if (!done())
        loop.exec();
    return done();
}

// Only regular files directly in the folder are summed, not subfolders. A non-zero total shows
// that the receiving side has begun to write.
qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files))
        total += entry.size();
    return total;
}

// An lrzsz program at the device's end, reached through the pseudo-terminal's
// master. The program's standard input and output are a socket pair whose
// other end the test carries to and from the master: on the master itself,
// the program's own terminal calls (the flush of input lrzsz does as it ends,
// its settings) would act on the port's side of the pair too, which no cable
// between two machines does, and an answer of its own still on the way could
// be flushed before the port had read it.
class FarEnd
{
public:
    // Bytes read from the master are queued in `m_forChild` and written to the socket. Bytes read
    // from the socket are queued in `m_forMaster` and written to the master. Every notifier ends
    // in flush(), which moves what it can and re-arms the notifiers.
    FarEnd(Pty &pty, const QString &program, const QStringList &arguments, const QString &folder)
        : m_master(pty.master())
    {
        int pair[2];
        // The pair is close-on-exec, but dup2 leaves the copies at 0 and 1 without that flag. The
        // child therefore keeps them as standard input and output through exec, while its copies
        // of both original ends close.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair failed");
        m_socket = pair[0];
        const int childEnd = pair[1];
        ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
        m_process.setWorkingDirectory(folder);
        // Standard input and output start on the null device and are then replaced by the
        // modifier. Standard error stays a pipe for said() to read.
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([childEnd] {
            ::dup2(childEnd, STDIN_FILENO);
            ::dup2(childEnd, STDOUT_FILENO);
        });
        // findExecutable resolves the program through PATH. An empty result makes the start fail,
        // and the test then times out waiting for the far end.
        m_process.start(QStandardPaths::findExecutable(program), arguments);
        ::close(childEnd);
        m_fromMaster = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        m_toMaster = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
        m_fromSocket = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
        m_toSocket = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Write);
        QObject::connect(m_fromMaster.get(), &QSocketNotifier::activated, [this] { carry(m_master, m_forChild); });
        QObject::connect(m_fromSocket.get(), &QSocketNotifier::activated, [this] { carry(m_socket, m_forMaster); });
        QObject::connect(m_toMaster.get(), &QSocketNotifier::activated, [this] { flush(); });
        QObject::connect(m_toSocket.get(), &QSocketNotifier::activated, [this] { flush(); });
        // Both queues are empty here, so this only sets the starting state: the write notifiers
        // off and the read notifiers on.
        flush();
    }
    // The process is killed and reaped before stop() closes the socket. `m_master` belongs to the
    // Pty and is never closed here.
    ~FarEnd()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        stop();
    }
    // Once it is done, the test reads and writes the master itself.
    bool done()
    {
        // The far end counts as done only once its process has exited.
        if (m_process.state() != QProcess::NotRunning)
            return false;
        // What is already queued for the master goes out before the notifiers are dropped. Later
        // calls return true at once: flush() returns early without `m_toMaster`, and stop() skips
        // a socket already at -1.
        flush();
        stop();
        return true;
    }
    int exitCode() const { return m_process.exitCode(); }
    // Its last words, for a test that fails.
    QString said() { return QString::fromLocal8Bit(m_process.readAllStandardError().right(400)); }
    // Holds the far end still, so that the transfer stops where it is.
    void pause() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    // SIGSTOP and SIGCONT act on the process id, so the child halts without closing its end of the
    // pair.
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }

private:
    // One read takes at most 64 KiB. End of file, or an error other than EAGAIN or EINTR, turns
    // that side's read notifier off. The flush() that follows sets the read notifiers again from
    // the queue sizes.
    void carry(int from, QByteArray &to)
    {
        char buffer[65536];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n > 0)
            to.append(buffer, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            (from == m_master ? m_fromMaster : m_fromSocket)->setEnabled(false);
        flush();
    }
    static void write(int to, QByteArray &bytes)
    {
        while (!bytes.isEmpty()) {
            // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT
            // keeps a full socket from blocking.
            const ssize_t n = ::send(to, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            // The master is not a socket, so send() fails there with ENOTSOCK and a plain write()
            // is used instead.
            const ssize_t m = n < 0 && errno == ENOTSOCK ? ::write(to, bytes.constData(), size_t(bytes.size())) : n;
            // A short or failed write leaves the rest in `bytes`. The write notifier, kept on by
            // flush(), tries again later.
            if (m <= 0)
                break;
            bytes.remove(0, m);
        }
    }
    void flush()
    {
        if (!m_toMaster)
            return;
        write(m_master, m_forMaster);
        write(m_socket, m_forChild);
        // A write notifier stays on only while its queue holds bytes; on an empty queue it would
        // fire on every turn of the loop.
        m_toMaster->setEnabled(!m_forMaster.isEmpty());
        m_toSocket->setEnabled(!m_forChild.isEmpty());
        // What one side does not take holds the other back, as a line would.
        m_fromMaster->setEnabled(m_forChild.size() < 65536);
        m_fromSocket->setEnabled(m_forMaster.size() < 65536);
    }
    void stop()
    {
        m_fromMaster.reset();
        m_toMaster.reset();
        m_fromSocket.reset();
        m_toSocket.reset();
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }

    QProcess m_process;
    int m_master = -1;
    int m_socket = -1;
    QByteArray m_forChild;
    QByteArray m_forMaster;
    std::unique_ptr<QSocketNotifier> m_fromMaster, m_toMaster, m_fromSocket, m_toSocket;
};

} // namespace

class tst_FileTransfer : public QObject
{
    Q_OBJECT

private slots:
    // Every test first requires lrzsz's sz on PATH.
    void init() { QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("sz")).isEmpty()); }
    void lineEndingsDoNotDependOnPieces_data();
    void lineEndingsDoNotDependOnPieces();
    void rawSendReachesTheDeviceWhileBytesArrive();
    void rawSendIsEchoed();
    void rawSendDelaysOnLoop();
    void rawSendCancel();
    void protocolBothWays_data();
    void protocolBothWays();
    void cancelHalfWay_data();
    void cancelHalfWay();
    void deviceVanishes();
    void refusedOnLoop();
    void missingLrzszNamesThePackage();
    void zmodemStartIsOffered();
    void captureFromWindow();
};

void tst_FileTransfer::lineEndingsDoNotDependOnPieces_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    // Each lone LF and each lone CR becomes CR LF, and an existing CR LF stays one pair. The final
    // CR can only be converted once finish() knows no LF follows it.
    QTest::newRow("LF to CR LF") << int(FileSendOptions::LineEnding::CRLF) << QByteArray("a\nb\r\nc\rd\r")
                                 << QByteArray("a\r\nb\r\nc\r\nd\r\n");
    // A CR LF pair becomes a single CR. In "c\r\r\n", the first CR stays and the CR LF after it
    // becomes a second CR.
    QTest::newRow("all to CR") << int(FileSendOptions::LineEnding::CR) << QByteArray("a\nb\r\nc\r\r\n")
                               << QByteArray("a\rb\rc\r\r");
    QTest::newRow("as they are") << int(FileSendOptions::LineEnding::AsIs) << QByteArray("a\r\nb\rc\r")
                                 << QByteArray("a\r\nb\rc\r");
}

// Every cut from 0 to the full size is tried, so empty first and last pieces are included. A fresh
// converter is made for each cut because it carries state between calls. At cut 4 of
// "a\nb\r\nc\rd\r", the pieces are "a\nb\r" and "\nc\rd\r", and the CR LF split across them must
// still come out as one pair.
void tst_FileTransfer::lineEndingsDoNotDependOnPieces()
{
    QFETCH(int, ending);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    for (qsizetype cut = 0; cut <= in.size(); ++cut) {
        LineEndingConverter converter{FileSendOptions::LineEnding(ending)};
        QByteArray got = converter.convert(in.left(cut));
        got += converter.convert(in.mid(cut));
        got += converter.finish();
        QCOMPARE(got, out);
    }
}

void tst_FileTransfer::rawSendReachesTheDeviceWhileBytesArrive()
{
    TwoPorts p;
    QTemporaryDir dir;
    const QByteArray bytes = randomBytes(1 << 20, 7);
    writeFile(dir.filePath("image.bin"), bytes);
    p.w.COMOPEN_CMDClick();
    QVERIFY(p.w.RS232_COM->IsOpen());
    p.w.sendFile(dir.filePath("image.bin"), FileSendOptions{});
    QVERIFY(p.w.TRANSFER_PAN->isVisibleTo(&p.w));
    QCOMPARE(p.protocol().last(), QByteArray("Sending file image.bin (1048576 bytes)"));
    // The device answers while the send is running. The check on DATEN below shows that receiving
    // went on beside sending.
    p.com1.write("reply during the send");
    QByteArray got;
    // Each retry adds whatever has arrived. The exact size check that follows then shows that
    // nothing came beyond the file.
    QTRY_VERIFY_WITH_TIMEOUT((got += p.com1.readAvailable()).size() >= bytes.size(), 30000);
    QCOMPARE(got.size(), bytes.size());
    QVERIFY(got == bytes);
    QTRY_VERIFY(!p.w.transferRunning());
    QVERIFY(p.protocol().last().startsWith("Sent 1048576 bytes in "));
    QVERIFY(p.w.DATEN->text().contains("reply during the send"));
    QVERIFY(!p.w.TRANSFER_PAN->isVisibleTo(&p.w));
    QVERIFY(p.errors.messages.isEmpty());
}

void tst_FileTransfer::rawSendIsEchoed()
{
    TwoPorts p;
    QTemporaryDir dir;
    writeFile(dir.filePath("script.txt"), "set baud 9600\n");
    p.w.COMOPEN_CMDClick();
    p.w.DATEN_ShowSentClick(true);
    p.w.sendFile(dir.filePath("script.txt"), FileSendOptions{});
    QTRY_VERIFY(!p.w.transferRunning());
    QCOMPARE(p.com1.read(14), QByteArray("set baud 9600\n"));
    QVERIFY(p.w.DATEN->text().startsWith("set baud 9600"));
    // Unlike a protocol transfer, a raw send is echoed into the pane and marked as sent.
    QVERIFY(p.w.DATEN->isSent(0));
}

void tst_FileTransfer::rawSendDelaysOnLoop()
{
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({QStringLiteral("loop://")}));
    QTemporaryDir dir;
    writeFile(dir.filePath("script.txt"), "ab\ncd\n");
    w.COMOPEN_CMDClick();
    const QString capture = dir.filePath("capture.bin");
    w.startCapture(capture, false);
    FileSendOptions options;
    options.charDelay = std::chrono::milliseconds(20);
    options.lineDelay = std::chrono::milliseconds(100);
    options.lineEnding = FileSendOptions::LineEnding::CRLF;
    QElapsedTimer clock;
    clock.start();
    w.sendFile(dir.filePath("script.txt"), options);
    QTRY_VERIFY_WITH_TIMEOUT(!w.transferRunning(), 10000);
    // Eight characters, two of them ending a line: at least 8 × 20 + 2 × 100.
    QVERIFY2(clock.elapsed() >= 8 * 20 + 2 * 100 - 5, qPrintable(QString::number(clock.elapsed())));
    // The loop returns what was sent, and the capture records it. CRLF turned the 6 bytes of the
    // file into 8.
    QTRY_COMPARE(readFile(capture), QByteArray("ab\r\ncd\r\n"));
    QVERIFY(paneLines(w.PROTOKOLL).last().startsWith("Sent 8 bytes in "));
    QVERIFY(errors.messages.isEmpty());
}

void tst_FileTransfer::rawSendCancel()
{
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({QStringLiteral("loop://")}));
    QTemporaryDir dir;
    writeFile(dir.filePath("big.bin"), QByteArray(100000, 'x'));
    w.COMOPEN_CMDClick();
    w.sendFile(dir.filePath("big.bin"), FileSendOptions{});
    // The loop echoes the send into the pane. Over 100 bytes seen means the send has started,
    // while most of the 100000 bytes are still to go.
    QTRY_VERIFY(w.DATEN->text().size() > 100);
    w.cancelTransfer();
    QTRY_VERIFY(!w.transferRunning());
    QVERIFY(paneLines(w.PROTOKOLL).last().startsWith("Cancelled after "));
    QVERIFY(w.RS232_COM->IsOpen());
}

void tst_FileTransfer::protocolBothWays_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("sending");
    QTest::addColumn<int>("size");
    const std::pair<Protocol, const char *> protocols[] = {
        {Protocol::XModem, "XMODEM"}, {Protocol::YModem, "YMODEM"}, {Protocol::ZModem, "ZMODEM"}};
    for (auto [protocol, name] : protocols) {
        for (bool sending : {true, false}) {
            // 3 protocols × 2 directions × 3 sizes give 18 rows, named as in "XMODEM send 0".
            for (int size : {0, 1, 1 << 20}) {
                QTest::addRow("%s %s %d", name, sending ? "send" : "receive", size)
                    << int(protocol) << sending << size;
            }
        }
    }
}

void tst_FileTransfer::protocolBothWays()
{
    QFETCH(int, protocol);
    QFETCH(bool, sending);
    QFETCH(int, size);
    const auto chosen = Protocol(protocol);
    TwoPorts p;
    QTemporaryDir ours, theirs;
    const QByteArray bytes = randomBytes(size, quint32(size + protocol));
    p.w.COMOPEN_CMDClick();
    const QString direction = sending ? QStringLiteral("r") : QStringLiteral("s");
    const QString program = ProtocolTransfer::programName(
        sending ? ProtocolTransfer::Direction::Receive : ProtocolTransfer::Direction::Send, chosen);
    QStringList arguments{QStringLiteral("-b")};
    QString received;
    // When the window sends, XMODEM carries no file name, so the receiving program is told which
    // name to write.
    if (sending) {
        writeFile(ours.filePath("file.bin"), bytes);
        if (chosen == Protocol::XModem)
            arguments << QStringLiteral("file.bin");
        received = theirs.filePath("file.bin");
    } else {
        writeFile(theirs.filePath("file.bin"), bytes);
        if (chosen != Protocol::ZModem)
            arguments << QStringLiteral("-k");
        arguments << QStringLiteral("file.bin");
        received = ours.filePath("file.bin");
    }
    // The far end runs in `theirs`, so its relative "file.bin" is the file meant there. It is
    // started before the window begins the transfer.
    FarEnd far(p.com1, program, arguments, theirs.path());
    // A transfer's bytes are never echoed, whatever the pane shows of sends.
    p.w.DATEN_ShowSentClick(true);
    if (sending)
        p.w.transferFiles(chosen, {ours.filePath("file.bin")});
    else
        p.w.receiveFiles(chosen, ours.path(), QStringLiteral("file.bin"));
    QVERIFY(p.w.transferRunning());
    // lrzsz's sb may not end after a batch of one empty file, even against
    // rb straight: the file is there, and Cancel ends it.
    const bool sbHangs = sending && chosen == Protocol::YModem && size == 0;
    if (sbHangs) {
        QVERIFY(waitUntil([&] { return far.done(); }, 120000));
        p.w.cancelTransfer();
    }
    // The window's transfer must end first, then the far end. On a timeout, the far end's last
    // standard error goes into the failure message.
    QVERIFY2(waitUntil([&] { return !p.w.transferRunning(); }, 120000), qPrintable(far.said()));
    QVERIFY2(waitUntil([&] { return far.done(); }, 30000), qPrintable(far.said()));
    const QByteArray last = p.protocol().last();
    // sb may yet end on its own before the Cancel reaches it.
    QVERIFY2(last.contains("transfer done") || (sbHangs && last.contains("transfer cancelled")), last.constData());
    if (!sbHangs)
        QVERIFY2(last.contains("file.bin"), last.constData());
    QCOMPARE(far.exitCode(), 0);
    const QByteArray got = readFile(received);
    // For size 0, a missing file reads as "<missing>", whose 9 bytes are not 0x1A, so the check
    // fails.
    if (chosen == Protocol::XModem) {
        // Whole blocks, padded with 0x1A.
        QVERIFY(got.startsWith(bytes));
        QVERIFY(got.size() - bytes.size() < 1024);
        QVERIFY(got.mid(bytes.size()).count('\x1a') == got.size() - bytes.size());
    } else {
        QCOMPARE(got.size(), bytes.size());
        QVERIFY(got == bytes);
    }
    // Nothing of the transfer reached the pane, and the port works on.
    QCOMPARE(p.w.DATEN->text(), QByteArray());
    QVERIFY(p.w.RS232_COM->IsOpen());
    // What is left over from the transfer is drained, so that the next read sees "after" first.
    p.com1.readAvailable();
    QVERIFY(p.w.RS232_COM->WriteText("after"));
    QCOMPARE(p.com1.read(5), QByteArray("after"));
    QVERIFY2(p.errors.messages.isEmpty(), qPrintable(p.errors.messages.join('\n')));
}

void tst_FileTransfer::cancelHalfWay_data()
{
    QTest::addColumn<bool>("sending");
    QTest::newRow("sending") << true;
    QTest::newRow("receiving") << false;
}

// Half way: the far end has written part of the file and is then held still,
// so the transfer is in the middle however fast the machine is.
void tst_FileTransfer::cancelHalfWay()
{
    QFETCH(bool, sending);
    TwoPorts p;
    QTemporaryDir ours, theirs;
    const QString from = sending ? ours.path() : theirs.path();
    // 32 MiB keeps the transfer from ending before the cancel arrives.
    writeFile(from + "/big.bin", randomBytes(32 << 20, 3));
    p.w.COMOPEN_CMDClick();
    FarEnd far(p.com1, sending ? QStringLiteral("rz") : QStringLiteral("sz"),
               sending ? QStringList{"-b"} : QStringList{"-b", "big.bin"}, theirs.path());
    if (sending)
        p.w.transferFiles(Protocol::ZModem, {ours.filePath("big.bin")});
    else
        p.w.receiveFiles(Protocol::ZModem, ours.path(), QString());
    const QString to = sending ? theirs.path() : ours.path();
    // Bytes in the receiving folder mean the transfer is under way.
    QVERIFY(waitUntil([&] { return folderBytes(to) > 0; }, 30000));
    if (sending)
        far.pause();
    p.w.cancelTransfer();
    // The far end is let go after the cancel so that it can read the cancel and exit.
    if (sending)
        far.resume();
    QVERIFY(waitUntil([&] { return !p.w.transferRunning(); }, 20000));
    QVERIFY(waitUntil([&] { return far.done(); }, 20000));
    // What the far end still had on its way arrives once the transfer is
    // over, and its lines follow the cancel's.
    const QByteArrayList lines = p.protocol();
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                         [](const QByteArray &line) { return line.startsWith("ZMODEM transfer cancelled after "); }),
             lines.join('\n').right(400).constData());
    // A full-size file would mean the cancel came too late to matter.
    QVERIFY(folderBytes(to) < 32 << 20);
    QVERIFY(far.exitCode() != 0);
    QVERIFY(p.w.RS232_COM->IsOpen());
    p.com1.readAvailable();
    QVERIFY(p.w.RS232_COM->WriteText("still here"));
    QCOMPARE(p.com1.read(10), QByteArray("still here"));
}

void tst_FileTransfer::deviceVanishes()
{
    TwoPorts p;
    QTemporaryDir ours, theirs;
    writeFile(ours.filePath("big.bin"), randomBytes(32 << 20, 4));
    p.w.COMOPEN_CMDClick();
    {
        FarEnd far(p.com1, QStringLiteral("rz"), {QStringLiteral("-b")}, theirs.path());
        p.w.transferFiles(Protocol::ZModem, {ours.filePath("big.bin")});
        QVERIFY(waitUntil([&] { return folderBytes(theirs.path()) > 0; }, 30000));
        far.pause();
    }
    // Closing the master makes the device vanish under the running transfer.
    p.com1.closeMaster();
    QVERIFY(waitUntil([&] { return !p.w.transferRunning(); }, 20000));
    QTRY_VERIFY(!p.w.RS232_COM->IsOpen());
    QVERIFY(p.protocol().contains("ZMODEM transfer ended: the port went away"));
    QVERIFY(p.protocol().contains("Port closed"));
}

void tst_FileTransfer::refusedOnLoop()
{
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({QStringLiteral("loop://")}));
    QTemporaryDir dir;
    writeFile(dir.filePath("f"), "x");
    w.COMOPEN_CMDClick();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.transferFiles(Protocol::ZModem, {dir.filePath("f")}));
    QVERIFY(!w.transferRunning());
}

void tst_FileTransfer::missingLrzszNamesThePackage()
{
    TwoPorts p;
    QTemporaryDir dir, emptyPath;
    writeFile(dir.filePath("f"), "x");
    p.w.COMOPEN_CMDClick();
    const QByteArray path = qgetenv("PATH");
    // PATH is set to an empty folder so that no lrzsz program can be found.
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    QString message;
    try {
        p.w.transferFiles(Protocol::YModem, {dir.filePath("f")});
    } catch (const std::runtime_error &error) {
        message = QString::fromLocal8Bit(error.what());
    }
    // PATH is restored before any check, because a failing check returns from the test at once.
    qputenv("PATH", path);
    QVERIFY2(message.contains("sb") && message.contains("install the package lrzsz"), qPrintable(message));
    QVERIFY(!p.w.transferRunning());
    QVERIFY(p.w.RS232_COM->WriteText("ok"));
    QCOMPARE(p.com1.read(2), QByteArray("ok"));
}

void tst_FileTransfer::zmodemStartIsOffered()
{
    TwoPorts p;
    p.w.COMOPEN_CMDClick();
    // The first half of the start alone brings up no offer.
    p.com1.write("hello **\x18");
    QTRY_VERIFY(p.w.DATEN->text().contains("hello"));
    QVERIFY(!p.w.findChild<QDialog *>(QStringLiteral("ZMODEM_OFFER")));
    p.com1.write("B0000000000000\r\n more");
    // The offer appears only once the rest arrives in a later write, so a start spread over
    // separate writes is still recognised.
    QTRY_VERIFY(p.w.findChild<QDialog *>(QStringLiteral("ZMODEM_OFFER")));
    // The stream goes on while the question waits.
    p.com1.write("after the start");
    QTRY_VERIFY(p.w.DATEN->text().contains("after the start"));
}

void tst_FileTransfer::captureFromWindow()
{
    TwoPorts p;
    QTemporaryDir dir;
    const QString path = dir.filePath("log.bin");
    writeFile(path, "old ");
    p.w.COMOPEN_CMDClick();
    p.w.startCapture(path, true);
    // The explicit length keeps the NUL byte and the "C" after it. Appended to the 4 old bytes,
    // the file holds 10.
    p.com1.write(QByteArray("A\r\nB\0C", 6));
    QTRY_COMPARE(readFile(path), QByteArray("old A\r\nB\0C", 10));
    QTRY_VERIFY(p.w.captureText().contains("log.bin"));
    QTRY_VERIFY(p.w.captureText().contains("10 bytes"));
    // A second one asks first.
    const QString other = dir.filePath("other.bin");
    p.w.askToStartCapture(other, false);
    QTRY_VERIFY(p.w.findChild<QDialog *>(QStringLiteral("DATEN_CAPTURE_REPLACE_QUESTION")));
    // The question alone leaves the running capture where it was.
    QCOMPARE(p.w.RS232_COM->capturePath(), path);
    p.w.startCapture(other, false);
    p.com1.write("D");
    QTRY_COMPARE(readFile(other), QByteArray("D"));
    p.w.DATEN_StopCaptureClick();
    p.com1.write("E");
    QTRY_VERIFY(p.w.DATEN->text().endsWith("E"));
    // "E" reached the pane after the stop but not the file.
    QCOMPARE(readFile(other), QByteArray("D"));
    QTRY_COMPARE(p.w.captureText(), QString());
    // A file that cannot be written: one report, and receiving goes on.
    p.w.startCapture(dir.filePath("no/such/folder/f"), true);
    p.com1.write("F");
    p.com1.write("G");
    QTRY_VERIFY(p.w.DATEN->text().endsWith("FG"));
    // Two writes into an unwritable capture yield exactly one error message.
    QCOMPARE(p.errors.messages.size(), 1);
}

QTEST_MAIN(tst_FileTransfer)
#include "tst_file_transfer.moc"
