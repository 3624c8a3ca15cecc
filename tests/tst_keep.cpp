// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Everyday habits of the Line-Feed panel: Return sends, Up and Down bring back
// earlier sends, and the line ending "Add linefeed" appends is chosen from its
// menu and remembered. A pseudo-terminal on COM1 plays the device.
#include "app/command_line.h"
#include "common/settings.h"
#include "menus.h"
#include "process_signals.h"
#include "pty.h"
#include "ui/labeled_edit.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray lastLine(const LogPane *pane)
{
    const QByteArrayList lines = paneLines(pane);
    return lines.isEmpty() ? QByteArray() : lines.last();
}

} // namespace

class tst_Keep : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void returnInTheAsciiFieldSends();
    void upAndDownBringBackEarlierSends();
    void lineEndingIsChosenFromTheKeyboard_data();
    void lineEndingIsChosenFromTheKeyboard();
    void lineEndingMenuOpensWithTheMouse();
    void unknownRememberedEndingKeepsTheDefault();

    void dataPaneMenuFromTheKeyboard();
    void saveAsWritesThePaneByteForByte();
    void saveAsReportsAFileItCannotWrite();
    void copyAsDecimalList();
    void captureKeepsEveryByteAsReceived();
    void captureTakesEachReadWhileTheQueueWaits_data();
    void captureTakesEachReadWhileTheQueueWaits();
    void captureFileThatCannotBeWrittenIsReportedOnce_data();
    void captureFileThatCannotBeWrittenIsReportedOnce();
    void captureIntoAPipeWithAReader();
    void captureOnTheCommandLine();
    void settingsThatAreNoRegularFile_data();
    void settingsThatAreNoRegularFile();
    void filesThatBlockDoNotHoldUpTheProgram();
};

void tst_Keep::init()
{
    QSettings(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli")).clear();
}

void tst_Keep::returnInTheAsciiFieldSends()
{
    OpenWindow t;
    QVERIFY(t.open());
    t.w.ASCII_SEND_LBE->setFocus();
    QTest::keyClicks(t.w.ASCII_SEND_LBE, QStringLiteral("AT"));
    QTest::keyClick(t.w.ASCII_SEND_LBE, Qt::Key_Return);
    QCOMPARE(t.pty.read(2), QByteArray("AT"));
    QCOMPARE(lastLine(t.w.PROTOKOLL), QByteArray("Writing 2 characters"));
    // The field keeps its text, as after "Send".
    QCOMPARE(t.w.ASCII_SEND_LBE->text(), QStringLiteral("AT"));
}

void tst_Keep::upAndDownBringBackEarlierSends()
{
    OpenWindow t;
    QVERIFY(t.open());
    QLineEdit *ascii = t.w.ASCII_SEND_LBE;
    ascii->setFocus();
    // Empty sends and a repeat of the last one are not kept.
    for (const QString &line : {QStringLiteral("one"), QStringLiteral(""), QStringLiteral("two"),
                                QStringLiteral("two"), QStringLiteral("three")}) {
        ascii->clear();
        QTest::keyClicks(ascii, line);
        QTest::keyClick(ascii, Qt::Key_Return);
    }
    QCOMPARE(t.pty.read(14), QByteArray("onetwotwothree"));

    auto shown = [&] { return std::pair{ascii->text(), t.w.DEC_SEND_LBE->text()}; };
    using Shown = std::pair<QString, QString>;
    QTest::keyClick(ascii, Qt::Key_Up);
    QCOMPARE(shown(), (Shown{"three", "116,104,114,101,101"}));
    QTest::keyClick(ascii, Qt::Key_Up);
    QCOMPARE(shown(), (Shown{"two", "116,119,111"}));
    QTest::keyClick(ascii, Qt::Key_Up);
    QCOMPARE(shown(), (Shown{"one", "111,110,101"}));
    // The oldest stays.
    QTest::keyClick(ascii, Qt::Key_Up);
    QCOMPARE(shown(), (Shown{"one", "111,110,101"}));
    QTest::keyClick(ascii, Qt::Key_Down);
    QTest::keyClick(ascii, Qt::Key_Down, Qt::KeypadModifier);
    QCOMPARE(shown(), (Shown{"three", "116,104,114,101,101"}));
    // Past the newest: an empty line, and no further.
    QTest::keyClick(ascii, Qt::Key_Down);
    QCOMPARE(shown(), (Shown{"", ""}));
    QTest::keyClick(ascii, Qt::Key_Down);
    QCOMPARE(shown(), (Shown{"", ""}));

    // A recalled line goes out as it is shown, and a send starts over at the newest.
    QTest::keyClick(ascii, Qt::Key_Up);
    QTest::keyClick(ascii, Qt::Key_Up);
    QTest::keyClick(ascii, Qt::Key_Return);
    QCOMPARE(t.pty.read(3), QByteArray("two"));
    QTest::keyClick(ascii, Qt::Key_Up);
    QCOMPARE(shown(), (Shown{"two", "116,119,111"}));
    QTest::keyClick(ascii, Qt::Key_Up);
    QCOMPARE(shown(), (Shown{"three", "116,104,114,101,101"}));
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_Keep::lineEndingIsChosenFromTheKeyboard_data()
{
    QTest::addColumn<int>("downs");
    QTest::addColumn<QKeyCombination>("menuKey");
    QTest::addColumn<QByteArray>("ending");
    QTest::newRow("CR LF, Menu key") << 0 << QKeyCombination(Qt::Key_Menu) << QByteArray("\r\n");
    QTest::newRow("CR alone, Shift+F10")
        << 1 << QKeyCombination(Qt::ShiftModifier, Qt::Key_F10) << QByteArray("\r");
    QTest::newRow("LF alone, Menu key") << 2 << QKeyCombination(Qt::Key_Menu) << QByteArray("\n");
}

void tst_Keep::lineEndingIsChosenFromTheKeyboard()
{
    QFETCH(int, downs);
    QFETCH(QKeyCombination, menuKey);
    QFETCH(QByteArray, ending);
    {
        OpenWindow t;
        QVERIFY(t.open());
        t.w.LINEFEED_CBX->setFocus();
        QTest::keyClick(t.w.LINEFEED_CBX, Qt::Key_Space);
        QVERIFY(t.w.LINEFEED_CBX->isChecked());
        QTest::keyClick(t.w.LINEFEED_CBX, menuKey.key(), menuKey.keyboardModifiers());
        QTRY_VERIFY(openPopup());
        QMenu *menu = openPopup();
        QCOMPARE(actionTexts(menu), (QStringList{"CR LF", "CR alone", "LF alone"}));
        // It opens on the choice in force, the default.
        QCOMPARE(menu->activeAction(), menu->actions().first());
        QVERIFY(menu->activeAction()->isChecked());
        for (int i = 0; i < downs; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!openPopup());
        QCOMPARE(t.w.lineEnding(), ending);

        t.w.ASCII_SEND_LBE->setText(QStringLiteral("AT"));
        t.w.SEND_CMD->click();
        QCOMPARE(t.pty.read(2 + ending.size()), "AT" + ending);
        QCOMPARE(t.pty.readAvailable(), QByteArray());
        QCOMPARE(lastLine(t.w.PROTOKOLL), "Writing " + QByteArray::number(2 + ending.size()) + " characters");
    }
    // The next start appends the same, and its menu shows it as chosen.
    OpenWindow next;
    QCOMPARE(next.w.lineEnding(), ending);
    QVERIFY(next.open());
    next.w.LINEFEED_CBX->setFocus();
    QTest::keyClick(next.w.LINEFEED_CBX, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(openPopup());
    QCOMPARE(openPopup()->activeAction(), openPopup()->actions().at(downs));
    QVERIFY(openPopup()->activeAction()->isChecked());
    QTest::keyClick(openPopup(), Qt::Key_Escape);
    QTRY_VERIFY(!openPopup());
    QCOMPARE(next.w.lineEnding(), ending);
}

void tst_Keep::lineEndingMenuOpensWithTheMouse()
{
    OpenWindow t;
    QVERIFY(t.open());
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                            t.w.LINEFEED_CBX->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(t.w.LINEFEED_CBX, &click);
    QTRY_VERIFY(openPopup());
    openPopup()->actions().at(2)->trigger();
    openPopup()->close();
    QTRY_VERIFY(!openPopup());
    QCOMPARE(t.w.lineEnding(), QByteArray("\n"));
    QCOMPARE(QSettings(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli")).value("LineFeed/ending"),
             QVariant(QStringLiteral("LF")));
}

void tst_Keep::unknownRememberedEndingKeepsTheDefault()
{
    QSettings(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli")).setValue("LineFeed/ending", "CRCR");
    TTARVOLI_FRM w(mapPorts({}));
    QCOMPARE(w.lineEnding(), QByteArray("\r\n"));
}

namespace {

// Every byte value but zero (the pane ends text there), with line breaks of
// all kinds among them.
QByteArray receivedSample()
{
    QByteArray bytes = "line one\r\nsecond\rthird\n\rfourth\n";
    for (int b = 1; b < 256; ++b)
        bytes += char(b);
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs "Save As…" and confirms `path` in its dialog.
void saveAs(TTARVOLI_FRM &w, const QString &path)
{
    paneAction(w, "DATEN_SAVE_AS")->trigger();
    auto *dialog = w.findChild<QFileDialog *>(QStringLiteral("DATEN_SAVE_DIALOG"));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The question about replacing a file would wait for an answer.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept();
}

} // namespace

void tst_Keep::dataPaneMenuFromTheKeyboard()
{
    OpenWindow t;
    QVERIFY(t.open());
    t.pty.write("abc");
    QTRY_COMPARE(t.w.DATEN->text(), QByteArray("abc"));
    t.w.DATEN->setFocus();
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_Menu), QKeyCombination(Qt::ShiftModifier, Qt::Key_F10)}) {
        QTest::keyClick(t.w.DATEN, key.key(), key.keyboardModifiers());
        QTRY_VERIFY(openPopup());
        QMenu *menu = openPopup();
        QCOMPARE(actionTexts(menu), (QStringList{"Copy", "Select All", "", "Hex view", "Show times",
                                                 "Show what is sent", "", "8-bit", "UTF-8", "Colours", "",
                                                 QStringLiteral("Save As\u2026"), "Copy as decimal list",
                                                 QStringLiteral("Capture to file\u2026"), "Stop capture"}));
        // Without a selection there is nothing to copy.
        QVERIFY(!menu->actions().at(0)->isEnabled());
        QVERIFY(!menu->actions().last()->isEnabled());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!openPopup());
    }
    // The protocol pane offers only its own entries.
    t.w.PROTOKOLL->setFocus();
    QTest::keyClick(t.w.PROTOKOLL, Qt::Key_Menu);
    QTRY_VERIFY(openPopup());
    QCOMPARE(actionTexts(openPopup()), (QStringList{"Copy", "Select All"}));
    openPopup()->close();
    QTRY_VERIFY(!openPopup());
}

void tst_Keep::saveAsWritesThePaneByteForByte()
{
    OpenWindow t;
    QVERIFY(t.open());
    const QByteArray sample = receivedSample();
    t.pty.write(sample);
    QTRY_VERIFY(t.w.DATEN->text().endsWith(sample.right(200)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pane.txt"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    saveAs(t.w, path);
    // The pane's text as it holds it, line breaks as CR LF; an older file is replaced.
    QCOMPARE(fileBytes(path), t.w.DATEN->text());
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_Keep::saveAsReportsAFileItCannotWrite()
{
    OpenWindow t;
    t.w.DATEN->appendRaw("kept");
    saveAs(t.w, QStringLiteral("/nonexistent/tarvoli-test/pane.txt"));
    QCOMPARE(t.errors.messages.size(), 1);
    QVERIFY2(t.errors.messages.first().contains("/nonexistent/tarvoli-test/pane.txt"),
             qPrintable(t.errors.messages.first()));
    QCOMPARE(t.w.DATEN->text(), QByteArray("kept"));
}

void tst_Keep::copyAsDecimalList()
{
    OpenWindow t;
    t.w.DATEN->appendRaw("A\tb\r\n\xe9Z");
    QAction *decimal = paneAction(t.w, "DATEN_COPY_DECIMAL");
    QVERIFY(!decimal->isEnabled());
    t.w.DATEN->setCursorPosition(1);
    t.w.DATEN->setCursorPosition(6, true);
    QVERIFY(decimal->isEnabled());
    decimal->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("9,98,13,10,233"));
    t.w.DATEN->clear();
    QVERIFY(!decimal->isEnabled());
}

void tst_Keep::captureKeepsEveryByteAsReceived()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.bin"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier\n");
    }
    OpenWindow t;
    t.w.RS232_COM->setCapture(path);
    QVERIFY(t.open());
    // Zeros and every kind of line break, in Line-Feed mode, then in
    // Binary-LED mode, then with no mode at all, where nothing is shown.
    const QByteArray text = QByteArray("a\r\nb\rc\n\rd\0e", 12);
    t.pty.write(text);
    QTRY_COMPARE(fileBytes(path), "earlier\n" + text);
    selectMode(t.w, kBinaryMode);
    const QByteArray binary = QByteArray("\0\r\n\xff", 4);
    t.pty.write(binary);
    QTRY_COMPARE(fileBytes(path), "earlier\n" + text + binary);
    QTRY_COMPARE(paneLines(t.w.DATEN).mid(paneLines(t.w.DATEN).size() - 4), receivedLines(binary));
    selectMode(t.w, -1);
    const QByteArray sample = receivedSample();
    t.pty.write(sample);
    QTRY_COMPARE(fileBytes(path), "earlier\n" + text + binary + sample);
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_Keep::captureTakesEachReadWhileTheQueueWaits_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("Line-Feed") << kLineFeedMode;
    QTest::newRow("Binary-LED") << kBinaryMode;
}

void tst_Keep::captureTakesEachReadWhileTheQueueWaits()
{
    // Reads that come while what was read before still waits in the input
    // queue: the chunk is read in pieces with nothing taken from the queue
    // in between, and its last byte is read behind all the others. The copy
    // holds the bytes of each read, not the queue's first ones again.
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.bin"));
    OpenWindow t;
    t.w.RS232_COM->setCapture(path);
    QVERIFY(t.open());
    const auto probe = probeNotifications(t.w);
    const QByteArray chunk = randomBytes(1000, 26);
    QVERIFY(receiveInOneGo(t.w, t.pty, *probe, chunk, mode));
    QTRY_COMPARE(fileBytes(path), chunk);
    if (mode == kBinaryMode) {
        QTRY_VERIFY(paneLines(t.w.DATEN).size() >= chunk.size());
        const QByteArrayList lines = paneLines(t.w.DATEN);
        QCOMPARE(lines.mid(lines.size() - chunk.size()), receivedLines(chunk));
    }
    // And the next read, with the queue drained, follows on.
    t.pty.write("next");
    QTRY_COMPARE(fileBytes(path), chunk + "next");
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_Keep::captureFileThatCannotBeWrittenIsReportedOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("cannot be opened") << "missing folder" << "No such file or directory";
    // Opens, then refuses every write: a full disk.
    QTest::newRow("cannot be written") << "full" << "No space left on device";
    // Opening one for writing would wait until a reader comes.
    QTest::newRow("a FIFO that no program reads") << "no reader" << "it is a pipe that no program reads";
    QTest::newRow("a reader that does not keep up") << "slow reader" << "its reader does not keep up";
    // Without care, the write's SIGPIPE would end the program.
    QTest::newRow("a reader that went away") << "reader gone" << "Broken pipe";
}

void tst_Keep::captureFileThatCannotBeWrittenIsReportedOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("capture.fifo"));
    int reader = -1;
    const auto closeReader = qScopeGuard([&reader] { ::close(reader); });
    if (kind == QLatin1String("missing folder")) {
        path = QStringLiteral("/nonexistent/tarvoli-test/capture.bin");
    } else if (kind == QLatin1String("full")) {
        path = QStringLiteral("/dev/full");
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind != QLatin1String("no reader")) {
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
            // The smallest pipe there is, so that a little fills it.
            ::fcntl(reader, F_SETPIPE_SZ, 4096);
        }
    }
    OpenWindow t;
    t.w.RS232_COM->setCapture(path);
    if (kind == QLatin1String("reader gone")) {
        ::close(reader);
        reader = -1;
    }
    QVERIFY(t.open());
    // More than the pipe holds, and received on regardless.
    const QByteArray first = QByteArray(3 * 4096, 'x') + "one\r\n";
    t.pty.write(first);
    QTRY_COMPARE(t.w.DATEN->text(), first);
    t.pty.write("two\r\n");
    QTRY_COMPARE(t.w.DATEN->text(), first + "two\r\n");
    QCOMPARE(t.errors.messages.size(), 1);
    QVERIFY2(t.errors.messages.first().contains(path) && t.errors.messages.first().contains(says),
             qPrintable(t.errors.messages.first()));
    QVERIFY(t.w.RS232_COM->IsOpen());
}

void tst_Keep::captureIntoAPipeWithAReader()
{
    // As with --capture /dev/stdout | tee ...: a pipe whose reader keeps up.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    OpenWindow t;
    t.w.RS232_COM->setCapture(path);
    QVERIFY(t.open());
    const QByteArray sample = receivedSample();
    QByteArray read;
    for (int round = 0; round < 3; ++round) {
        t.pty.write(sample);
        char buffer[4096];
        QTRY_COMPARE((read += QByteArray(buffer, int(std::max<ssize_t>(::read(reader, buffer, sizeof buffer), 0))))
                         .size(),
                     (round + 1) * sample.size());
    }
    QCOMPARE(read, sample + sample + sample);
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_Keep::captureOnTheCommandLine()
{
    for (const QStringList &arguments :
         {QStringList{"tarvoli", "--capture", "boot.log"}, QStringList{"tarvoli", "--capture=boot.log"}}) {
        const CommandLine parsed = parseCommandLine(arguments);
        QCOMPARE(parsed.action, CommandLine::Action::Run);
        QCOMPARE(parsed.capturePath, QStringLiteral("boot.log"));
    }
    QCOMPARE(parseCommandLine({"tarvoli"}).capturePath, QString());
}

namespace {

// While it lives, the settings files are looked for in a folder of its own,
// where Tarvoli/Tarvoli.conf is what `kind` says.
class SettingsFolder
{
public:
    explicit SettingsFolder(const QString &kind) : m_previous(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
        QDir().mkpath(m_dir.filePath(QStringLiteral("Tarvoli")));
        const QByteArray conf = QFile::encodeName(file());
        if (kind == QLatin1String("fifo")) {
            ::mkfifo(conf.constData(), 0600);
        } else if (kind == QLatin1String("folder")) {
            QDir().mkpath(file());
        } else if (kind == QLatin1String("link to a file") || kind == QLatin1String("link to a fifo")) {
            const QString target = m_dir.filePath(QStringLiteral("elsewhere.conf"));
            if (kind == QLatin1String("link to a file")) {
                QFile regular(target);
                regular.open(QIODevice::WriteOnly);
                regular.write("[LineFeed]\nending=LF\n");
            } else {
                ::mkfifo(QFile::encodeName(target).constData(), 0600);
            }
            QFile::link(target, file());
        }
    }
    ~SettingsFolder() { qputenv("XDG_CONFIG_HOME", m_previous); }
    SettingsFolder(const SettingsFolder &) = delete;
    SettingsFolder &operator=(const SettingsFolder &) = delete;

    QString path() const { return m_dir.path(); }
    QString file() const { return m_dir.filePath(QStringLiteral("Tarvoli/Tarvoli.conf")); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

bool isFifo(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

void tst_Keep::settingsThatAreNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("refused");
    QTest::newRow("none yet") << "none" << false;
    QTest::newRow("a link to a regular file") << "link to a file" << false;
    // Reading a FIFO waits until some program writes to it.
    QTest::newRow("a FIFO") << "fifo" << true;
    QTest::newRow("a link to a FIFO") << "link to a fifo" << true;
    QTest::newRow("a folder") << "folder" << true;
}

void tst_Keep::settingsThatAreNoRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, refused);
    const SettingsFolder folder(kind);
    const QString expected = QStringLiteral("Settings are neither read nor written this run: %1 is not a "
                                            "regular file. Tarvoli starts with its defaults.")
                                 .arg(folder.file());
    QCOMPARE(settingsProblem(), refused ? expected : QString());
    if (!refused)
        return;
    // Said after the banner; what is chosen holds for the run, and the file
    // is left as it was.
    tarvoliSettings()->clear();
    TTARVOLI_FRM w(mapPorts({}));
    QCOMPARE(paneLines(w.PROTOKOLL).size(), 6);
    QCOMPARE(paneLines(w.PROTOKOLL).last(), expected.toLocal8Bit());
    QCOMPARE(w.lineEnding(), QByteArray("\r\n"));
    w.chooseLineEnding("\r");
    QCOMPARE(tarvoliSettings()->value(QStringLiteral("LineFeed/ending")).toString(), QStringLiteral("CR"));
    if (kind.contains(QLatin1String("fifo")))
        QVERIFY(isFifo(folder.file()));
    else
        QVERIFY(QFileInfo(folder.file()).isDir());
}

void tst_Keep::filesThatBlockDoNotHoldUpTheProgram()
{
    // A capture FIFO that nobody reads and a settings file that is a FIFO:
    // the program starts, says so, and a SIGTERM ends it as a close does.
    const SettingsFolder folder(QStringLiteral("fifo"));
    const QString capture = folder.path() + QStringLiteral("/capture.fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(capture).constData(), 0600), 0);
    QProcess tarvoli;
    QProcessEnvironment environment = offscreen();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    tarvoli.setProcessEnvironment(environment);
    QStringList arguments = {QStringLiteral("--capture"), capture};
    for (int n = 1; n <= DeviceMap::kPorts; ++n)
        arguments << QStringLiteral("--port") << QStringLiteral("%1=%2").arg(n).arg(missingDevice(n));
    tarvoli.start(QStringLiteral(TARVOLI_BINARY), arguments);
    QVERIFY(tarvoli.waitForStarted());
    QTRY_VERIFY(catchesSignal(tarvoli.processId(), SIGTERM));
    // Whether the capture's error box is up by now or not, the signal ends
    // the program.
    QCOMPARE(::kill(pid_t(tarvoli.processId()), SIGTERM), 0);
    QVERIFY(tarvoli.waitForFinished(10000));
    QCOMPARE(tarvoli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tarvoli.exitCode(), 0);
    const QByteArray said = tarvoli.readAllStandardError();
    QCOMPARE(said.count("Settings are neither read nor written this run"), 1);
    QVERIFY(isFifo(folder.file()));
    QVERIFY(isFifo(capture));
}

// The settings folder is the test's own, set before anything reads settings.
int main(int argc, char *argv[])
{
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    QApplication app(argc, argv);
    tst_Keep test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keep.moc"
