// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers

// Files both ways: a raw send through the output queue, XMODEM, YMODEM and
// ZMODEM through lrzsz with real lrzsz at the far end of a pseudo-terminal,
// and a capture started from the window.
#include "port/serial/file_send.h"
#include "window_fixture.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Protocol = ProtocolTransfer::Protocol;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// An lrzsz program at the device's end: its standard input and output are the
// pseudo-terminal's master, in blocking mode as a terminal would give it.
class FarEnd
{
public:
    FarEnd(Pty &pty, const QString &program, const QStringList &arguments, const QString &folder)
    {
        const int master = pty.master();
        m_process.setWorkingDirectory(folder);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([master] {
            ::dup2(master, STDIN_FILENO);
            ::dup2(master, STDOUT_FILENO);
            ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);
        });
        m_process.start(QStandardPaths::findExecutable(program), arguments);
        m_master = master;
    }
    ~FarEnd()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        restore();
    }
    // Once it is done: the master shares its blocking mode with the child.
    bool done()
    {
        if (m_process.state() != QProcess::NotRunning)
            return false;
        restore();
        return true;
    }
    void restore() { ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    int m_master = -1;
};

} // namespace

class tst_FileTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("sz")).isEmpty()); }
    void lineEndingsDoNotDependOnPieces_data();
    void lineEndingsDoNotDependOnPieces();
    void rawSendReachesTheDeviceWhileBytesArrive();
    void rawSendDelaysOnLoop();
    void rawSendCancel();
    void protocolBothWays_data();
    void protocolBothWays();
    void cancelHalfWay();
    void deviceVanishes();
    void refusedOnLoop();
    void zmodemStartIsOffered();
    void captureFromWindow();
};

void tst_FileTransfer::lineEndingsDoNotDependOnPieces_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("LF to CR LF") << int(FileSendOptions::LineEnding::CRLF) << QByteArray("a\nb\r\nc\rd\r")
                                 << QByteArray("a\r\nb\r\nc\r\nd\r\n");
    QTest::newRow("all to CR") << int(FileSendOptions::LineEnding::CR) << QByteArray("a\nb\r\nc\r\r\n")
                               << QByteArray("a\rb\rc\r\r");
    QTest::newRow("as they are") << int(FileSendOptions::LineEnding::AsIs) << QByteArray("a\r\nb\rc\r")
                                 << QByteArray("a\r\nb\rc\r");
}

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
    p.com1.write("reply during the send");
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += p.com1.readAvailable()).size() >= bytes.size(), 30000);
    QCOMPARE(got.size(), bytes.size());
    QVERIFY(got == bytes);
    QTRY_VERIFY(!p.w.transferRunning());
    QVERIFY(p.protocol().last().startsWith("Sent 1048576 bytes in "));
    QVERIFY(p.w.DATEN->text().contains("reply during the send"));
    QVERIFY(!p.w.TRANSFER_PAN->isVisibleTo(&p.w));
    QVERIFY(p.errors.messages.isEmpty());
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
    if (sending) {
        writeFile(ours.filePath("file.bin"), bytes);
        if (chosen == Protocol::XModem)
            arguments << QStringLiteral("file.bin");
        received = theirs.filePath("file.bin");
    } else {
        writeFile(theirs.filePath("file.bin"), bytes);
        if (chosen == Protocol::XModem)
            arguments << QStringLiteral("-k");
        arguments << QStringLiteral("file.bin");
        received = ours.filePath("file.bin");
    }
    FarEnd far(p.com1, program, arguments, theirs.path());
    if (sending)
        p.w.transferFiles(chosen, {ours.filePath("file.bin")});
    else
        p.w.receiveFiles(chosen, ours.path(), QStringLiteral("file.bin"));
    QVERIFY(p.w.transferRunning());
    // lrzsz's sb never ends after a batch of one empty file, even against rb
    // straight: the file is there, and Cancel ends it.
    const bool sbHangs = sending && chosen == Protocol::YModem && size == 0;
    if (sbHangs) {
        QTRY_VERIFY_WITH_TIMEOUT(far.done(), 120000);
        p.w.cancelTransfer();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!p.w.transferRunning(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(far.done(), 30000);
    const QByteArray last = p.protocol().last();
    QVERIFY2(last.contains(sbHangs ? "transfer cancelled" : "transfer done"), last.constData());
    if (!sbHangs)
        QVERIFY2(last.contains("file.bin"), last.constData());
    QCOMPARE(far.exitCode(), 0);
    const QByteArray got = readFile(received);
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
    p.com1.readAvailable();
    QVERIFY(p.w.RS232_COM->WriteText("after"));
    QCOMPARE(p.com1.read(5), QByteArray("after"));
    QVERIFY2(p.errors.messages.isEmpty(), qPrintable(p.errors.messages.join('\n')));
}

void tst_FileTransfer::cancelHalfWay()
{
    TwoPorts p;
    QTemporaryDir ours, theirs;
    writeFile(ours.filePath("big.bin"), randomBytes(32 << 20, 3));
    p.w.COMOPEN_CMDClick();
    FarEnd far(p.com1, QStringLiteral("rz"), {QStringLiteral("-b")}, theirs.path());
    p.w.transferFiles(Protocol::ZModem, {ours.filePath("big.bin")});
    QTRY_VERIFY_WITH_TIMEOUT(p.w.TRANSFER_LBL->text().contains("MiB"), 30000);
    p.w.cancelTransfer();
    QTRY_VERIFY_WITH_TIMEOUT(!p.w.transferRunning(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(far.done(), 20000);
    QVERIFY(p.protocol().last().contains("ZMODEM transfer cancelled"));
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
        QTRY_VERIFY_WITH_TIMEOUT(p.w.TRANSFER_LBL->text().contains("MiB"), 30000);
    }
    p.com1.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!p.w.transferRunning(), 20000);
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

void tst_FileTransfer::zmodemStartIsOffered()
{
    TwoPorts p;
    p.w.COMOPEN_CMDClick();
    p.com1.write("hello **\x18");
    QTRY_VERIFY(p.w.DATEN->text().contains("hello"));
    QVERIFY(!p.w.findChild<QDialog *>(QStringLiteral("ZMODEM_OFFER")));
    p.com1.write("B0000000000000\r\n more");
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
    p.com1.write(QByteArray("A\r\nB\0C", 6));
    QTRY_COMPARE(readFile(path), QByteArray("old A\r\nB\0C", 10));
    QTRY_VERIFY(p.w.captureText().contains("log.bin"));
    QTRY_VERIFY(p.w.captureText().contains("10 bytes"));
    // A second one asks first.
    const QString other = dir.filePath("other.bin");
    p.w.askToStartCapture(other, false);
    QTRY_VERIFY(p.w.findChild<QDialog *>(QStringLiteral("DATEN_CAPTURE_REPLACE_QUESTION")));
    QCOMPARE(p.w.RS232_COM->capturePath(), path);
    p.w.startCapture(other, false);
    p.com1.write("D");
    QTRY_COMPARE(readFile(other), QByteArray("D"));
    p.w.DATEN_StopCaptureClick();
    p.com1.write("E");
    QTRY_VERIFY(p.w.DATEN->text().endsWith("E"));
    QCOMPARE(readFile(other), QByteArray("D"));
    QTRY_COMPARE(p.w.captureText(), QString());
    // A file that cannot be written: one report, and receiving goes on.
    p.w.startCapture(dir.filePath("no/such/folder/f"), true);
    p.com1.write("F");
    p.com1.write("G");
    QTRY_VERIFY(p.w.DATEN->text().endsWith("FG"));
    QCOMPARE(p.errors.messages.size(), 1);
}

QTEST_MAIN(tst_FileTransfer)
#include "tst_file_transfer.moc"
