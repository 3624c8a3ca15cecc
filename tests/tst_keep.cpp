// Everyday habits of the Line-Feed panel: Return sends, Up and Down bring back
// earlier sends, and the line ending "Add linefeed" appends is chosen from its
// menu and remembered. A pseudo-terminal on COM1 plays the device.
#include "app/command_line.h"
#include "menus.h"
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
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {

QByteArray lastLine(const LogPane *pane)
{
    const QByteArrayList lines = paneLines(pane);
    return lines.isEmpty() ? QByteArray() : lines.last();
}

// The window with COM1 open on the pseudo-terminal and the window active.
struct OpenWindow
{
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w{mapPorts({pty.path()})};

    bool open()
    {
        w.COMOPEN_CMDClick();
        return w.RS232_COM->IsOpen() && activate(w);
    }
};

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
    void captureFileThatCannotBeWrittenIsReportedOnce_data();
    void captureFileThatCannotBeWrittenIsReportedOnce();
    void captureOnTheCommandLine();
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

QAction *paneAction(TTARVOLI_FRM &w, const char *name)
{
    return w.DATEN->findChild<QAction *>(QLatin1String(name));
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
        QCOMPARE(actionTexts(menu), (QStringList{"Copy", "Select All", "", QStringLiteral("Save As\u2026"),
                                                 "Copy as decimal list", QStringLiteral("Capture to file\u2026"),
                                                 "Stop capture"}));
        // Without a selection there is nothing to copy.
        QVERIFY(!menu->actions().at(0)->isEnabled());
        QVERIFY(!menu->actions().at(4)->isEnabled());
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

void tst_Keep::captureFileThatCannotBeWrittenIsReportedOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("cannot be opened") << "/nonexistent/tarvoli-test/capture.bin";
    // Opens, then refuses every write: a full disk.
    QTest::newRow("cannot be written") << "/dev/full";
}

void tst_Keep::captureFileThatCannotBeWrittenIsReportedOnce()
{
    QFETCH(QString, path);
    OpenWindow t;
    t.w.RS232_COM->setCapture(path);
    QVERIFY(t.open());
    t.pty.write("one\r\n");
    QTRY_COMPARE(t.w.DATEN->text(), QByteArray("one\r\n"));
    t.pty.write("two\r\n");
    QTRY_COMPARE(t.w.DATEN->text(), QByteArray("one\r\ntwo\r\n"));
    QCOMPARE(t.errors.messages.size(), 1);
    QVERIFY2(t.errors.messages.first().contains(path), qPrintable(t.errors.messages.first()));
    QVERIFY(t.w.RS232_COM->IsOpen());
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
