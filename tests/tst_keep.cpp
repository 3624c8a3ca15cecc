// Everyday habits of the Line-Feed panel: Return sends, Up and Down bring back
// earlier sends, and the line ending "Add linefeed" appends is chosen from its
// menu and remembered. A pseudo-terminal on COM1 plays the device.
#include "pty.h"
#include "ui/labeled_edit.h"
#include "ui/log_pane.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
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

QMenu *openPopup()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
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
