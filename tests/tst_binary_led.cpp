// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The Binary-LED panel driven through the window: lamps, field, slider and
// Send on the output row, the received-byte display on the input row, with a
// pseudo-terminal on COM1 playing the device.
#include "port/serial/comm_port.h"
#include "port/serial/port_error.h"
#include "pty.h"
#include "ui/labeled_edit.h"
#include "ui/lamp.h"
#include "ui/level_bar.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QElapsedTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Drives the Binary-LED panel of TTARVOLI_FRM through Qt Test slots. Each test builds a window,
// drives it with simulated clicks, keys and wheel events or with direct calls, and then compares
// several things: the lamps, the field and the slider, the DATEN and PROTOKOLL panes, the bytes
// read back from the Pty, and the ErrorRecorder's messages. The helpers turn a row of lamps back
// into a byte by its colours, build the expected "Sending Byte" lines and find a point on the
// slider's groove. BinaryPort and ProbedPort set up the window over a pseudo-terminal; in both,
// the Pty member must be built before the window that takes its path. The later tests hand the
// window one chunk and act from a callback partway through it, then check the line order, the
// probe's depth and the state after a close, a reopen or a mode switch.
const QColor kLime(0, 255, 0);
// Each row has an on colour and a darker off colour: kLime with kGreen on the output row, kRed
// with kMaroon on the input row, as outputLamps and inputLamps pass them to lampByte.
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kMaroon(128, 0, 0);

// Seeds the chunks of random bytes, so that every run sends the same ones.
const quint32 kSeed = 20261215;

// Asks for the focus and then waits for it, since hasFocus may turn true only after events are
// processed; returns false when qWaitFor times out, so callers wrap the call in QVERIFY.
bool focus(QWidget *control)
{
    control->setFocus();
    return QTest::qWaitFor([control] { return control->hasFocus(); });
}

// The byte the lamps of a row show, or -1 when a lamp has neither colour.
int lampByte(const std::function<Lamp *(int)> &lamp, const QColor &on, const QColor &off)
{
    int value = 0;
    // Bit 0 is the lowest bit: with lamps 0 and 2 on, and the rest off, the result is 1 | 4 = 5.
    for (int bit = 0; bit < 8; ++bit) {
        const QColor color = lamp(bit)->color();
        // A colour outside the pair returns -1 at once; -1 never equals a byte from 0 to 255, so
        // any compare against it fails.
        if (color == on)
            value |= 1 << bit;
        else if (color != off)
            return -1;
    }
    return value;
}

int outputLamps(const TTARVOLI_FRM &w)
{
    // The lambda captures w by reference and is used only inside lampByte, so it never outlives
    // the window.
    return lampByte([&w](int bit) { return w.outputLamp(bit); }, kLime, kGreen);
}

int inputLamps(const TTARVOLI_FRM &w)
{
    return lampByte([&w](int bit) { return w.inputLamp(bit); }, kRed, kMaroon);
}

QByteArray bits(int value)
{
    // Masks to the low eight bits first, then pads to eight digits: 5 gives "101", then
    // "00000101", and -1 masks to 255, giving "11111111".
    return QByteArray::number(value & 0xFF, 2).rightJustified(8, '0');
}

QByteArray sendingLine(const QByteArray &dec, const QByteArray &bin)
{
    // DEC is taken as text instead of being computed from the byte, so sendOnClosedPort can expect
    // a DEC that disagrees with the bits.
    return "Sending Byte:\tDEC:" + dec + "\tBIN:" + bin;
}

QByteArrayList linesStartingWith(const LogPane *pane, const QByteArray &start)
{
    QByteArrayList found;
    // Filters out interleaved lines of other kinds, such as the sent line among received ones, or
    // the other protocol lines around "Reading".
    for (const QByteArray &line : paneLines(pane)) {
        if (line.startsWith(start))
            found << line;
    }
    return found;
}

// A point near the maximum end of the slider's groove.
QPoint grooveEnd(const QSlider *slider)
{
    // Fills the option from the slider's own state, so subControlRect returns the groove the style
    // draws for this slider. The point sits two pixels inside the right edge, which is the maximum
    // end of a horizontal groove.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    return QPoint(groove.right() - 2, groove.center().y());
}

// The window in Binary-LED mode with COM1 on a pseudo-terminal, and the Open
// COM click made; whether the port opened is for the test to check.
struct BinaryPort
{
    // Declared before w on purpose: members are built in declaration order, so the pty and its
    // path exist when the window is constructed from them.
    Pty pty;
    TTARVOLI_FRM w{mapPorts({pty.path()})};

    BinaryPort()
    {
        // The mode is selected before the Open COM click. The open is not checked here, so each
        // test asserts IsOpen itself.
        selectMode(w, kBinaryMode);
        w.COMOPEN_CMDClick();
    }
};

// The window with COM1 on a pseudo-terminal and its notifications probed from
// before the port is opened; the test opens it.
struct ProbedPort
{
    Pty pty;
    // No mode is selected and the port stays closed until the test calls COMOPEN_CMDClick; the
    // chunk tests pass kBinaryMode to receiveInOneGo themselves.
    TTARVOLI_FRM w{mapPorts({pty.path()})};
    // Shared so the tests can read and set its fields, such as announce, depth, deepest and
    // lastCount, while the window is running its handlers.
    std::shared_ptr<NotificationProbe> probe = probeNotifications(w);
};

} // namespace

// A slot with a matching _data slot runs once for each row added there, and takes its columns with
// QFETCH.
class tst_BinaryLed : public QObject
{
    Q_OBJECT
private slots:
    void bothRowsStartAtZero();
    void wheelOnSliderIsAUserMove();
    void lampClicksWithAutoSend_data();
    void lampClicksWithAutoSend();
    void lampClicksWithoutAutoSendOnlySetTheField();
    void lampClickMovesSliderOnlyWhileFieldHasFocus();

    void typingIntoOutputField_data();
    void typingIntoOutputField();
    void sendRefusesFieldThatIsNoNumber_data();
    void sendRefusesFieldThatIsNoNumber();

    void sliderWithFocus_data();
    void sliderWithFocus();
    void sliderClickedTakesFocusFirst();
    void sliderMovedByProgramDoesNothing();

    void sendOnClosedPort();
    void sendIntoFullQueueFails();

    void receivedBytesAreShown_data();
    void receivedBytesAreShown();
    void everyByteReadIsShownInOrder();
    void chunkIsDrawnAtTheScreensPace();
    void lampClickDuringChunk();
    void closingThePortDuringChunk();
    void modeSwitchDuringChunk();
    void reopenDuringChunk();
};

void tst_BinaryLed::bothRowsStartAtZero()
{
    // Built with no ports mapped and no mode selected, so only the starting values are checked.
    TTARVOLI_FRM w(mapPorts({}));
    QCOMPARE(w.BIN_OUTPUT_LBE->text(), QStringLiteral("0"));
    QCOMPARE(outputLamps(w), 0);
    QCOMPARE(w.BIN_OUTPUT_BAR->value(), 0);
    QCOMPARE(w.BIN_INPUT_LBE->text(), QStringLiteral("0"));
    QCOMPARE(inputLamps(w), 0);
    QCOMPARE(w.BIN_INPUT_BAR->value(), 0);
    // The input row only shows what was received.
    QVERIFY(w.BIN_INPUT_LBE->isReadOnly());
}

void tst_BinaryLed::wheelOnSliderIsAUserMove()
{
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    f.w.BIN_AUTOSEND_CBX->setChecked(true);
    QVERIFY(activate(f.w));
    // The focus is on Send, not on the slider, so the wheel event alone is what moves the slider.
    QVERIFY(focus(f.w.BIN_SEND_CMD));

    const QPoint at = f.w.BIN_OUTPUT_BAR->rect().center();
    // One notch upward, 120 in eighths of a degree. The step this makes depends on the slider's
    // single step and the platform's scroll lines, so the position is read back instead of
    // predicted.
    QWheelEvent wheel(at, f.w.BIN_OUTPUT_BAR->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.w.BIN_OUTPUT_BAR, &wheel);
    const int position = f.w.BIN_OUTPUT_BAR->value();
    QVERIFY(position > 0);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QString::number(position));
    QCOMPARE(outputLamps(f.w), position);
    // The cast keeps a position above 127 as the same bit pattern in the char that the pty
    // returns.
    QCOMPARE(f.pty.read(1), QByteArray(1, static_cast<char>(position)));
    QCOMPARE(paneLines(f.w.DATEN), QByteArrayList{sendingLine(QByteArray::number(position), bits(position))});
}

void tst_BinaryLed::lampClicksWithAutoSend_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArrayList>("logged");
    // Each click toggles one bit and, with Auto-Send, sends at once: lamp 0 gives 1, then lamp 2
    // adds 4, giving 5, so two bytes go out in click order.
    QTest::newRow("lamps 0 then 2") << QList<int>{0, 2} << QByteArray("\x01\x05")
                                    << QByteArrayList{sendingLine("1", "00000001"),
                                                      sendingLine("5", "00000101")};
    QTest::newRow("bit 7 is drawn leftmost")
        << QList<int>{7} << QByteArray("\x80") << QByteArrayList{sendingLine("128", "10000000")};
    // The last click turns the lamp off again; the zero byte is sent as one.
    QTest::newRow("toggle back to zero")
        << QList<int>{3, 3} << QByteArray("\x08\x00", 2)
        << QByteArrayList{sendingLine("8", "00001000"), sendingLine("0", "00000000")};
}

void tst_BinaryLed::lampClicksWithAutoSend()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArrayList, logged);
    ErrorRecorder errors;
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));
    f.w.BIN_AUTOSEND_CBX->setChecked(true);
    // Snapshot taken after the port opened, so the final compare shows that the clicks added no
    // protocol lines.
    const QByteArrayList protocol = paneLines(f.w.PROTOKOLL);

    for (const int bit : clicks)
        QTest::mouseClick(f.w.outputLamp(bit), Qt::LeftButton);
    QCOMPARE(f.pty.read(sent.size()), sent);
    QCOMPARE(paneLines(f.w.DATEN), logged);
    // The last byte sent is what the field and lamps show at the end; the cast through unsigned
    // char makes 0x80 read as 128, not -128.
    const int last = static_cast<unsigned char>(sent.back());
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QString::number(last));
    QCOMPARE(outputLamps(f.w), last);
    QCOMPARE(paneLines(f.w.PROTOKOLL), protocol);
    // A successful send reports nothing to the error report.
    QCOMPARE(errors.messages, QStringList());
}

void tst_BinaryLed::lampClicksWithoutAutoSendOnlySetTheField()
{
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));

    QTest::mouseClick(f.w.outputLamp(0), Qt::LeftButton);
    QTest::mouseClick(f.w.outputLamp(2), Qt::LeftButton);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QStringLiteral("5"));
    QCOMPARE(outputLamps(f.w), 5);
    // The field never had the focus here, so the slider is not brought along; the focus test below
    // checks that rule.
    QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), 0);
    QCOMPARE(f.w.DATEN->text(), QByteArray());

    // The first byte on the line is the one Send transmits: the clicks sent none.
    f.w.BIN_SEND_CMD->click();
    QCOMPARE(f.pty.read(1), QByteArray("\x05"));
    QCOMPARE(paneLines(f.w.DATEN), QByteArrayList{sendingLine("5", "00000101")});
}

void tst_BinaryLed::lampClickMovesSliderOnlyWhileFieldHasFocus()
{
    // No port is mapped: only the field, the lamps and the slider are checked, and Auto-Send stays
    // off.
    TTARVOLI_FRM w(mapPorts({}));
    selectMode(w, kBinaryMode);
    QVERIFY(activate(w));
    QVERIFY(focus(w.BIN_OUTPUT_LBE));

    // A lamp is clicked with the mouse, which leaves the keyboard focus in the
    // field: its change handler runs on the update and brings the slider along.
    QTest::mouseClick(w.outputLamp(4), Qt::LeftButton);
    QCOMPARE(w.BIN_OUTPUT_LBE->text(), QStringLiteral("16"));
    QCOMPARE(w.BIN_OUTPUT_BAR->value(), 16);
    QVERIFY(w.BIN_OUTPUT_LBE->hasFocus());

    // With the focus on Send, a click still updates the field and the lamps, 16 + 1 = 17, but the
    // slider keeps 16.
    QVERIFY(focus(w.BIN_SEND_CMD));
    QTest::mouseClick(w.outputLamp(0), Qt::LeftButton);
    QCOMPARE(w.BIN_OUTPUT_LBE->text(), QStringLiteral("17"));
    QCOMPARE(w.BIN_OUTPUT_BAR->value(), 16);
}

void tst_BinaryLed::typingIntoOutputField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("marked");
    QTest::addColumn<int>("lamps");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("logged");
    // The field keeps what was typed; the lamps, the slider, the byte sent
    // and the DEC logged are the value modulo 256. A text that does not
    // convert yet marks the field, and no box takes the keys.
    QTest::newRow("past 255") << "300" << QStringList() << 44 << 44 << QByteArray(",")
                              << sendingLine("44", "00101100");
    // "-" alone is marked; "-1" converts, and -1 & 0xFF = 255, so all eight lamps come on.
    QTest::newRow("negative") << "-1" << QStringList{"'-' is not a valid integer value"} << 0xFF << 255
                              << QByteArray("\xff") << sendingLine("255", "11111111");
    // 256 & 0xFF = 0: the field reads "256" while the lamps and the slider show 0.
    QTest::newRow("a multiple of 256 sends a zero byte")
        << "256" << QStringList() << 0 << 0 << QByteArray(1, '\0') << sendingLine("0", "00000000");
    // "$" alone is marked; "$7F" is taken as hexadecimal 0x7F = 127, as the expected lamps show.
    QTest::newRow("hexadecimal") << "$7F" << QStringList{"'$' is not a valid integer value"} << 0x7F << 127
                                 << QByteArray("\x7f") << sendingLine("127", "01111111");
    // "0" converts, "0x" alone is marked, then "0x1" and "0x1F" convert, ending at 31, binary
    // 00011111.
    QTest::newRow("0x prefix") << "0x1F" << QStringList{"'0x' is not a valid integer value"} << 0x1F << 31
                               << QByteArray("\x1f") << sendingLine("31", "00011111");
    // -5 & 0xFF = 251, which is 11111011 in the logged line.
    QTest::newRow("minus five") << "-5" << QStringList{"'-' is not a valid integer value"} << 0xFB << 251
                                << QByteArray("\xfb") << sendingLine("251", "11111011");
}

void tst_BinaryLed::typingIntoOutputField()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, marked);
    QFETCH(int, lamps);
    QFETCH(int, slider);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, logged);
    ErrorRecorder errors;
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    // Editing the field never sends, not even with Auto-Send.
    f.w.BIN_AUTOSEND_CBX->setChecked(true);
    QVERIFY(activate(f.w));
    QVERIFY(focus(f.w.BIN_OUTPUT_LBE));
    // Selecting all makes the first key replace the starting "0" instead of being added to it.
    f.w.BIN_OUTPUT_LBE->selectAll();

    QStringList seen;
    for (const QChar ch : typed) {
        const int lampsBefore = outputLamps(f.w);
        const int sliderBefore = f.w.BIN_OUTPUT_BAR->value();
        // One key at a time, so the checks below run on each text on the way, for example "3",
        // "30", "300".
        QTest::keyClicks(f.w.BIN_OUTPUT_LBE, QString(ch));
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(f.w.BIN_OUTPUT_LBE->hasFocus());
        const QString problem = f.w.BIN_OUTPUT_LBE->problem();
        // The status bar carries the field's problem, and is empty while the text converts.
        QCOMPARE(f.w.statusMessage(), problem);
        if (problem.isEmpty()) {
            // The lamps and the slider agree with the field after each key.
            const int byte = f.w.BIN_OUTPUT_LBE->text().toInt(nullptr, 0) & 0xFF;
            if (!f.w.BIN_OUTPUT_LBE->text().startsWith(QLatin1Char('$'))) {
                QCOMPARE(outputLamps(f.w), byte);
                QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), byte);
            }
        } else {
            seen << problem;
            QCOMPARE(f.w.BIN_OUTPUT_LBE->toolTip(), problem);
            QCOMPARE(f.w.BIN_OUTPUT_LBE->accessibleDescription(), problem);
            // A text that does not convert leaves the lamps and the slider at their last good
            // value; for "-", that is the 0 from before.
            QCOMPARE(outputLamps(f.w), lampsBefore);
            QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), sliderBefore);
        }
    }
    QCOMPARE(seen, marked);
    QCOMPARE(errors.messages, QStringList());
    // The field keeps the raw text, for example "300", while the lamps and the slider hold 44.
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), typed);
    QCOMPARE(outputLamps(f.w), lamps);
    QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), slider);
    // Auto-Send is on, and DATEN is still empty after all the keys.
    QCOMPARE(f.w.DATEN->text(), QByteArray());

    f.w.BIN_SEND_CMD->click();
    QCOMPARE(f.pty.read(1), sent);
    QCOMPARE(paneLines(f.w.DATEN), QByteArrayList{logged});
    QCOMPARE(errors.messages, QStringList());
}

// Send with a field that does not convert still goes to the error report.
void tst_BinaryLed::sendRefusesFieldThatIsNoNumber_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "'' is not a valid integer value.";
    // A single trailing blank is enough to refuse the whole text.
    QTest::newRow("blank after the number") << "5 "
                                            << "'5 ' is not a valid integer value.";
    QTest::newRow("letters") << "abc"
                             << "'abc' is not a valid integer value.";
}

void tst_BinaryLed::sendRefusesFieldThatIsNoNumber()
{
    QFETCH(QString, field);
    QFETCH(QString, message);
    ErrorRecorder errors;
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    const QByteArrayList protocol = paneLines(f.w.PROTOKOLL);
    f.w.BIN_OUTPUT_LBE->setText(field);

    f.w.BIN_SEND_CMD->click();
    // Each refusal gives exactly one error message, quoting the field's text and ending with a
    // full stop.
    QCOMPARE(errors.messages, QStringList{message});
    QCOMPARE(f.w.DATEN->text(), QByteArray());
    QCOMPARE(paneLines(f.w.PROTOKOLL), protocol);

    // Nothing went out before this byte.
    f.w.BIN_OUTPUT_LBE->setText(QStringLiteral("66"));
    f.w.BIN_SEND_CMD->click();
    // 66 is 0x42, which reads as "B".
    QCOMPARE(f.pty.read(1), QByteArray("B"));
}

void tst_BinaryLed::sliderWithFocus_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("autoSend");
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("logged");
    // Each row starts from 128, typed into the output field.
    QTest::newRow("step right, auto-send")
        << int(Qt::Key_Right) << true << 129 << sendingLine("129", "10000001");
    // Home goes to the minimum and sends a zero byte; End goes to the maximum, 255.
    QTest::newRow("to the start, auto-send")
        << int(Qt::Key_Home) << true << 0 << sendingLine("0", "00000000");
    QTest::newRow("to the end, auto-send")
        << int(Qt::Key_End) << true << 255 << sendingLine("255", "11111111");
    // Left gives 128 - 1 = 127. Without Auto-Send nothing is logged, so the byte goes out through
    // Send below.
    QTest::newRow("step left, no auto-send") << int(Qt::Key_Left) << false << 127 << QByteArray();
}

void tst_BinaryLed::sliderWithFocus()
{
    QFETCH(int, key);
    QFETCH(bool, autoSend);
    QFETCH(int, position);
    QFETCH(QByteArray, logged);
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    f.w.BIN_AUTOSEND_CBX->setChecked(autoSend);
    QVERIFY(activate(f.w));
    QVERIFY(focus(f.w.BIN_OUTPUT_LBE));
    f.w.BIN_OUTPUT_LBE->selectAll();
    // Typing with the field focused brings the slider along to 128, which gives every row the same
    // start.
    QTest::keyClicks(f.w.BIN_OUTPUT_LBE, QStringLiteral("128"));
    QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), 128);
    // The key goes to the slider only once it holds the focus; this is the case that counts as the
    // user's move.
    QVERIFY(focus(f.w.BIN_OUTPUT_BAR));

    QTest::keyClick(f.w.BIN_OUTPUT_BAR, Qt::Key(key));
    QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), position);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QString::number(position));
    QCOMPARE(outputLamps(f.w), position);
    if (autoSend) {
        QCOMPARE(f.pty.read(1), QByteArray(1, static_cast<char>(position)));
        QCOMPARE(paneLines(f.w.DATEN), QByteArrayList{logged});
    } else {
        QCOMPARE(f.w.DATEN->text(), QByteArray());
        // The byte from Send is the first one read from the pty, which shows that the key itself
        // sent nothing.
        f.w.BIN_SEND_CMD->click();
        QCOMPARE(f.pty.read(1), QByteArray(1, static_cast<char>(position)));
    }
}

void tst_BinaryLed::sliderClickedTakesFocusFirst()
{
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    f.w.BIN_AUTOSEND_CBX->setChecked(true);
    QVERIFY(activate(f.w));
    QVERIFY(focus(f.w.BIN_OUTPUT_LBE));

    // A click in the groove moves the slider; the press has handed it the
    // focus by then, so the move counts as the user's.
    QTest::mouseClick(f.w.BIN_OUTPUT_BAR, Qt::LeftButton, Qt::NoModifier, grooveEnd(f.w.BIN_OUTPUT_BAR));
    // Whether a groove click pages or jumps depends on the style, so the value is read back and
    // only required to be above 0.
    const int position = f.w.BIN_OUTPUT_BAR->value();
    QVERIFY(position > 0);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QString::number(position));
    QCOMPARE(outputLamps(f.w), position);
    QCOMPARE(f.pty.read(1), QByteArray(1, static_cast<char>(position)));
    QCOMPARE(paneLines(f.w.DATEN), QByteArrayList{sendingLine(QByteArray::number(position), bits(position))});
}

void tst_BinaryLed::sliderMovedByProgramDoesNothing()
{
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    f.w.BIN_AUTOSEND_CBX->setChecked(true);
    QVERIFY(activate(f.w));
    QVERIFY(focus(f.w.BIN_SEND_CMD));

    // The slider itself does move to 42; only the value is not passed on to the field, the lamps
    // or the line.
    f.w.BIN_OUTPUT_BAR->setValue(42);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QStringLiteral("0"));
    QCOMPARE(outputLamps(f.w), 0);
    QCOMPARE(f.w.DATEN->text(), QByteArray());

    // The byte Send transmits is the first on the line.
    f.w.BIN_OUTPUT_LBE->setText(QStringLiteral("7"));
    f.w.BIN_SEND_CMD->click();
    QCOMPARE(f.pty.read(1), QByteArray("\x07"));
}

void tst_BinaryLed::sendOnClosedPort()
{
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({}));
    selectMode(w, kBinaryMode);
    QVERIFY(!w.RS232_COM->IsOpen());
    QVERIFY(activate(w));
    const QByteArrayList protocol = paneLines(w.PROTOKOLL);
    // Each failed write adds both of these lines to PROTOKOLL, in this order.
    const QByteArrayList failed{"Error: Cannt write", "!!! Warning: COM not open !!!"};

    // Set by the program, the field does not reach the lamps: the line shows
    // the field's text with the lamps' bits.
    w.BIN_OUTPUT_LBE->setText(QStringLiteral("7"));
    w.BIN_SEND_CMD->click();
    QCOMPARE(paneLines(w.PROTOKOLL), protocol + failed);
    QCOMPARE(paneLines(w.DATEN), QByteArrayList{sendingLine("7", "00000000")});

    w.BIN_AUTOSEND_CBX->setChecked(true);
    // With Auto-Send, the click sets bit 1, giving 2, and also tries the write, which adds a
    // second failed pair.
    QTest::mouseClick(w.outputLamp(1), Qt::LeftButton);
    QCOMPARE(paneLines(w.PROTOKOLL), protocol + failed + failed);
    QCOMPARE(paneLines(w.DATEN),
             (QByteArrayList{sendingLine("7", "00000000"), sendingLine("2", "00000010")}));
    // A closed port is reported in the protocol pane only, never to the error report.
    QCOMPARE(errors.messages, QStringList());
}

void tst_BinaryLed::sendIntoFullQueueFails()
{
    ErrorRecorder errors;
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));

    // Nobody reads the master: the pty fills up, then the port's own queue,
    // topped up to the last byte.
    bool full = false;
    // Writes kOutputQueue bytes at a time until WriteText throws PortError. The cap of 1000 writes
    // keeps the loop finite, so a port that never fills fails QVERIFY instead of hanging.
    for (int writes = 0; !full && writes < 1000; ++writes) {
        try {
            f.w.RS232_COM->WriteText(QByteArray(int(CommPort::kOutputQueue), 'x'));
        } catch (const PortError &) {
            full = true;
        }
    }
    QVERIFY(full);
    // Tops the queue up by exactly the room left: with kOutputQueue - 3 queued, it writes three
    // 'y' bytes, so no further byte fits.
    QVERIFY(f.w.RS232_COM->WriteText(
        QByteArray(int(CommPort::kOutputQueue - f.w.RS232_COM->outputQueued()), 'y')));
    QCOMPARE(f.w.RS232_COM->outputQueued(), CommPort::kOutputQueue);
    const QByteArrayList protocol = paneLines(f.w.PROTOKOLL);
    const QString outputFull = QStringLiteral("Output buffer is full. Please check comm status.");

    f.w.BIN_OUTPUT_LBE->setText(QStringLiteral("1"));
    f.w.BIN_SEND_CMD->click();
    // A full queue goes to the error report instead, and neither PROTOKOLL nor DATEN gets a line
    // for it.
    QCOMPARE(errors.messages, QStringList{outputFull});

    // An automatic send fails the same way; the lamp and the field have
    // changed already.
    f.w.BIN_AUTOSEND_CBX->setChecked(true);
    QTest::mouseClick(f.w.outputLamp(6), Qt::LeftButton);
    QCOMPARE(errors.messages, (QStringList{outputFull, outputFull}));
    QCOMPARE(outputLamps(f.w), 64);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QStringLiteral("64"));

    QCOMPARE(paneLines(f.w.PROTOKOLL), protocol);
    QCOMPARE(f.w.DATEN->text(), QByteArray());
    // The failed writes leave the port open.
    QVERIFY(f.w.RS232_COM->IsOpen());
}

void tst_BinaryLed::receivedBytesAreShown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("logged");
    QTest::newRow("0x41 0x80") << QByteArray("\x41\x80")
                               << QByteArrayList{"Recieved Byte:\tDEC:65\tBIN:01000001",
                                                 "Recieved Byte:\tDEC:128\tBIN:10000000"};
    QTest::newRow("zero byte, then 0xFF")
        << QByteArray("\x00\xff", 2)
        << QByteArrayList{"Recieved Byte:\tDEC:0\tBIN:00000000", "Recieved Byte:\tDEC:255\tBIN:11111111"};
    // Ending on zero checks that 0 is shown after a nonzero byte, rather than the earlier value
    // being kept.
    QTest::newRow("ends on zero") << QByteArray("\x81\x00", 2)
                                  << QByteArrayList{"Recieved Byte:\tDEC:129\tBIN:10000001",
                                                    "Recieved Byte:\tDEC:0\tBIN:00000000"};
}

void tst_BinaryLed::receivedBytesAreShown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, logged);
    BinaryPort f;
    QVERIFY(f.w.RS232_COM->IsOpen());
    const QByteArrayList protocol = paneLines(f.w.PROTOKOLL);

    // The bytes are written on the device's side and reach the window only when it reads them, so
    // QTRY_COMPARE waits for the lines.
    f.pty.write(bytes);
    QTRY_COMPARE(paneLines(f.w.DATEN), logged);
    const int last = static_cast<unsigned char>(bytes.back());
    QCOMPARE(inputLamps(f.w), last);
    QCOMPARE(f.w.BIN_INPUT_BAR->value(), last);
    QCOMPARE(f.w.BIN_INPUT_LBE->text(), QString::number(last));
    // The output row is untouched, and nothing is logged in the protocol.
    QCOMPARE(outputLamps(f.w), 0);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QStringLiteral("0"));
    QCOMPARE(paneLines(f.w.PROTOKOLL), protocol);
}

void tst_BinaryLed::everyByteReadIsShownInOrder()
{
    ProbedPort f;
    // More bytes are waiting at read time than the notification announces.
    f.probe->announce = 1;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());

    const QByteArray chunk = randomBytes(300, kSeed);
    QVERIFY(receiveInOneGo(f.w, f.pty, *f.probe, chunk, kBinaryMode));
    // One line per byte: all 300 bytes must be shown, in the order they were sent.
    QTRY_COMPARE(paneLines(f.w.DATEN).size(), chunk.size());
    QCOMPARE(paneLines(f.w.DATEN), receivedLines(chunk));
    // lastCount must be the whole chunk, not the 1 that the notification announced.
    QCOMPARE(f.probe->lastCount, chunk.size());
    QCOMPARE(f.w.BIN_INPUT_LBE->text(), QString::number(static_cast<unsigned char>(chunk.back())));
}

void tst_BinaryLed::chunkIsDrawnAtTheScreensPace()
{
    ProbedPort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));
    // Bit 0 flips with every byte, so its lamp would be drawn for each one.
    QByteArray chunk;
    // The bytes alternate 0, 1, 0, 1 and end on 1, since i = 1999 is odd.
    for (int i = 0; i < 2000; ++i)
        chunk += char(i % 2 ? 0x01 : 0x00);
    int paints = 0;
    struct PaintCounter : QObject
    {
        int *count;
        explicit PaintCounter(int *c) : count(c) {}
        // Counts paint events and returns false, so the lamp still paints normally.
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    f.w.inputLamp(0)->installEventFilter(&counter);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(receiveInOneGo(f.w, f.pty, *f.probe, chunk, kBinaryMode));
    QTRY_COMPARE(paneLines(f.w.DATEN).size(), chunk.size());
    // Allows one paint per 16 ms frame, plus one and then two more: 500 ms gives 500 / 16 + 1 = 32
    // frames and at most 34 paints, where one paint per byte would be 2000.
    const qint64 frames = clock.elapsed() / 16 + 1;
    QVERIFY2(paints <= frames + 2, qPrintable(QStringLiteral("%1 paints in %2 frames").arg(paints).arg(frames)));
    QCOMPARE(paneLines(f.w.DATEN), receivedLines(chunk));

    // The last byte of the chunk is what the lamps show, drawn.
    QVERIFY(f.w.inputLamp(0)->isOn());
    // Grabbing renders the lamp; the pixel at (8, 8) must be kRed, so the last state was painted
    // and not only set. QTRY allows for a paint still pending.
    QTRY_COMPARE(f.w.inputLamp(0)->grab().toImage().pixelColor(8, 8), kRed);
}

void tst_BinaryLed::lampClickDuringChunk()
{
    ProbedPort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));
    f.w.BIN_AUTOSEND_CBX->setChecked(true);

    const QByteArray chunk = randomBytes(300, kSeed);
    const QByteArray more("more");
    // The callback runs after the tenth received line, while the chunk is still being shown at
    // depth 1, and clicks lamp 0 with Auto-Send on.
    whenReceivedLines(f.w, 10, [&] {
        QCOMPARE(f.probe->depth, 1);
        QTest::mouseClick(f.w.outputLamp(0), Qt::LeftButton);
        // What arrives now waits for the next notification.
        f.pty.write(more);
    });
    QVERIFY(receiveInOneGo(f.w, f.pty, *f.probe, chunk, kBinaryMode));
    QTRY_COMPARE(linesStartingWith(f.w.DATEN, "Recieved"), receivedLines(chunk + more));

    QByteArrayList expected = receivedLines(chunk + more);
    // The sent line lands at index 10, right after the tenth received line, and the received lines
    // continue after it.
    expected.insert(10, sendingLine("1", "00000001"));
    QCOMPARE(paneLines(f.w.DATEN), expected);
    // deepest stays 1, even though the click and the write happened in the middle of the chunk.
    QCOMPARE(f.probe->deepest, 1);
    // The click's byte did go out: lamp 0 alone is 1.
    QCOMPARE(f.pty.read(1), QByteArray("\x01"));
    // The last byte shown is the last one received, not the one sent.
    QCOMPARE(f.w.BIN_INPUT_LBE->text(), QString::number('e'));
    QCOMPARE(inputLamps(f.w), int('e'));
}

void tst_BinaryLed::closingThePortDuringChunk()
{
    ProbedPort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));

    const QByteArray chunk = randomBytes(300, kSeed);
    qsizetype shownAtClose = -1;
    // Closes the port from inside the callback, and counts the shown lines right there, before the
    // rest of the chunk is drawn.
    whenReceivedLines(f.w, 10, [&] {
        f.w.COMOPEN_CMD->click();
        shownAtClose = paneLines(f.w.DATEN).size();
    });
    QVERIFY(receiveInOneGo(f.w, f.pty, *f.probe, chunk, kBinaryMode));
    QTRY_VERIFY(shownAtClose >= 0);
    QCOMPARE(shownAtClose, 10);
    QVERIFY(!f.w.RS232_COM->IsOpen());
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    // The close adds "Port closed" as the last protocol line, and the button turns back to "Open
    // COM".
    QCOMPARE(paneLines(f.w.PROTOKOLL).last(), QByteArray("Port closed"));

    // What was read before the close is shown to its end.
    QTRY_COMPARE(f.probe->depth, 0);
    QCOMPARE(paneLines(f.w.DATEN), receivedLines(chunk));
    QCOMPARE(f.probe->deepest, 1);
}

void tst_BinaryLed::modeSwitchDuringChunk()
{
    ProbedPort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());

    const QByteArray chunk = randomBytes(300, kSeed);
    // Switches to line-feed mode after ten lines of a chunk that started in binary mode.
    whenReceivedLines(f.w, 10, [&] { selectMode(f.w, kLineFeedMode); });
    QVERIFY(receiveInOneGo(f.w, f.pty, *f.probe, chunk, kBinaryMode));
    QTRY_COMPARE(f.probe->lastCount, chunk.size());
    QTRY_COMPARE(f.probe->depth, 0);
    // The rest of the chunk still goes to the byte display.
    QCOMPARE(paneLines(f.w.DATEN), receivedLines(chunk));
    // No "Reading" line appears, so the rest of the chunk was not handled as line-feed text.
    QCOMPARE(linesStartingWith(f.w.PROTOKOLL, "Reading"), QByteArrayList());

    // The next data is read in the new mode: four characters, counting CR and LF, shown as the
    // single line "OK".
    f.pty.write("OK\r\n");
    QTRY_COMPARE(linesStartingWith(f.w.PROTOKOLL, "Reading"), QByteArrayList{"Reading 4 characters"});
    QCOMPARE(paneLines(f.w.DATEN), receivedLines(chunk) + QByteArrayList{"OK"});
}

void tst_BinaryLed::reopenDuringChunk()
{
    ProbedPort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));

    const QByteArray chunk = randomBytes(300, kSeed);
    bool reopened = false;
    whenReceivedLines(f.w, 10, [&] {
        // Two clicks, a close and then a reopen, both inside the callback. "new" is then written
        // to the reopened port before the callback returns.
        f.w.COMOPEN_CMD->click();
        f.w.COMOPEN_CMD->click();
        reopened = f.w.RS232_COM->IsOpen();
        f.pty.write("new");
    });
    QVERIFY(receiveInOneGo(f.w, f.pty, *f.probe, chunk, kBinaryMode));
    QTRY_VERIFY(reopened);
    // The rest of the old chunk is shown first, then "new", and no byte is lost across the reopen.
    QTRY_COMPARE(paneLines(f.w.DATEN), receivedLines(chunk + "new"));
    // deepest stays 1 across the close and the reopen inside the callback.
    QCOMPARE(f.probe->deepest, 1);
}

// QTEST_MAIN creates the QApplication the widgets need and runs every slot. The moc include
// supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(tst_BinaryLed)
#include "tst_binary_led.moc"
