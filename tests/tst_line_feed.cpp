// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The Line-Feed panel and the receive dispatch, driven through the window with
// a pseudo-terminal on COM1 playing the device.
#include "common/byte_text.h"
#include "common/charset.h"
#include "common/settings.h"
#include "port/serial/comm_port.h"
#include "pty.h"
#include "ui/labeled_edit.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The exact text the error recorder receives when a send does not fit the port's output queue;
// both queue tests compare the recorded list against this one entry.
const QString kOutputFull = QStringLiteral("Output buffer is full. Please check comm status.");

// Types the text key by key; unlike QTest::keyClicks, letters beyond ASCII too.
void type(QWidget *field, const QString &text)
{
    // Each character becomes one key click. The key code is the upper-case character's code, and
    // the event text is the character itself, so 'é' arrives with the text "é" rather than being
    // dropped the way keyClicks drops it.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key(ch.toUpper().unicode()), QString(ch),
                            Qt::NoModifier);
}

// Returns an empty array when the pane has no lines yet, so a QTRY_COMPARE can poll this before
// the first line is logged.
QByteArray lastLine(const LogPane *pane)
{
    const QByteArrayList lines = paneLines(pane);
    return lines.isEmpty() ? QByteArray() : lines.last();
}

// Keeps only the protocol lines starting with "Reading", which the receive path logs once per
// read. Interleaved "Writing" lines from sends therefore never disturb the comparison.
QByteArrayList readingLines(const LogPane *pane)
{
    QByteArrayList found;
    for (const QByteArray &line : paneLines(pane)) {
        if (line.startsWith("Reading"))
            found << line;
    }
    return found;
}

// Counts the received-characters notifications on their way to the window.
std::shared_ptr<int> countNotifications(TTARVOLI_FRM &w)
{
    // The counter lives in a shared_ptr so that both the wrapping lambda and the test still see it
    // after this function returns. It must be installed before the port is opened, or the first
    // notification is missed.
    auto count = std::make_shared<int>(0);
    // The current handler is copied out before it is replaced. The wrapper then still forwards
    // every call, so the window's own receive handling runs unchanged.
    auto handler = w.RS232_COM->handlers.charsReceived;
    w.RS232_COM->handlers.charsReceived = [count, handler](int n) {
        ++*count;
        handler(n);
    };
    return count;
}

} // namespace

// The slots fall into three groups: the two linked send fields (ASCII and decimal list), sending
// through COM1, and how received data reaches the panes.
class tst_LineFeed : public QObject
{
    Q_OBJECT
private slots:
    void asciiFieldShowsDecimals_data();
    void asciiFieldShowsDecimals();
    void integerFieldShowsBytes_data();
    void integerFieldShowsBytes();
    void fieldsReactOnlyToTheirOwnFocus();
    void emptyingOneFieldEmptiesTheOther();
    void unfinishedListMarksTheField_data();
    void unfinishedListMarksTheField();
    void fieldsAgreeAfterEveryKey_data();
    void fieldsAgreeAfterEveryKey();
    void clearInputEmptiesBothFields();
    void returnSendsAndSelectsTheText();
    void pastedTextKeepsEveryByte();
    void longPasteIsKeptWhole();
    void modbusFrameLeavesInOneWrite();

    void sendTransmitsTheAsciiField_data();
    void sendTransmitsTheAsciiField();
    void sendOnClosedPort_data();
    void sendOnClosedPort();
    void sendThatDoesNotFitTheQueue_data();
    void sendThatDoesNotFitTheQueue();
    void sendIntoAFullQueueFails();

    void shownSendsKeepTheirOrderAndColour();
    void receivedTextIsShown();
    void loopPlugDemoShowsOneLinePerSend();
    void lineBreaks_data();
    void lineBreaks();
    void zeroByteKeepsTheTextAfterIt();
    void dataPaneFollowsNewText();
    void fullDataPaneLosesTheChunk();
    void binaryModeDoesNotAppendText();
    void noModeLeavesBytesQueued();
};

void tst_LineFeed::asciiFieldShowsDecimals_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("decimals");
    // 'A' is 65 and 'B' is 66; the bytes are joined by commas with no blanks.
    QTest::newRow("two letters") << "AB"
                                 << "65,66";
    // In the ASCII field a comma is an ordinary character, byte 44, and not a separator.
    QTest::newRow("a comma is a byte too") << "a,b"
                                           << "97,44,98";
    // é is byte 233 in the 8-bit set, so it is converted without any '?'.
    QTest::newRow("upper half") << QStringLiteral("H\u00e9") << "72,233";
}

void tst_LineFeed::asciiFieldShowsDecimals()
{
    QFETCH(QString, typed);
    QFETCH(QString, decimals);
    // No ports are mapped here; these field tests never open a port.
    TTARVOLI_FRM w(mapPorts({}));
    // The window must be active before any key event can reach a focused field.
    QVERIFY(activate(w));
    w.ASCII_SEND_LBE->setFocus();
    // Focus arrives through the window system, so the check is polled rather than made once.
    QTRY_VERIFY(w.ASCII_SEND_LBE->hasFocus());
    type(w.ASCII_SEND_LBE, typed);
    QCOMPARE(w.DEC_SEND_LBE->text(), decimals);
    QCOMPARE(w.ASCII_SEND_LBE->text(), typed);
}

void tst_LineFeed::integerFieldShowsBytes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("ascii");
    QTest::newRow("two values") << "97,98"
                                << "ab";
    // Values are taken modulo 256: 300 − 256 = 44, which is ','.
    QTest::newRow("wraps past 255") << "300"
                                    << ",";
    // A zero byte is shown as a visible picture character, so the 'i' after it stays visible.
    QTest::newRow("a zero is a byte too") << "72,0,105" << QStringLiteral("H\u2400i");
    QTest::newRow("control bytes show as pictures")
        << "1,9,10,13,127" << QStringLiteral("\u2401\u2409\u240a\u240d\u2421");
    // A trailing comma counts as a finished list here, unlike a comma at the start or two commas
    // in a row.
    QTest::newRow("a trailing comma") << "72,"
                                      << "H";
    QTest::newRow("blanks before a piece") << "72, 105"
                                           << "Hi";
    // Both '$' and '0x' mark hexadecimal: 0x48 = 72 'H' and 0x69 = 105 'i'.
    QTest::newRow("hexadecimal") << "$48,0x69"
                                 << "Hi";
    // −1 wraps to 255 by the same modulo rule.
    QTest::newRow("negative wraps") << "-1" << QStringLiteral("\u00ff");
}

void tst_LineFeed::integerFieldShowsBytes()
{
    QFETCH(QString, typed);
    QFETCH(QString, ascii);
    // Unfinished pieces ("-", "72, ") are errors while they are being typed.
    ErrorRecorder errors;
    // As the comment above says, keys like "-" or the blank in "72, " are error states while
    // typing. The final text is still compared with what was typed.
    TTARVOLI_FRM w(mapPorts({}));
    QVERIFY(activate(w));
    w.DEC_SEND_LBE->setFocus();
    QTRY_VERIFY(w.DEC_SEND_LBE->hasFocus());
    type(w.DEC_SEND_LBE, typed);
    QCOMPARE(w.ASCII_SEND_LBE->text(), ascii);
    // The ASCII field's update does not echo back into what was typed.
    QCOMPARE(w.DEC_SEND_LBE->text(), typed);
}

// The conversion runs only on edits made in the field that has focus. Program-set text in an
// unfocused field leaves the other field as it was.
void tst_LineFeed::fieldsReactOnlyToTheirOwnFocus()
{
    TTARVOLI_FRM w(mapPorts({}));
    QVERIFY(activate(w));
    // Focus is parked on the data pane so that neither send field owns it.
    w.DATEN->setFocus();
    QTRY_VERIFY(w.DATEN->hasFocus());

    w.ASCII_SEND_LBE->setText(QStringLiteral("AB"));
    // The decimal field stays empty, so setText on the ASCII field without focus did not convert.
    QCOMPARE(w.DEC_SEND_LBE->text(), QString());
    w.DEC_SEND_LBE->setText(QStringLiteral("49,50"));
    // "49,50" would be "12"; the ASCII field still showing "AB" proves the reverse direction did
    // not fire either.
    QCOMPARE(w.ASCII_SEND_LBE->text(), QStringLiteral("AB"));

    // Typing in one field again brings the other along.
    w.ASCII_SEND_LBE->setFocus();
    QTRY_VERIFY(w.ASCII_SEND_LBE->hasFocus());
    type(w.ASCII_SEND_LBE, QStringLiteral("C"));
    // The conversion reads the whole ASCII text "ABC", not the stale "49,50", giving 65,66,67.
    QCOMPARE(w.DEC_SEND_LBE->text(), QStringLiteral("65,66,67"));
}

// An empty field converts to an empty list in either direction, so clearing one clears the other.
void tst_LineFeed::emptyingOneFieldEmptiesTheOther()
{
    TTARVOLI_FRM w(mapPorts({}));
    QVERIFY(activate(w));
    w.ASCII_SEND_LBE->setFocus();
    QTRY_VERIFY(w.ASCII_SEND_LBE->hasFocus());
    type(w.ASCII_SEND_LBE, QStringLiteral("A"));
    // Backspace removes the only character, leaving an empty ASCII field.
    QTest::keyClick(w.ASCII_SEND_LBE, Qt::Key_Backspace);
    QCOMPARE(w.DEC_SEND_LBE->text(), QString());

    w.DEC_SEND_LBE->setFocus();
    QTRY_VERIFY(w.DEC_SEND_LBE->hasFocus());
    type(w.DEC_SEND_LBE, QStringLiteral("66"));
    QCOMPARE(w.ASCII_SEND_LBE->text(), QStringLiteral("B"));
    QTest::keyClick(w.DEC_SEND_LBE, Qt::Key_Backspace);
    // The first backspace leaves "6", which is a control byte. Only the second one empties both
    // fields.
    QTest::keyClick(w.DEC_SEND_LBE, Qt::Key_Backspace);
    QCOMPARE(w.ASCII_SEND_LBE->text(), QString());
}

// The third column is what the ASCII field must still show. It is "keep" when nothing valid was
// typed yet, and "H" when "72" converted before the list broke.
void tst_LineFeed::unfinishedListMarksTheField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("ascii");
    // The field starts out holding "keep", set by the program.
    QTest::newRow("lone minus") << "-"
                                << "'-' is not a valid integer value"
                                << "keep";
    // A leading comma yields an empty first piece, which is reported as ''.
    QTest::newRow("leading comma") << ","
                                   << "'' is not a valid integer value"
                                   << "keep";
    // After "72" converted to "H", the blank breaks the piece; the last good "H" stays.
    QTest::newRow("blank after a number") << "72 "
                                          << "'72 ' is not a valid integer value"
                                          << "H";
    QTest::newRow("two commas") << "72,,"
                                << "'' is not a valid integer value"
                                << "H";
    QTest::newRow("prefix without digits") << "72,$"
                                           << "'$' is not a valid integer value"
                                           << "H";
    QTest::newRow("a letter") << "72a"
                              << "'72a' is not a valid integer value"
                              << "H";
}

// A list that does not convert marks the field and tells why, without a box
// that would take the keys typed next.
void tst_LineFeed::unfinishedListMarksTheField()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, ascii);
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({}));
    w.ASCII_SEND_LBE->setText(QStringLiteral("keep"));
    QVERIFY(activate(w));
    // The base colour is taken before typing so the error mark can be told apart from the normal
    // palette.
    const QColor base = w.DEC_SEND_LBE->palette().color(QPalette::Base);
    w.DEC_SEND_LBE->setFocus();
    QTRY_VERIFY(w.DEC_SEND_LBE->hasFocus());
    type(w.DEC_SEND_LBE, typed);
    // An empty error list shows that no message box was raised, since a box would steal the next
    // keys.
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(w.ASCII_SEND_LBE->text(), ascii);
    QCOMPARE(w.DEC_SEND_LBE->text(), typed);
    QVERIFY(w.DEC_SEND_LBE->hasFocus());
    // The same message goes to four places: the field's problem text, its tooltip, its accessible
    // description and the window's status line.
    QCOMPARE(w.DEC_SEND_LBE->problem(), message);
    QCOMPARE(w.DEC_SEND_LBE->toolTip(), message);
    QCOMPARE(w.DEC_SEND_LBE->accessibleDescription(), message);
    QCOMPARE(w.statusMessage(), message);
    QVERIFY(w.DEC_SEND_LBE->palette().color(QPalette::Base) != base);

    // Mended, the mark and the message go.
    QTest::keyClick(w.DEC_SEND_LBE, Qt::Key_A, Qt::ControlModifier);
    type(w.DEC_SEND_LBE, QStringLiteral("65"));
    QCOMPARE(w.ASCII_SEND_LBE->text(), QStringLiteral("A"));
    QCOMPARE(w.DEC_SEND_LBE->problem(), QString());
    QCOMPARE(w.DEC_SEND_LBE->toolTip(), QString());
    QCOMPARE(w.statusMessage(), QString());
    // The mended field returns exactly to the base colour read before the error.
    QCOMPARE(w.DEC_SEND_LBE->palette().color(QPalette::Base), base);
}

void tst_LineFeed::fieldsAgreeAfterEveryKey_data()
{
    QTest::addColumn<QString>("typed");
    // "0x1F" passes through pieces such as "0x" that may not convert on their own.
    QTest::newRow("hexadecimal") << "0x1F";
    QTest::newRow("negative") << "-5";
    // The list mixes a valid hex piece with an unfinished negative hex piece, so errors can start
    // and end within one piece.
    QTest::newRow("a list") << "$48,-0x";
}

// Typed key by key: after each key either both fields show the same bytes, or
// the Integer field is marked and the ASCII field keeps what it showed.
void tst_LineFeed::fieldsAgreeAfterEveryKey()
{
    QFETCH(QString, typed);
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({}));
    QVERIFY(activate(w));
    w.DEC_SEND_LBE->setFocus();
    QTRY_VERIFY(w.DEC_SEND_LBE->hasFocus());
    // This holds the last ASCII text that a complete conversion produced. It stays unchanged
    // across keys whose list fails, which is exactly what the ASCII field must keep showing.
    QString agreed;
    for (const QChar ch : typed) {
        type(w.DEC_SEND_LBE, QString(ch));
        // Every key must leave no modal dialog open and keep focus in the field.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(w.DEC_SEND_LBE->hasFocus());
        const QString typedSoFar = w.DEC_SEND_LBE->text();
        try {
            // The expected value is rebuilt with the same charset and bytetext functions the
            // window uses. For example, with "-5" the "-" throws and agreed stays "", while "-5"
            // converts to byte 251.
            agreed = charset::toFieldText(bytetext::bytesFromDecimalList(charset::fromText(typedSoFar)));
            QCOMPARE(w.DEC_SEND_LBE->problem(), QString());
        } catch (const bytetext::ConversionError &) {
            QVERIFY2(!w.DEC_SEND_LBE->problem().isEmpty(), qPrintable(typedSoFar));
        }
        QCOMPARE(w.ASCII_SEND_LBE->text(), agreed);
    }
    QCOMPARE(w.DEC_SEND_LBE->text(), typed);
    QCOMPARE(errors.messages, QStringList());
}

// The Clear button resets both fields, the error mark and the status line even while the list is
// broken.
void tst_LineFeed::clearInputEmptiesBothFields()
{
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({}));
    QVERIFY(activate(w));
    w.DEC_SEND_LBE->setFocus();
    QTRY_VERIFY(w.DEC_SEND_LBE->hasFocus());
    // "72,$" leaves "H" in the ASCII field and a marked decimal field, which gives Clear something
    // to reset.
    type(w.DEC_SEND_LBE, QStringLiteral("72,$"));
    QVERIFY(!w.DEC_SEND_LBE->problem().isEmpty());
    QCOMPARE(w.ASCII_SEND_LBE->text(), QStringLiteral("H"));

    QTest::mouseClick(w.LINE_FEED_CLEAR_CMD, Qt::LeftButton);
    QCOMPARE(w.ASCII_SEND_LBE->text(), QString());
    QCOMPARE(w.DEC_SEND_LBE->text(), QString());
    QCOMPARE(w.DEC_SEND_LBE->problem(), QString());
    QCOMPARE(w.statusMessage(), QString());
    QCOMPARE(errors.messages, QStringList());
}

// Return in the ASCII field sends and then selects the whole text, so the next key replaces it. A
// Send click sends without selecting.
void tst_LineFeed::returnSendsAndSelectsTheText()
{
    Pty pty;
    // Each pty test maps COM1 to the pty's slave path; pty.read takes what the window wrote from
    // the master side.
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    QVERIFY(activate(w));
    w.ASCII_SEND_LBE->setFocus();
    QTRY_VERIFY(w.ASCII_SEND_LBE->hasFocus());
    type(w.ASCII_SEND_LBE, QStringLiteral("AT"));
    // A click on Send leaves the text as it was.
    w.SEND_CMD->click();
    QCOMPARE(pty.read(2), QByteArray("AT"));
    // The click left no selection.
    QCOMPARE(w.ASCII_SEND_LBE->selectedText(), QString());
    QTest::keyClick(w.ASCII_SEND_LBE, Qt::Key_Return);
    QCOMPARE(pty.read(2), QByteArray("AT"));
    QCOMPARE(w.ASCII_SEND_LBE->selectedText(), QStringLiteral("AT"));

    // Return again sends it again; typing replaces it.
    QTest::keyClick(w.ASCII_SEND_LBE, Qt::Key_Return);
    QCOMPARE(pty.read(2), QByteArray("AT"));
    // Typing over the selection replaces "AT" with "I", and the decimal field follows with 73.
    type(w.ASCII_SEND_LBE, QStringLiteral("I"));
    QCOMPARE(w.ASCII_SEND_LBE->text(), QStringLiteral("I"));
    QCOMPARE(w.DEC_SEND_LBE->text(), QStringLiteral("73"));
    QTest::keyClick(w.ASCII_SEND_LBE, Qt::Key_Return);
    QCOMPARE(pty.read(1), QByteArray("I"));
}

// The copy text from toCopyText round-trips through the ASCII field byte for byte, including 0x01,
// 0x81 and the zero byte.
void tst_LineFeed::pastedTextKeepsEveryByte()
{
    // What a pane copies (control bytes, zeros and the five unassigned bytes
    // as themselves) pasted into the ASCII field is the same bytes again.
    TTARVOLI_FRM w(mapPorts({}));
    QVERIFY(activate(w));
    w.ASCII_SEND_LBE->setFocus();
    QTRY_VERIFY(w.ASCII_SEND_LBE->hasFocus());
    const QByteArray bytes("A\x01"
                           "B\x81"
                           "C\0\xe9",
                           7);
    QGuiApplication::clipboard()->setText(charset::toCopyText(bytes));
    QTest::keyClick(w.ASCII_SEND_LBE, Qt::Key_V, Qt::ControlModifier);
    // The seven bytes are listed in decimal, so the zero is kept and nothing is cut after it.
    QCOMPARE(w.DEC_SEND_LBE->text(), QStringLiteral("65,1,66,129,67,0,233"));
    QCOMPARE(w.ASCII_SEND_LBE->text(), charset::toFieldText(bytes));
    // The cursor ends at 7, one field character per byte.
    QCOMPARE(w.ASCII_SEND_LBE->cursorPosition(), 7);

    // A character outside the 8-bit set is one '?', whatever its length.
    QGuiApplication::clipboard()->setText(QStringLiteral("\U0001F600"));
    QTest::keyClick(w.ASCII_SEND_LBE, Qt::Key_V, Qt::ControlModifier);
    // The emoji is two UTF-16 units but only one character outside the set, so it adds a single 63
    // ('?').
    QCOMPARE(w.DEC_SEND_LBE->text(), QStringLiteral("65,1,66,129,67,0,233,63"));
    QCOMPARE(w.ASCII_SEND_LBE->text(), charset::toFieldText(bytes + '?'));
}

void tst_LineFeed::longPasteIsKeptWhole()
{
    TTARVOLI_FRM w(mapPorts({}));
    QVERIFY(activate(w));
    w.ASCII_SEND_LBE->setFocus();
    QTRY_VERIFY(w.ASCII_SEND_LBE->hasFocus());
    // 40000 bytes cycling 'a' to 'z'; i % 26 picks the letter, so byte 26 is 'a' again.
    QByteArray bytes(40000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 26);
    QGuiApplication::clipboard()->setText(charset::toText(bytes));
    QTest::keyClick(w.ASCII_SEND_LBE, Qt::Key_V, Qt::ControlModifier);
    // The field keeps all 40000 characters, and the decimal list converts back to the same bytes.
    QCOMPARE(charset::fromText(w.ASCII_SEND_LBE->text()), bytes);
    QCOMPARE(bytetext::bytesFromDecimalList(charset::fromText(w.DEC_SEND_LBE->text())), bytes);

    // The same the other way round.
    w.DEC_SEND_LBE->setFocus();
    QTRY_VERIFY(w.DEC_SEND_LBE->hasFocus());
    // The decimal field is emptied first, so the paste is the whole list rather than an insert
    // into the old one.
    w.DEC_SEND_LBE->clear();
    QGuiApplication::clipboard()->setText(charset::toText(bytetext::decimalList(bytes)));
    QTest::keyClick(w.DEC_SEND_LBE, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(charset::fromText(w.ASCII_SEND_LBE->text()), bytes);
}

// Zeros inside a frame must survive Send. The decimal list fills the ASCII field, Send transmits
// that field, and the zero bytes come out as zeros.
void tst_LineFeed::modbusFrameLeavesInOneWrite()
{
    // A Modbus RTU request with zeros in it, typed as a decimal list.
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    QVERIFY(activate(w));
    w.DEC_SEND_LBE->setFocus();
    QTRY_VERIFY(w.DEC_SEND_LBE->hasFocus());
    type(w.DEC_SEND_LBE, QStringLiteral("1,3,0,0,0,2,196,11"));

    w.SEND_CMD->click();
    // One protocol line for all eight bytes shows it was a single write.
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Writing 8 characters"));
    // The write reaches the pty before the click returns.
    QCOMPARE(pty.read(8), QByteArray("\x01\x03\x00\x00\x00\x02\xc4\x0b", 8));
    // Nothing beyond the eight bytes arrives: no line feed and no second write.
    QCOMPARE(pty.readAvailable(), QByteArray());
}

void tst_LineFeed::sendTransmitsTheAsciiField_data()
{
    QTest::addColumn<QString>("ascii");
    QTest::addColumn<bool>("linefeed");
    QTest::addColumn<QByteArray>("sent");
    // With the line-feed box off, the field is sent exactly as it stands.
    QTest::newRow("plain") << "AT" << false << QByteArray("AT");
    // The box appends CR LF, two bytes, so "AT" becomes four.
    QTest::newRow("with line feed") << "AT" << true << QByteArray("AT\r\n");
    // An empty field with the box on still sends the two line-feed bytes.
    QTest::newRow("line feed alone") << "" << true << QByteArray("\r\n");
    // € and é map to single bytes in the 8-bit set: 0x80 and 0xE9.
    QTest::newRow("8-bit characters") << QStringLiteral("\u20ac\u00e9") << false << QByteArray("\x80\xe9");
    // Anything outside the set becomes one '?'.
    QTest::newRow("emoji is one '?'") << QStringLiteral("a\U0001F600") << false << QByteArray("a?");
}

void tst_LineFeed::sendTransmitsTheAsciiField()
{
    QFETCH(QString, ascii);
    QFETCH(bool, linefeed);
    QFETCH(QByteArray, sent);
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    w.ASCII_SEND_LBE->setText(ascii);
    // Filled with different bytes to show that only the ASCII field is sent.
    w.DEC_SEND_LBE->setText(QStringLiteral("1,2,3")); // not read by Send
    w.LINEFEED_CBX->setChecked(linefeed);
    const QByteArrayList before = paneLines(w.PROTOKOLL);

    w.SEND_CMD->click();
    QCOMPARE(pty.read(sent.size()), sent);
    QCOMPARE(pty.readAvailable(), QByteArray());
    // Exactly one protocol line is added, and its count includes the line feed: "AT" with the box
    // on logs "Writing 4 characters".
    QCOMPARE(paneLines(w.PROTOKOLL),
             before + QByteArrayList{"Writing " + QByteArray::number(sent.size()) + " characters"});
    // The send is not echoed into the data pane.
    QCOMPARE(w.DATEN->text(), QByteArray());
}

void tst_LineFeed::sendOnClosedPort_data()
{
    QTest::addColumn<QString>("ascii");
    QTest::addColumn<bool>("linefeed");
    QTest::addColumn<QByteArrayList>("logged");
    // On a closed port a non-empty send logs the byte count, the write error and the warning, in
    // that order.
    QTest::newRow("text") << "ABC" << false
                          << QByteArrayList{"Writing 3 characters", "Error: Cannt write",
                                            "!!! Warning: COM not open !!!"};
    // With zero bytes no write error is logged; only the count and the warning appear.
    QTest::newRow("empty") << "" << false
                           << QByteArrayList{"Writing 0 characters", "!!! Warning: COM not open !!!"};
    // The line feed alone is two bytes, so it fails like text does.
    QTest::newRow("line feed alone") << "" << true
                                     << QByteArrayList{"Writing 2 characters", "Error: Cannt write",
                                                       "!!! Warning: COM not open !!!"};
}

void tst_LineFeed::sendOnClosedPort()
{
    QFETCH(QString, ascii);
    QFETCH(bool, linefeed);
    QFETCH(QByteArrayList, logged);
    ErrorRecorder errors;
    // No port is mapped or opened, so every send meets a closed port.
    TTARVOLI_FRM w(mapPorts({}));
    w.ASCII_SEND_LBE->setText(ascii);
    w.LINEFEED_CBX->setChecked(linefeed);
    const QByteArrayList before = paneLines(w.PROTOKOLL);
    w.SEND_CMD->click();
    QCOMPARE(paneLines(w.PROTOKOLL), before + logged);
    // A closed port is reported only in the protocol pane, never through the error recorder.
    QCOMPARE(errors.messages, QStringList());
}

void tst_LineFeed::sendThatDoesNotFitTheQueue_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("linefeed");
    QTest::addColumn<bool>("fits");
    // A send of exactly kOutputQueue bytes still fits.
    QTest::newRow("exactly the queue") << int(CommPort::kOutputQueue) << false << true;
    QTest::newRow("one byte more") << int(CommPort::kOutputQueue) + 1 << false << false;
    // The two line-feed bytes count toward the queue: (kOutputQueue − 2) + 2 fills it exactly.
    QTest::newRow("line feed fills it") << int(CommPort::kOutputQueue) - 2 << true << true;
    // (kOutputQueue − 1) + 2 is one byte over.
    QTest::newRow("line feed overfills it") << int(CommPort::kOutputQueue) - 1 << true << false;
}

void tst_LineFeed::sendThatDoesNotFitTheQueue()
{
    QFETCH(int, length);
    QFETCH(bool, linefeed);
    QFETCH(bool, fits);
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    w.ASCII_SEND_LBE->setText(QString(length, QLatin1Char('x')));
    w.LINEFEED_CBX->setChecked(linefeed);
    const QByteArrayList before = paneLines(w.PROTOKOLL);

    w.SEND_CMD->click();
    // The expected size adds 2 for CR LF when the box is on.
    const qsizetype total = length + (linefeed ? 2 : 0);
    if (fits) {
        QCOMPARE(errors.messages, QStringList());
        QCOMPARE(pty.read(total).size(), total);
        QCOMPARE(paneLines(w.PROTOKOLL),
                 before + QByteArrayList{"Writing " + QByteArray::number(total) + " characters"});
    } else {
        // An oversized send is refused as a whole. It logs no "Writing" line and writes nothing,
        // rather than sending part of the data.
        QCOMPARE(errors.messages, QStringList{kOutputFull});
        QCOMPARE(paneLines(w.PROTOKOLL), before);
        QCOMPARE(pty.readAvailable(), QByteArray());
    }
}

void tst_LineFeed::sendIntoAFullQueueFails()
{
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    // Each send is 2000 'z' bytes.
    w.ASCII_SEND_LBE->setText(QString(2000, QLatin1Char('z')));

    // Nobody reads the master: the pty fills up, then the port's own queue.
    QByteArrayList before;
    // The loop stops at the first recorded error, or after 1000 sends so that a pty that never
    // fills cannot hang the test.
    for (int sends = 0; errors.messages.isEmpty() && sends < 1000; ++sends) {
        // Updated before each click, so after the loop it holds the protocol as it stood just
        // before the failing send.
        before = paneLines(w.PROTOKOLL);
        w.SEND_CMD->click();
        if (errors.messages.isEmpty())
            QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Writing 2000 characters"));
    }
    QCOMPARE(errors.messages, QStringList{kOutputFull});
    // The send that did not fit logs nothing. Every earlier one logged "Writing 2000 characters".
    QCOMPARE(paneLines(w.PROTOKOLL), before);
    // A full queue does not close the port.
    QVERIFY(w.RS232_COM->IsOpen());
}

void tst_LineFeed::receivedTextIsShown()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    // Four bytes go in; one "Reading 4 characters" line comes out.
    pty.write("OK\r\n");
    QTRY_COMPARE(lastLine(w.PROTOKOLL), QByteArray("Reading 4 characters"));
    QCOMPARE(paneLines(w.DATEN), QByteArrayList{"OK"});
    // The pane's line list drops the break, but its raw text keeps the CR LF.
    QCOMPARE(w.DATEN->text(), QByteArray("OK\r\n"));
}

// With "Show what is sent" on, a device that answers at once: each send is in
// the pane before its answer, marked as sent; the answer alone is counted
// and captured.
void tst_LineFeed::shownSendsKeepTheirOrderAndColour()
{
    // Triggering the action stores the view-sent setting. The guard removes it so later tests
    // start with sends hidden.
    const auto forget = qScopeGuard([] { tarvoliSettings()->remove(settingkeys::kViewSent); });
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture.bin"));
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({QStringLiteral("loop://")}));
    auto *shown = w.DATEN->findChild<QAction *>(QStringLiteral("DATEN_SHOW_SENT"));
    QVERIFY(shown);
    QVERIFY(!shown->isChecked());
    QVERIFY(shown->isCheckable());
    shown->trigger();
    // Capture is set before opening, so the file sees every received byte from the start.
    w.RS232_COM->setCapture(capture);
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    w.LINEFEED_CBX->setChecked(true);
    QSignalSpy inserted(w.DATEN, &LogPane::textInserted);
    // With the line-feed box on, "AT" sends 4 bytes and "ATI" sends 5.
    for (const QString &line : {QStringLiteral("AT"), QStringLiteral("ATI")}) {
        const qsizetype before = w.DATEN->size();
        w.ASCII_SEND_LBE->setText(line);
        w.SEND_CMD->click();
        // The send shows at once, the answer after it.
        QCOMPARE(w.DATEN->size(), before + line.size() + 2);
        // The answer is the same length as the send, so the pane must reach twice the send's size.
        // For "AT" that is before + 8.
        while (w.DATEN->size() < before + 2 * (line.size() + 2))
            QVERIFY(inserted.wait(2000));
    }
    QCOMPARE(w.DATEN->text(), QByteArray("AT\r\nAT\r\nATI\r\nATI\r\n"));
    QString marks;
    for (qsizetype at = 0; at < w.DATEN->size(); ++at)
        marks += w.DATEN->isSent(at) ? QLatin1Char('s') : QLatin1Char('r');
    // Each byte's mark, in order: 4 sent, 4 received, 5 sent, 5 received.
    QCOMPARE(marks, QStringLiteral("ssss" "rrrr" "sssss" "rrrrr"));
    QByteArrayList reading;
    for (const QByteArray &l : paneLines(w.PROTOKOLL)) {
        if (l.startsWith("Reading"))
            reading << l;
    }
    // Sums the second word of each Reading line, for example the 4 in "Reading 4 characters".
    qsizetype counted = 0;
    for (const QByteArray &l : reading)
        counted += l.split(' ').value(1).toLongLong();
    // Count is what was waiting when told, so it may fall short; never more.
    QVERIFY(counted > 0 && counted <= 4 + 5);
    auto captured = [&capture] {
        QFile file(capture);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Only received bytes are captured. Sends shown in the pane do not go to the file.
    QTRY_COMPARE(captured(), QByteArray("AT\r\nATI\r\n"));

    // The byte panel's sends show too; off again, nothing more is shown.
    selectMode(w, kBinaryMode);
    // "66" is byte 'B', sent from the byte panel in binary mode.
    w.BIN_OUTPUT_LBE->setText(QStringLiteral("66"));
    const qsizetype before = w.DATEN->size();
    w.BIN_SEND_CMD->click();
    // The byte-panel send is also marked as sent at the position where it was appended.
    QVERIFY(w.DATEN->isSent(before));
    QCOMPARE(w.DATEN->text().mid(before, 1), QByteArray("B"));
    shown->trigger();
    QVERIFY(!tarvoliSettings()->value(settingkeys::kViewSent).toBool());
    // This waits until the echoed 'B' has been shown as a received byte, so it cannot arrive
    // during the check below.
    QTRY_VERIFY(paneLines(w.DATEN).last().startsWith("Recieved Byte:"));
    const QByteArray after = w.DATEN->text();
    w.ASCII_SEND_LBE->setText(QStringLiteral("X"));
    selectMode(w, kLineFeedMode);
    w.SEND_CMD->click();
    // With the action off, the line-feed send adds nothing to the pane at once.
    QCOMPARE(w.DATEN->text(), after);
    QCOMPARE(errors.messages, QStringList());
}

// Ten sends of "AT" with CR LF must give exactly ten lines, even when CR and LF come in separate
// reads.
void tst_LineFeed::loopPlugDemoShowsOneLinePerSend()
{
    // The loop-back plug delivers each character in its own time at 9600, so
    // the CR and LF of a line often come in two reads.
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({QStringLiteral("loop://")}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    w.ASCII_SEND_LBE->setText(QStringLiteral("AT"));
    w.LINEFEED_CBX->setChecked(true);
    // A real event loop, as the program runs one: waiting in slices with
    // sleeps between would let whole lines pile up before each read.
    QSignalSpy inserted(w.DATEN, &LogPane::textInserted);
    for (int i = 0; i < 10; ++i) {
        w.SEND_CMD->click();
        // Each round adds 4 bytes, so round i waits until the pane holds 4 × (i + 1).
        while (w.DATEN->size() < 4 * (i + 1))
            QVERIFY(inserted.wait(2000));
    }
    QCOMPARE(paneLines(w.DATEN), QByteArrayList(10, "AT"));
    // A CR at the end of one read followed by an LF in the next gives one break, not two.
    QCOMPARE(w.DATEN->text(), QByteArray("AT\r\n").repeated(10));
    QCOMPARE(errors.messages, QStringList());
}

void tst_LineFeed::lineBreaks_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArray>("shown");
    // LF then CR is not a pair: each becomes its own CR LF, giving an empty line.
    QTest::newRow("LF CR is two breaks") << QByteArrayList{"A\n\rB"} << QByteArray("A\r\n\r\nB");
    // A CR ending one chunk and an LF starting the next are joined into one break.
    QTest::newRow("CR LF split over two chunks") << QByteArrayList{"A\r", "\nB"} << QByteArray("A\r\nB");
    QTest::newRow("chunk continues the line") << QByteArrayList{"Hel", "lo\r\n"} << QByteArray("Hello\r\n");
    // A lone LF or a lone CR is shown as CR LF.
    QTest::newRow("lone LF starts a line") << QByteArrayList{"A", "\n", "B"} << QByteArray("A\r\nB");
    QTest::newRow("lone CR starts a line") << QByteArrayList{"A\rB"} << QByteArray("A\r\nB");
    // "one\n\r" thus becomes "one", then two breaks.
    QTest::newRow("LF CR after each line")
        << QByteArrayList{"one\n\r", "two\n\r"} << QByteArray("one\r\n\r\ntwo\r\n\r\n");
}

void tst_LineFeed::lineBreaks()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArray, shown);
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    QByteArrayList reading;
    // Writing the next chunk only after the previous chunk's Reading line appears keeps each chunk
    // in its own read. {"A\r", "\nB"} logs "Reading 2 characters" twice.
    for (const QByteArray &chunk : chunks) {
        // Each chunk is its own notification: the next one is written only
        // after the last one was read.
        pty.write(chunk);
        reading << "Reading " + QByteArray::number(chunk.size()) + " characters";
        QTRY_COMPARE(readingLines(w.PROTOKOLL), reading);
    }
    QCOMPARE(w.DATEN->text(), shown);
}

void tst_LineFeed::zeroByteKeepsTheTextAfterIt()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    // The explicit length 7 keeps the zero byte and what follows it.
    const QByteArray received("AB\0CD\r\n", 7);
    pty.write(received);
    QTRY_COMPARE(lastLine(w.PROTOKOLL), QByteArray("Reading 7 characters"));
    // The pane's text holds all seven bytes, zero included.
    QCOMPARE(w.DATEN->text(), received);
    pty.write("EF");
    QTRY_COMPARE(lastLine(w.PROTOKOLL), QByteArray("Reading 2 characters"));
    // The next read is appended after the text that followed the zero.
    QCOMPARE(w.DATEN->text(), received + "EF");
}

void tst_LineFeed::dataPaneFollowsNewText()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    // Activating the window gives the pane a real size, so the scroll bar gets a range.
    QVERIFY(activate(w));
    QByteArray lines;
    // 200 lines are more than the pane can show at once, so the bar's maximum is above zero.
    for (int n = 0; n < 200; ++n)
        lines += "line " + QByteArray::number(n) + "\r\n";
    pty.write(lines);
    QTRY_COMPARE(paneLines(w.DATEN).size(), 200);
    const QScrollBar *bar = w.DATEN->verticalScrollBar();
    // The bar sits at its maximum, so the newest line is in view.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    QVERIFY(w.DATEN->isAtBottom());
}

void tst_LineFeed::fullDataPaneLosesTheChunk()
{
    // The real pane holds a gigabyte; a small one in its place shows what
    // the handler does once the pane cannot take a chunk.
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    // Capacity 10: "12345" fits, and 5 + 10 = 15 does not.
    LogPane small(nullptr, 10);
    LogPane *const dataPane = w.DATEN;
    // The pointer is swapped before the port opens, so every read goes into the small pane.
    w.DATEN = &small;
    // Declared after w, this guard runs first on exit. It puts the window's own pane back before
    // small is destroyed.
    const auto restore = qScopeGuard([&] { w.DATEN = dataPane; });
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());

    pty.write("12345");
    QTRY_COMPARE(readingLines(w.PROTOKOLL), QByteArrayList{"Reading 5 characters"});
    pty.write("abcdefghij");
    // The ten-byte chunk exceeds capacity and is reported through the error recorder.
    QTRY_COMPARE(errors.messages, QStringList{"Text exceeds memo capacity."});
    // No Reading line is logged for the chunk that was refused.
    QCOMPARE(readingLines(w.PROTOKOLL), QByteArrayList{"Reading 5 characters"});
    QCOMPARE(small.text(), QByteArray("12345"));

    // The chunk that did not fit was read and is gone; the next one shows.
    pty.write("xy");
    QTRY_COMPARE(readingLines(w.PROTOKOLL), (QByteArrayList{"Reading 5 characters", "Reading 2 characters"}));
    // 5 + 2 = 7 still fits, so the next chunk is appended after "12345".
    QCOMPARE(small.text(), QByteArray("12345xy"));
    QVERIFY(w.RS232_COM->IsOpen());
}

void tst_LineFeed::binaryModeDoesNotAppendText()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    // Installed before opening, so every notification is counted.
    const auto notified = countNotifications(w);
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    // Index 1 selects binary mode. The change handler is called directly after setting the index.
    w.INPUT_INTERFACE_CMB->setCurrentIndex(1);
    w.INPUT_INTERFACE_CMBChange();

    pty.write("xyz");
    // The three bytes arrive as one notification.
    QTRY_COMPARE(*notified, 1);
    // 122 is 'z', the last of the three bytes.
    QTRY_COMPARE(w.BIN_INPUT_LBE->text(), QStringLiteral("122"));
    QVERIFY(!w.DATEN->text().contains("xyz"));
    // Binary mode logs no Reading line and adds no text to the data pane.
    QCOMPARE(readingLines(w.PROTOKOLL), QByteArrayList());
}

void tst_LineFeed::noModeLeavesBytesQueued()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    const auto notified = countNotifications(w);
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    // Index −1 leaves no mode selected, so no handler reads the bytes.
    w.INPUT_INTERFACE_CMB->setCurrentIndex(-1);
    w.INPUT_INTERFACE_CMBChange();

    pty.write("one");
    // The notification still arrives, but the bytes stay in the port.
    QTRY_COMPARE(*notified, 1);
    QCOMPARE(w.DATEN->text(), QByteArray());
    QCOMPARE(readingLines(w.PROTOKOLL), QByteArrayList());

    // Picked again, the mode reads what waited together with what comes next.
    w.INPUT_INTERFACE_CMB->setCurrentIndex(0);
    w.INPUT_INTERFACE_CMBChange();
    pty.write("two");
    // The three bytes that waited and the three new ones are read together: 3 + 3 = 6.
    QTRY_COMPARE(readingLines(w.PROTOKOLL), QByteArrayList{"Reading 6 characters"});
    QCOMPARE(w.DATEN->text(), QByteArray("onetwo"));
    // Picking the mode again does not itself raise a notification; only the second write does.
    QCOMPARE(*notified, 2);
}

// QTEST_MAIN creates the QApplication that the widget tests need.
QTEST_MAIN(tst_LineFeed)
#include "tst_line_feed.moc"
