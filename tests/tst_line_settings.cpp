// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The line-settings drop-downs and the modem-line boxes, driven through the
// window: a pseudo-terminal shows the rate and stop bits the line runs with,
// the loop-back plug carries the modem lines.
#include "port/serial/comm_port.h"
#include "port/serial/loop_device.h"
#include "pty.h"
#include "ui/labeled_edit.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <map>

Q_DECLARE_METATYPE(LineSettings)

namespace {

const QByteArray kRateNotSupported = "These Baudrate is not supported... select an other!";
const QString kLoop = QString::fromLatin1(LoopDevice::kScheme);

// Returns the final line that paneLines reports, or an empty array when the pane holds no lines,
// so comparing against an empty pane fails cleanly instead of reading past the end.
QByteArray lastLine(const LogPane *pane)
{
    const QByteArrayList lines = paneLines(pane);
    return lines.isEmpty() ? QByteArray() : lines.last();
}

// Picks an item the way the user does: the selection changes, then the
// drop-down reports the pick, even of the item already shown.
void pick(QComboBox *box, const QString &item)
{
    // If the item is not in the list, QVERIFY2 fails the test with the item's text as the message
    // and returns from pick, so nothing is selected or emitted for it.
    const int index = box->findText(item, Qt::MatchExactly);
    QVERIFY2(index >= 0, qPrintable(item));
    box->setCurrentIndex(index);
    // setCurrentIndex never emits activated, and it emits no index change when the item is already
    // shown, so the signal is emitted by hand. This is what lets re-picking the current item, as
    // in sameRateAgainIsLogged, reach the window at all.
    emit box->activated(index);
}

// The data rows name a drop-down by its object name, and this resolves that name to the widget in
// the window.
QComboBox *comboNamed(TTARVOLI_FRM &w, const QString &name)
{
    return w.findChild<QComboBox *>(name);
}

// Runs the events queued so far, so that a notification already on its way
// has been handled.
void settle()
{
    // A handler that runs in the first pass can queue a further event, and the second pass runs
    // that one as well.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// The slots fall into three groups: the four line-setting drop-downs, then the typed rate, flow
// control, break and status-bar panel, and finally the modem-line check boxes.
class tst_LineSettings : public QObject
{
    Q_OBJECT
private slots:
    void rateReachesTheLine_data();
    void rateReachesTheLine();
    void twoStopBitsReachTheLine();
    void changesOnClosedPortAreLogged_data();
    void changesOnClosedPortAreLogged();
    void sameRateAgainIsLogged();
    void refusedValueOnOpenPort_data();
    void refusedValueOnOpenPort();
    void refusedValueOnClosedPortFailsTheOpen();
    void dataBitsChangeOnOpenPortActsAtOnce();
    void noItemSelected_data();
    void noItemSelected();

    void typedRate_data();
    void typedRate();
    void leavingWithoutTypingChangesNothing();
    void flowControlChoiceIsAppliedAndRemembered();
    void breakFromTheWindow_data();
    void breakFromTheWindow();
    void settingsPanelShowsTheOpenLine();
    void settingsPanelElidesALongDevice();

    void outputDrivesItsInputs_data();
    void outputDrivesItsInputs();
    void outputCheckedWhileClosedIsNotApplied();
    void inputsKeepTheirStateAtClose();
    void settingChangeKeepsTheOutputs();
    void outputOnPtyReportsTheDeviceError_data();
    void outputOnPtyReportsTheDeviceError();
};

// Each row is the text of a BAUD_CMB item, and toUInt of that text is also the rate the pty must
// report afterwards, for example "4000000" becomes 4000000u.
void tst_LineSettings::rateReachesTheLine_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("110") << "110";
    QTest::newRow("14400") << "14400";
    QTest::newRow("56000") << "56000";
    QTest::newRow("115200") << "115200";
    QTest::newRow("230400") << "230400";
    QTest::newRow("921600") << "921600";
    QTest::newRow("4000000") << "4000000";
}

// The port opens at 9600, and after the pick three things must agree: the log line, the rate the
// pty's master side reads back, and an empty list of recorded error messages.
void tst_LineSettings::rateReachesTheLine()
{
    QFETCH(QString, item);
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    QCOMPARE(ttyView(pty.master()).rate, 9600u);

    pick(w.BAUD_CMB, item);
    QCOMPARE(lastLine(w.PROTOKOLL), "Baudrate set to: " + item.toLatin1());
    QCOMPARE(ttyView(pty.master()).rate, item.toUInt());
    QCOMPARE(errors.messages, QStringList());
}

// The pick goes to two stop bits and then back to one, which shows that the flag on the line is
// cleared again and not only ever set.
void tst_LineSettings::twoStopBitsReachTheLine()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    QVERIFY(!ttyView(pty.master()).twoStopBits);
    pick(w.STOPBITS_CMB, QStringLiteral("2"));
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Stopbits set to: 2"));
    QVERIFY(ttyView(pty.master()).twoStopBits);
    pick(w.STOPBITS_CMB, QStringLiteral("1"));
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Stopbits set to: 1"));
    QVERIFY(!ttyView(pty.master()).twoStopBits);
}

// Each row resets s to a default LineSettings before changing one field, so the stored comparison
// checks that the pick changed only that field and nothing else.
void tst_LineSettings::changesOnClosedPortAreLogged_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<LineSettings>("stored");
    LineSettings s;
    s.baudrate = 115200;
    QTest::newRow("baud") << "BAUD_CMB"
                          << "115200" << QByteArray("Baudrate set to: 115200") << s;
    s = {};
    s.databits = Databits::db5;
    QTest::newRow("data bits") << "DATABITS_CMB"
                               << "5" << QByteArray("Databits set to: 5") << s;
    s = {};
    s.stopbits = Stopbits::sb15;
    // The item text "1,5" contains a comma, and the window logs it exactly as it is shown.
    QTest::newRow("stop bits with a comma") << "STOPBITS_CMB"
                                            << "1,5" << QByteArray("Stopbits set to: 1,5") << s;
    s = {};
    s.parity = Parity::paEven;
    QTest::newRow("even parity") << "PARITY_CMB"
                                 << "Even" << QByteArray("Parity set to: Even") << s;
    s = {};
    s.parity = Parity::paSpace;
    QTest::newRow("space parity") << "PARITY_CMB"
                                  << "Space" << QByteArray("Parity set to: Space") << s;
}

// mapPorts({}) maps no device, so the port stays closed, and the pick must append exactly one log
// line and store the value in lineSettings without raising an error.
void tst_LineSettings::changesOnClosedPortAreLogged()
{
    QFETCH(QString, combo);
    QFETCH(QString, item);
    QFETCH(QByteArray, logged);
    QFETCH(LineSettings, stored);
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({}));
    const QByteArrayList before = paneLines(w.PROTOKOLL);
    pick(comboNamed(w, combo), item);
    QCOMPARE(paneLines(w.PROTOKOLL), before + QByteArrayList{logged});
    QVERIFY(w.RS232_COM->lineSettings() == stored);
    QCOMPARE(errors.messages, QStringList());
}

// Re-picking the rate that is already set still logs, and both the line and UserBaudrate stay at
// 9600.
void tst_LineSettings::sameRateAgainIsLogged()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    pick(w.BAUD_CMB, QStringLiteral("9600"));
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Baudrate set to: 9600"));
    QCOMPARE(ttyView(pty.master()).rate, 9600u);
    QCOMPARE(w.RS232_COM->UserBaudrate(), 9600);
}

// Each row gives the drop-down, a value the pty refuses, a value it accepts, the error text with
// %1 standing for the pty path, and the log prefix used once a value is taken.
void tst_LineSettings::refusedValueOnOpenPort_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("label");
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told.
    QTest::newRow("7 data bits") << "DATABITS_CMB"
                                 << "7"
                                 << "8"
                                 << "%1 refused 7 data bits." << QByteArray("Databits set to: ");
    QTest::newRow("even parity") << "PARITY_CMB"
                                 << "Even"
                                 << "None"
                                 << "%1 refused even parity." << QByteArray("Parity set to: ");
}

// The refusal raises exactly one error and adds no log line. After that, every change is tested
// against that single error count, which must never grow past 1.
void tst_LineSettings::refusedValueOnOpenPort()
{
    QFETCH(QString, combo);
    QFETCH(QString, refused);
    QFETCH(QString, accepted);
    QFETCH(QString, message);
    QFETCH(QByteArray, label);
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    QComboBox *box = comboNamed(w, combo);
    const QByteArrayList opened = paneLines(w.PROTOKOLL);

    pick(box, refused);
    // arg puts the pty's path in for %1, so the error names the device that refused.
    QCOMPARE(errors.messages, QStringList{message.arg(pty.path())});
    QCOMPARE(paneLines(w.PROTOKOLL), opened);

    // The refused value stays with the port and spoils every later change,
    // a rate the pty takes included.
    pick(w.BAUD_CMB, QStringLiteral("19200"));
    QCOMPARE(lastLine(w.PROTOKOLL), kRateNotSupported);
    QCOMPARE(errors.messages.size(), 1);
    // A refused set leaves the line on what it ran with before.
    QCOMPARE(ttyView(pty.master()).rate, 9600u);
    // Picking it again is no change at all, so it is logged as if taken.
    pick(box, refused);
    QCOMPARE(lastLine(w.PROTOKOLL), label + refused.toLatin1());
    QCOMPARE(errors.messages.size(), 1);

    // Replaced, it lets the stored rate through, and rates work again.
    pick(box, accepted);
    QCOMPARE(lastLine(w.PROTOKOLL), label + accepted.toLatin1());
    // The rate 19200 was only stored while the refused value blocked it, and it reaches the line
    // together with the accepted value.
    QCOMPARE(ttyView(pty.master()).rate, 19200u);
    pick(w.BAUD_CMB, QStringLiteral("38400"));
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Baudrate set to: 38400"));
    QCOMPARE(ttyView(pty.master()).rate, 38400u);
    QCOMPARE(errors.messages.size(), 1);
}

// With the port closed, the refused parity is logged as if it had been taken. The failure only
// shows at open time, as two pane lines and one beep, and it is not recorded as an error message.
void tst_LineSettings::refusedValueOnClosedPortFailsTheOpen()
{
    ErrorRecorder errors;
    BeepCounter beeps;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    pick(w.PARITY_CMB, QStringLiteral("Even"));
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Parity set to: Even"));

    w.COMOPEN_CMD->click();
    // Only the last two lines are compared, because the open may log other lines before them.
    QCOMPARE(paneLines(w.PROTOKOLL).mid(paneLines(w.PROTOKOLL).size() - 2),
             (QByteArrayList{"COM-Error", pty.path().toLocal8Bit() + " refused even parity"}));
    QCOMPARE(beeps.count, 1);
    QVERIFY(!w.RS232_COM->IsOpen());

    pick(w.PARITY_CMB, QStringLiteral("None"));
    w.COMOPEN_CMD->click();
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Port open"));
    QVERIFY(w.RS232_COM->IsOpen());
    QCOMPARE(errors.messages, QStringList());
}

// Worked example: at 7 data bits the byte 0xE9 loses its top bit, 0xE9 & 0x7F = 0x69, so the plug
// echoes back "i".
void tst_LineSettings::dataBitsChangeOnOpenPortActsAtOnce()
{
    // The loop-back plug drops the bits above the data bits of its line.
    TTARVOLI_FRM w(mapPorts({kLoop}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    pick(w.DATABITS_CMB, QStringLiteral("7"));
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Databits set to: 7"));
    w.ASCII_SEND_LBE->setText(QStringLiteral("\u00e9")); // 0xE9
    w.SEND_CMD->click();
    // QTRY_COMPARE keeps running the event loop until the echo arrives or the timeout runs out.
    QTRY_COMPARE(w.DATEN->text(), QByteArray("i")); // 0x69
}

// Only the rate handler logs anything for a drop-down with no item selected; the other three
// handlers log nothing.
void tst_LineSettings::noItemSelected_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QByteArrayList>("logged");
    QTest::newRow("baud") << "BAUD_CMB" << QByteArrayList{kRateNotSupported};
    QTest::newRow("data bits") << "DATABITS_CMB" << QByteArrayList();
    QTest::newRow("stop bits") << "STOPBITS_CMB" << QByteArrayList();
    QTest::newRow("parity") << "PARITY_CMB" << QByteArrayList();
}

// With no item selected there is nothing that activated could report, so the handler is called
// directly. The settings, the rate and the error list must all stay as they were.
void tst_LineSettings::noItemSelected()
{
    QFETCH(QString, combo);
    QFETCH(QByteArrayList, logged);
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    const LineSettings before = w.RS232_COM->lineSettings();
    const QByteArrayList lines = paneLines(w.PROTOKOLL);

    comboNamed(w, combo)->setCurrentIndex(-1);
    // This maps each object name to its handler. at throws for a name that has no entry, so every
    // data row must use one of these four names.
    const std::map<QString, void (TTARVOLI_FRM::*)()> handlers = {
        {"BAUD_CMB", &TTARVOLI_FRM::BAUD_CMBChange},
        {"DATABITS_CMB", &TTARVOLI_FRM::DATABITS_CMBChange},
        {"STOPBITS_CMB", &TTARVOLI_FRM::STOPBITS_CMBChange},
        {"PARITY_CMB", &TTARVOLI_FRM::PARITY_CMBChange}};
    (w.*handlers.at(combo))();

    QCOMPARE(paneLines(w.PROTOKOLL), lines + logged);
    QVERIFY(w.RS232_COM->lineSettings() == before);
    QCOMPARE(ttyView(pty.master()).rate, 9600u);
    QCOMPARE(errors.messages, QStringList());
}

void tst_LineSettings::typedRate_data()
{
    // What is typed, how the box is left, what is logged, and the rate the
    // line then runs at.
    QTest::addColumn<QString>("typed");
    // When true, the box is left with Return; when false, the focus moves to DATABITS_CMB.
    QTest::addColumn<bool>("byReturn");
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<uint>("rate");
    QTest::newRow("a rate off the list") << "250000" << true << QByteArray("Baudrate set to: 250000") << 250000u;
    QTest::newRow("no completion from the list")
        << "1000" << true << QByteArray("Baudrate set to: 1000") << 1000u;
    QTest::newRow("left by Tab") << "31250" << false << QByteArray("Baudrate set to: 31250") << 31250u;
    QTest::newRow("an item of the list") << "115200" << true << QByteArray("Baudrate set to: 115200") << 115200u;
    QTest::newRow("the item shown") << "9600" << true << QByteArray("Baudrate set to: 9600") << 9600u;
    // Text that is not a number and the rate 0, which the device refuses, both log the
    // not-supported line and leave the line running at 9600.
    QTest::newRow("not a number") << "fast" << true << kRateNotSupported << 9600u;
    QTest::newRow("refused by the device") << "0" << false << kRateNotSupported << 9600u;
}

// The window is shown because focus changes only work in a visible window. Selecting all of the
// edit's text first means the typed text replaces the rate shown instead of being added to it.
void tst_LineSettings::typedRate()
{
    QFETCH(QString, typed);
    QFETCH(bool, byReturn);
    QFETCH(QByteArray, logged);
    QFETCH(uint, rate);
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w) || true);
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    const QByteArrayList before = paneLines(w.PROTOKOLL);
    const int items = w.BAUD_CMB->count();

    w.BAUD_CMB->setFocus();
    w.BAUD_CMB->lineEdit()->selectAll();
    QTest::keyClicks(w.BAUD_CMB->lineEdit(), typed);
    // Typing alone changes nothing on the line and logs nothing.
    QCOMPARE(paneLines(w.PROTOKOLL), before);
    QCOMPARE(ttyView(pty.master()).rate, 9600u);

    if (byReturn)
        QTest::keyClick(w.BAUD_CMB->lineEdit(), Qt::Key_Return);
    else
        w.DATABITS_CMB->setFocus();
    QCOMPARE(paneLines(w.PROTOKOLL), before + QByteArrayList{logged});
    QCOMPARE(ttyView(pty.master()).rate, rate);
    // Return in an editable QComboBox can add the typed text as a new item, so this checks that
    // the list keeps its size.
    QCOMPARE(w.BAUD_CMB->count(), items);
    QCOMPARE(errors.messages, QStringList());
    // Once applied, leaving the box again changes nothing more.
    w.BAUD_CMB->setFocus();
    w.DATABITS_CMB->setFocus();
    QCOMPARE(paneLines(w.PROTOKOLL), before + QByteArrayList{logged});
}

// Pressing Return with the text untouched, and then leaving the box, logs nothing. Typing "2"
// replaces the text instead of jumping to an item that starts with 2, and it does not change the
// rate.
void tst_LineSettings::leavingWithoutTypingChangesNothing()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.show();
    w.COMOPEN_CMDClick();
    const QByteArrayList before = paneLines(w.PROTOKOLL);
    w.BAUD_CMB->setFocus();
    QTest::keyClick(w.BAUD_CMB->lineEdit(), Qt::Key_Return);
    w.DATABITS_CMB->setFocus();
    QCOMPARE(paneLines(w.PROTOKOLL), before);
    // Keys that search a plain drop-down's items type into this one.
    w.BAUD_CMB->setFocus();
    w.BAUD_CMB->lineEdit()->selectAll();
    QTest::keyClicks(w.BAUD_CMB->lineEdit(), QStringLiteral("2"));
    QCOMPARE(ttyView(pty.master()).rate, 9600u);
    QCOMPARE(w.BAUD_CMB->currentText(), QStringLiteral("2"));
}

// The first window lives in the inner block and is destroyed at its end, so the RTS/CTS choice has
// to outlive it for the second window to see it.
void tst_LineSettings::flowControlChoiceIsAppliedAndRemembered()
{
    ErrorRecorder errors;
    Pty pty;
    {
        TTARVOLI_FRM w(mapPorts({pty.path()}));
        w.COMOPEN_CMDClick();
        QVERIFY(w.RS232_COM->IsOpen());
        QVERIFY(w.RTS_CBOX->isEnabled());
        // The first argument is the port number; the status panel shows the same port as "COM 1".
        w.chooseFlowControl(1, FlowControl::RtsCts);
        QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Flow control set to: RTS/CTS"));
        QVERIFY(flowView(pty.master()).crtscts);
        // The driver drives RTS now: the box says so and takes no clicks.
        QVERIFY(!w.RTS_CBOX->isEnabled());
        QVERIFY(w.RTS_CBOX->isChecked());
        QVERIFY(!w.RTS_CBOX->toolTip().isEmpty());
        QVERIFY(w.portSettingsText().endsWith(QStringLiteral(" \u00b7 RTS/CTS")));
        // A second click on the open port closes it before the window goes away.
        w.COMOPEN_CMDClick();
    }
    // The next start has it for COM 1, and the open applies it.
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    QCOMPARE(w.RS232_COM->flowControl(1), FlowControl::RtsCts);
    // Port 2 still has no flow control, so the choice is kept for each port on its own.
    QCOMPARE(w.RS232_COM->flowControl(2), FlowControl::None);
    QVERIFY(!w.RTS_CBOX->isEnabled());
    w.COMOPEN_CMDClick();
    QVERIFY(flowView(pty.master()).crtscts);
    // Changing from RTS/CTS to XON/XOFF must clear crtscts and set ixon together, and must give
    // the RTS box back to the user.
    w.chooseFlowControl(1, FlowControl::XonXoff);
    QVERIFY(!flowView(pty.master()).crtscts);
    QVERIFY(flowView(pty.master()).ixon);
    QVERIFY(w.RTS_CBOX->isEnabled());
    w.chooseFlowControl(1, FlowControl::None);
    QVERIFY(!flowView(pty.master()).ixon);
    QCOMPARE(errors.messages, QStringList());
}

// loop picks the plug or the pty, open says whether the port is opened first, and logged holds the
// expected new lines, with %1 standing for the pty path.
void tst_LineSettings::breakFromTheWindow_data()
{
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QByteArrayList>("logged");
    QTest::newRow("closed port") << true << false << QByteArrayList{"!!! Warning: COM not open !!!"};
    // The plug hears its own break: a zero byte, and the line error 16.
    QTest::newRow("loop-back plug") << true << true
                                    << QByteArrayList{"Reading 1 characters", "16", "Break sent"};
    QTest::newRow("pseudo-terminal") << false << true
                                     << QByteArrayList{"Break not sent: %1 cannot carry a break: it is a "
                                                       "pseudo-terminal"};
}

// The text of the send box stays empty, which shows that Ctrl+B is taken as a shortcut and not
// typed in. QTRY is needed because the plug's reply arrives later.
void tst_LineSettings::breakFromTheWindow()
{
    QFETCH(bool, loop);
    QFETCH(bool, open);
    QFETCH(QByteArrayList, logged);
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({loop ? kLoop : pty.path()}));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (open)
        w.COMOPEN_CMDClick();
    QCOMPARE(w.RS232_COM->IsOpen(), open);
    // logged is a local copy made by QFETCH, so the placeholder can be replaced in it directly.
    for (QByteArray &line : logged)
        line.replace("%1", pty.path().toUtf8());
    const QByteArrayList before = paneLines(w.PROTOKOLL);
    // Ctrl+B works wherever the focus is in the window.
    w.ASCII_SEND_LBE->setFocus();
    QTest::keyClick(w.ASCII_SEND_LBE, Qt::Key_B, Qt::ControlModifier);
    QTRY_COMPARE(paneLines(w.PROTOKOLL), before + logged);
    QVERIFY(w.ASCII_SEND_LBE->text().isEmpty());
    QCOMPARE(errors.messages, QStringList());
}

// The panel is empty while the port is closed. When the port is open, its tooltip and accessible
// description repeat the text, for example "COM 1 · <path> · 9600 8N1", and they follow each
// change that is taken.
void tst_LineSettings::settingsPanelShowsTheOpenLine()
{
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    auto *panel = w.findChild<QLabel *>(QStringLiteral("STATUSBAR_PANEL3"));
    QVERIFY(panel);
    QCOMPARE(panel->text(), QString());
    w.COMOPEN_CMDClick();
    const QString prefix = QStringLiteral("COM 1 \u00b7 %1 \u00b7 ").arg(pty.path());
    QCOMPARE(panel->text(), prefix + QStringLiteral("9600 8N1"));
    QCOMPARE(panel->toolTip(), panel->text());
    QCOMPARE(panel->accessibleDescription(), panel->text());
    pick(w.STOPBITS_CMB, QStringLiteral("2"));
    QCOMPARE(panel->text(), prefix + QStringLiteral("9600 8N2"));
    pick(w.BAUD_CMB, QStringLiteral("921600"));
    QCOMPARE(panel->text(), prefix + QStringLiteral("921600 8N2"));
    // A value the device refused is not what the line runs with.
    ErrorRecorder errors;
    pick(w.PARITY_CMB, QStringLiteral("Even"));
    QCOMPARE(errors.messages.size(), 1);
    QCOMPARE(panel->text(), prefix + QStringLiteral("921600 8N2"));
    w.COMOPEN_CMDClick();
    QCOMPARE(panel->text(), QString());
}

// The symbolic link gives the device a very long name. Only the shown text shortens it, with
// U+2026 in the middle, while the tooltip and the accessible description keep the full text.
void tst_LineSettings::settingsPanelElidesALongDevice()
{
    Pty pty;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-Some_Maker_Some_Long_Product_Name_With_A_Serial_"
                                                     "0123456789ABCDEF0123456789-if00-port0"));
    // Opening through the link reaches the pty. QTemporaryDir removes the link when the test ends.
    QVERIFY(QFile::link(pty.path(), link));
    TTARVOLI_FRM w(mapPorts({link}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    auto *panel = w.findChild<QLabel *>(QStringLiteral("STATUSBAR_PANEL3"));
    const QString full = QStringLiteral("COM 1 \u00b7 %1 \u00b7 9600 8N1").arg(link);
    QCOMPARE(panel->toolTip(), full);
    QCOMPARE(panel->accessibleDescription(), full);
    QVERIFY(panel->text() != full);
    QVERIFY(panel->text().contains(QChar(0x2026)));
    QVERIFY(panel->text().startsWith(QStringLiteral("COM 1 \u00b7 ")));
    QVERIFY(panel->text().endsWith(QStringLiteral(" \u00b7 9600 8N1")));
}

// Each row names an output box and the input boxes the plug connects to it; RING is never driven.
void tst_LineSettings::outputDrivesItsInputs_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("inputs");
    QTest::newRow("DTR") << "DTR_CBOX" << QStringList{"DSR_CBOX", "DCD_CBOX"};
    QTest::newRow("RTS") << "RTS_CBOX" << QStringList{"CTS_CBOX"};
}

// Because checkedInputs always lists names in the same alphabetical order, the expected list is
// sorted before the two are compared. QTRY waits for the modem-line notifications to reach the
// boxes.
void tst_LineSettings::outputDrivesItsInputs()
{
    QFETCH(QString, output);
    QFETCH(QStringList, inputs);
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({kLoop}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    auto box = [&w](const QString &name) { return w.findChild<QCheckBox *>(name); };
    // The input boxes that are checked, by name in alphabetical order.
    auto checkedInputs = [&]() {
        QStringList on;
        // The names are already in alphabetical order, so the result can be compared with the
        // sorted expected list.
        for (const char *name : {"CTS_CBOX", "DCD_CBOX", "DSR_CBOX", "RING_CBOX"}) {
            if (box(QLatin1String(name))->isChecked())
                on << QLatin1String(name);
        }
        return on;
    };
    QStringList expected = inputs;
    std::sort(expected.begin(), expected.end());

    box(output)->click();
    QVERIFY(box(output)->isChecked());
    QTRY_COMPARE(checkedInputs(), expected);
    box(output)->click();
    QVERIFY(!box(output)->isChecked());
    QTRY_COMPARE(checkedInputs(), QStringList());
    QCOMPARE(errors.messages, QStringList());
}

// DTR is checked while the port is closed. settle lets the notifications queued by the open arrive
// before the boxes are read.
void tst_LineSettings::outputCheckedWhileClosedIsNotApplied()
{
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({kLoop}));
    w.DTR_CBOX->click();
    QVERIFY(w.DTR_CBOX->isChecked());
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    settle();
    // Every open leaves DTR inactive, and the box says so.
    QVERIFY(!w.DTR_CBOX->isChecked());
    QVERIFY(!w.RS232_COM->ModemLineState(ModemLine::DSR));

    // A change on another line comes through, and DTR has stayed inactive.
    w.RTS_CBOX->click();
    QTRY_VERIFY(w.CTS_CBOX->isChecked());
    QVERIFY(!w.DSR_CBOX->isChecked());
    QVERIFY(!w.DCD_CBOX->isChecked());

    // A click on the open port drives it.
    w.DTR_CBOX->click();
    QTRY_VERIFY(w.DSR_CBOX->isChecked());
    QCOMPARE(errors.messages, QStringList());
}

// When the port closes, all five boxes keep their last state. When it opens again, they are
// cleared straight away, before settle, and they stay cleared after the queued notifications have
// run.
void tst_LineSettings::inputsKeepTheirStateAtClose()
{
    TTARVOLI_FRM w(mapPorts({kLoop}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    w.DTR_CBOX->click();
    w.RTS_CBOX->click();
    QTRY_VERIFY(w.DSR_CBOX->isChecked() && w.DCD_CBOX->isChecked() && w.CTS_CBOX->isChecked());

    w.COMOPEN_CMDClick();
    QVERIFY(!w.RS232_COM->IsOpen());
    settle();
    QVERIFY(w.DSR_CBOX->isChecked());
    QVERIFY(w.DCD_CBOX->isChecked());
    QVERIFY(w.CTS_CBOX->isChecked());
    QVERIFY(w.DTR_CBOX->isChecked());
    QVERIFY(w.RTS_CBOX->isChecked());

    // Opening again shows the lines as they now are: the outputs start
    // inactive, so their inputs read inactive too.
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    // The outputs are in this list as well as the inputs, because every open leaves DTR and RTS
    // inactive.
    for (QCheckBox *box : {w.DSR_CBOX, w.DCD_CBOX, w.CTS_CBOX, w.RING_CBOX, w.DTR_CBOX, w.RTS_CBOX})
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    settle();
    QVERIFY(!w.DSR_CBOX->isChecked());
    QVERIFY(!w.RS232_COM->ModemLineState(ModemLine::DSR));
}

// After each pick and settle, DSR and CTS must still be active on the port and in the boxes. The
// item's text is the failure message, so a failure shows which change dropped them.
void tst_LineSettings::settingChangeKeepsTheOutputs()
{
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({kLoop}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    w.DTR_CBOX->click();
    w.RTS_CBOX->click();
    QTRY_VERIFY(w.DSR_CBOX->isChecked() && w.CTS_CBOX->isChecked());

    const std::pair<QComboBox *, const char *> changes[] = {
        {w.BAUD_CMB, "19200"}, {w.DATABITS_CMB, "7"}, {w.STOPBITS_CMB, "2"}, {w.PARITY_CMB, "Odd"}};
    for (auto [combo, item] : changes) {
        pick(combo, QLatin1String(item));
        settle();
        QVERIFY2(w.RS232_COM->ModemLineState(ModemLine::DSR), item);
        QVERIFY2(w.RS232_COM->ModemLineState(ModemLine::CTS), item);
        QVERIFY2(w.DSR_CBOX->isChecked() && w.DCD_CBOX->isChecked() && w.CTS_CBOX->isChecked(), item);
    }
    // The last log line comes from the last change in the list, the parity.
    QCOMPARE(lastLine(w.PROTOKOLL), QByteArray("Parity set to: Odd"));
    QCOMPARE(errors.messages, QStringList());
}

// Each row gives an output box and the line name used in the error text.
void tst_LineSettings::outputOnPtyReportsTheDeviceError_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("line");
    QTest::newRow("DTR") << "DTR_CBOX"
                         << "DTR";
    QTest::newRow("RTS") << "RTS_CBOX"
                         << "RTS";
}

// A pty has no modem lines, so the ioctl fails with ENOTTY, whose standard text appears in the
// error message. No pane line is written.
void tst_LineSettings::outputOnPtyReportsTheDeviceError()
{
    QFETCH(QString, output);
    QFETCH(QString, line);
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w(mapPorts({pty.path()}));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    auto *box = w.findChild<QCheckBox *>(output);
    const QByteArrayList lines = paneLines(w.PROTOKOLL);
    box->click();
    QCOMPARE(
        errors.messages,
        QStringList{
            QStringLiteral("Cannot set %1 on %2: Inappropriate ioctl for device.").arg(line, pty.path())});
    // The check mark was changed before the handler failed and stays.
    QVERIFY(box->isChecked());
    QCOMPARE(paneLines(w.PROTOKOLL), lines);
}

// QTEST_MAIN creates the application and runs the private slots. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_LineSettings)
#include "tst_line_settings.moc"
