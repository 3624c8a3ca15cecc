// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The window as a whole: its frame and layout, the Open/Close button and the
// port radio buttons on pseudo-terminals, the panel switch, the panes' clear,
// line errors, the error report's full stop, the end of the window, and the
// command line that decides which devices the ports stand for.
#include "app/command_line.h"
#include "build_info.h"
#include "common/settings.h"
#include "port/serial/comm_port.h"
#include "port/serial/loop_device.h"
#include "pty.h"
#include "ui/caption_fit.h"
#include "ui/labeled_edit.h"
#include "ui/lamp.h"
#include "ui/layout.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>

#include <optional>

namespace {

// What a control shows as its caption or initial content.
QString shownText(const QWidget *control)
{
    // The first cast that matches decides what is returned; a labelled edit gives "label|text",
    // and a control of any other type (a lamp, the slider, the status bar) gives an empty string.
    if (auto *box = qobject_cast<const QGroupBox *>(control))
        return box->title();
    if (auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    if (auto *edit = qobject_cast<const LabeledEdit *>(control))
        return edit->editLabel()->text() + QLatin1Char('|') + edit->text();
    if (auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (auto *combo = qobject_cast<const QComboBox *>(control))
        return combo->currentText();
    return {};
}

// Ports the command line maps to paths that do not exist, so that a run of the
// program that got past its command line would open nothing real.
QStringList harmlessPorts()
{
    // One --port N=missingDevice(n) pair for each port from 1 to DeviceMap::kPorts. Callers put
    // these before the test's own arguments, and the last --port for a port wins, so a test's own
    // mapping still applies.
    QStringList args;
    for (int n = 1; n <= DeviceMap::kPorts; ++n)
        args << QStringLiteral("--port") << QStringLiteral("%1=%2").arg(n).arg(missingDevice(n));
    return args;
}

} // namespace

class tst_Window : public QObject
{
    Q_OBJECT
private slots:
    void everyLayoutRowIsAControlInItsParent();
    void placesAndCaptions_data();
    void placesAndCaptions();
    void windowFrame();
    void layoutFollowsTheWindowSize_data();
    void layoutFollowsTheWindowSize();
    void smallestWindowFitsTheScreen();
    void sizeIsRememberedPositionIsNot();
    void captionsFitTheirBoxes();
    void tabOrderGoesContainerByContainer();
    void dataPaneTakesTabProtocolPaneDoesNot();

    void openAndCloseFromTheButton();
    void heldPortGivesComErrorAndOneBeep();
    void radioMovesAnOpenPortToTheNewDevice();
    void radioOnAClosedPortOnlyChoosesIt();
    void failedRadioReopenGoesToTheErrorReport_data();
    void failedRadioReopenGoesToTheErrorReport();

    void selectorSwitchesPanelsAndNothingElse();
    void noSelectedInterfaceHidesBothPanels();
    void clearEmptiesBothPanesAndLeavesTheStatus();
    void lineErrorFromThePortIsLoggedInDecimal();
    void errorReportAddsAFullStop_data();
    void errorReportAddsAFullStop();
    void destroyingTheWindowClosesThePortSilently();

    void commandLine_data();
    void commandLine();
    void commandLineMistakes_data();
    void commandLineMistakes();
    void programExitStatus_data();
    void programExitStatus();
};

// For each row of the layout table: the name is unique in the table, exactly one widget has it,
// the widget's parent has the expected name, its geometry matches, and it lies inside its parent's
// rectangle.
void tst_Window::everyLayoutRowIsAControlInItsParent()
{
    TwoPorts f;
    QSet<QByteArray> names;
    for (const ControlRow &row : controlRows()) {
        const QByteArray name(row.name);
        QVERIFY2(!names.contains(name), row.name);
        names.insert(name);

        const auto found = f.w.findChildren<QWidget *>(QLatin1String(row.name));
        QVERIFY2(found.size() == 1, row.name);
        QWidget *control = found.first();
        QWidget *parent = control->parentWidget();
        QVERIFY2(parent, row.name);
        QCOMPARE(parent->objectName(), QLatin1String(row.parent));
        // The Binary panel is the one control the start-up routine moves.
        if (name != "BINARY_INTERFACE_FRA")
            QVERIFY2(control->geometry() == row.geometry, row.name);
        // The containment check covers the Binary panel too, even though its geometry is not
        // compared.
        QVERIFY2(parent->rect().contains(control->geometry()), row.name);
    }
    // The panes and their splitter are not in the table, but each must still exist exactly once,
    // and both panes lie inside the protocol group.
    for (const char *name : {"PROTOKOLL_PAN", "PROTOKOLL", "Splitter1", "DATEN_PAN", "DATEN"})
        QVERIFY2(f.w.findChildren<QWidget *>(QLatin1String(name)).size() == 1, name);
    QVERIFY(f.w.PROTOKOLL_FRA->isAncestorOf(f.w.PROTOKOLL));
    QVERIFY(f.w.PROTOKOLL_FRA->isAncestorOf(f.w.DATEN));
}

void tst_Window::placesAndCaptions_data()
{
    // Written out by hand rather than read from the layout table, so that a slip
    // in either shows up here. Labelled edits show "label|text".
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("shown");
    QTest::newRow("settings group") << "RS232_SETTINGS_FRA" << QRect(392, 0, 265, 121) << "RS232-Settings";
    QTest::newRow("stop bits label") << "Label3" << QRect(80, 67, 41, 13) << "Stopbits:";
    QTest::newRow("COM 4") << "COM4_RAD" << QRect(8, 67, 57, 17) << "COM 4";
    QTest::newRow("baud rate") << "BAUD_CMB" << QRect(128, 16, 129, 21) << "9600";
    QTest::newRow("parity") << "PARITY_CMB" << QRect(128, 88, 129, 21) << "None";
    QTest::newRow("open button") << "COMOPEN_CMD" << QRect(8, 88, 65, 17) << "Open COM";
    QTest::newRow("RING box") << "RING_CBOX" << QRect(8, 64, 97, 17) << "RING Pin9 (IN)";
    QTest::newRow("RTS box") << "RTS_CBOX" << QRect(136, 32, 105, 17) << "RTS Pin 7 (OUT)";
    QTest::newRow("line-feed panel") << "LINEINPUT_INTERFACE_FRA" << QRect(392, 224, 265, 145)
                                     << "Line-Feed Interface";
    QTest::newRow("integer field") << "DEC_SEND_LBE" << QRect(8, 72, 249, 21) << "Integer|";
    QTest::newRow("send") << "SEND_CMD" << QRect(184, 112, 73, 25) << "Send";
    // The binary output field shows its caption and an initial text of "0".
    QTest::newRow("binary output field") << "BIN_OUTPUT_LBE" << QRect(8, 88, 57, 21) << "Binary Output:|0";
    QTest::newRow("auto-send") << "BIN_AUTOSEND_CBX" << QRect(80, 73, 81, 14) << "Auto-Send";
    QTest::newRow("bit 7 label leftmost") << "BIN_BIT7_LBL" << QRect(72, 16, 18, 13) << "Bit7";
    QTest::newRow("bit 0 label rightmost") << "BIN_BIT0_LBL" << QRect(240, 16, 18, 13) << "Bit0";
    // Lamps and the slider have no caption, so shownText gives an empty string for them.
    QTest::newRow("input lamp 5") << "BIN_IN_BIT_SHP5" << QRect(120, 48, 17, 17) << "";
    QTest::newRow("output lamp 0") << "BIN_OUT_BIT_SHP0" << QRect(240, 88, 17, 17) << "";
    QTest::newRow("output slider") << "BIN_OUTPUT_BAR" << QRect(64, 114, 199, 25) << "";
    QTest::newRow("protocol group") << "PROTOKOLL_FRA" << QRect(0, 0, 385, 369) << "Protokoll";
    QTest::newRow("clear button") << "CLEAR_CMD" << QRect(0, 370, 89, 23) << "Clear-Protocolls";
    QTest::newRow("selector") << "INPUT_INTERFACE_CMB" << QRect(528, 372, 129, 21) << "Line-Feed Interface";
    QTest::newRow("status bar") << "STATUSBAR" << QRect(0, 393, 664, 17) << "";
}

void tst_Window::placesAndCaptions()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, shown);
    TwoPorts f;
    auto *control = f.w.findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(shownText(control), shown);
    // A labelled edit's caption sits 3 pixels above the field.
    if (auto *edit = qobject_cast<LabeledEdit *>(control)) {
        // For the integer field at y 72, the caption's y plus its height must come to 69; it must
        // also start at the field's x and fit inside the parent.
        const QRect label = edit->editLabel()->geometry();
        QCOMPARE(label.x(), geometry.x());
        QCOMPARE(label.y() + label.height() + 3, geometry.y());
        QVERIFY(edit->parentWidget()->rect().contains(label));
    }
}

void tst_Window::windowFrame()
{
    TwoPorts f;
    // The title joins the product name, five spaces, ">>> ", build::kMakerUrl and " <<<".
    QCOMPARE(f.w.windowTitle(), QStringLiteral("Tarvoli V1.0     >>> ") + QLatin1String(build::kMakerUrl) +
                                    QStringLiteral(" <<<"));
    // It opens at the designed size, and may grow and be maximised.
    QCOMPARE(f.w.size(), QSize(664, 410));
    // The minimum is 600 x 410, narrower than the designed 664 but just as tall; there is no
    // maximum.
    QCOMPARE(f.w.minimumSize(), QSize(600, 410));
    QCOMPARE(f.w.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    const Qt::WindowFlags flags = f.w.windowFlags();
    // The minimise button is left out, while maximise, close and the system menu are present.
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QCOMPARE(f.w.pos(), QPoint(20, 20));

    // Visibility is only true once the window is shown, so the panel checks come after it is
    // exposed.
    f.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    QVERIFY(f.w.LINEINPUT_INTERFACE_FRA->isVisible());
    QVERIFY(!f.w.BINARY_INTERFACE_FRA->isVisible());
    // The hidden Binary panel has been moved onto the line-feed panel's place, 392,224 at 265 x
    // 145.
    QCOMPARE(f.w.BINARY_INTERFACE_FRA->geometry(), QRect(392, 224, 265, 145));
    QCOMPARE(f.w.BINARY_INTERFACE_FRA->geometry(), f.w.LINEINPUT_INTERFACE_FRA->geometry());
    // The selector starts on its first item, the line-feed panel, and has exactly two items.
    QCOMPARE(f.w.INPUT_INTERFACE_CMB->currentIndex(), 0);
    QCOMPARE(f.w.INPUT_INTERFACE_CMB->count(), 2);
    QCOMPARE(f.w.INPUT_INTERFACE_CMB->itemText(1), QStringLiteral("Binary-LED Interface"));
}

void tst_Window::layoutFollowsTheWindowSize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("smallest") << QSize(600, 410);
    QTest::newRow("designed") << QSize(664, 410);
    QTest::newRow("wider and taller") << QSize(900, 620);
    QTest::newRow("large") << QSize(1500, 980);
}

void tst_Window::layoutFollowsTheWindowSize()
{
    QFETCH(QSize, size);
    TwoPorts f;
    f.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    // The group's layout has placed the panes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A screen smaller than the design opened it smaller.
    const QSize atStart = f.w.size();
    const QSize dataAtStart = f.w.DATEN->geometry().size();
    const QSize protocolAtStart = f.w.PROTOKOLL->geometry().size();
    f.w.resize(size);
    // The size is waited for rather than checked at once, because the resize can take effect only
    // after events are handled.
    QTRY_COMPARE(f.w.size(), size);
    // Pending layout requests are run so that the panes' geometry follows the new size before it
    // is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Offsets are measured from the design size 664 x 410: at 900 x 620, wider is 236 and taller
    // is 210, so the settings group moves to x 628 and the status bar to y 603.
    const int wider = size.width() - 664;
    const int taller = size.height() - 410;

    // The right-hand groups keep their size at the right edge, the bottom row
    // stays at the bottom, and the panes' group takes the rest.
    const std::pair<QWidget *, QRect> placed[] = {
        {f.w.RS232_SETTINGS_FRA, QRect(392 + wider, 0, 265, 121)},
        {f.w.RS232_LINES_FRA, QRect(392 + wider, 128, 265, 89)},
        {f.w.LINEINPUT_INTERFACE_FRA, QRect(392 + wider, 224, 265, 145)},
        {f.w.BINARY_INTERFACE_FRA, QRect(392 + wider, 224, 265, 145)},
        {f.w.PROTOKOLL_FRA, QRect(0, 0, 385 + wider, 369 + taller)},
        {f.w.CLEAR_CMD, QRect(0, 370 + taller, 89, 23)},
        {f.w.INPUT_INTERFACE_CMB, QRect(528 + wider, 372 + taller, 129, 21)},
        {f.w.STATUSBAR, QRect(0, 393 + taller, 664 + wider, 17)},
    };
    for (const auto &[control, geometry] : placed)
        QCOMPARE(control->geometry(), geometry);

    // Every control inside the window, and none over another of its parent
    // (but for the two data panels, which share one place).
    for (QWidget *control : f.w.findChildren<QWidget *>()) {
        // Hidden controls are skipped, the hidden one of the two data panels among them.
        if (!control->isVisible())
            continue;
        // Geometry is relative to the parent, so each control's origin is mapped into window
        // coordinates before the containment check.
        const QRect inWindow(control->mapTo(&f.w, QPoint(0, 0)), control->size());
        QVERIFY2(f.w.rect().contains(inWindow), qPrintable(control->objectName()));
    }
    // Only the visible groups and rows from the list above are compared, so the two data panels at
    // the same place never meet.
    QList<QWidget *> top;
    for (const auto &[control, geometry] : placed) {
        Q_UNUSED(geometry);
        if (control->isVisible())
            top << control;
    }
    // Each pair is compared once, with k always after i.
    for (qsizetype i = 0; i < top.size(); ++i) {
        for (qsizetype k = i + 1; k < top.size(); ++k)
            QVERIFY2(!top[i]->geometry().intersects(top[k]->geometry()),
                     qPrintable(top[i]->objectName() + " over " + top[k]->objectName()));
    }

    // Both panes take the extra width, the data pane the extra height; the
    // splitter still divides them.
    const QSize grown = size - atStart;
    // Growth is measured from the size at start, not from the design size, because the window may
    // have opened smaller.
    QCOMPARE(f.w.DATEN->geometry().width() - dataAtStart.width(), grown.width());
    QCOMPARE(f.w.PROTOKOLL->geometry().width() - protocolAtStart.width(), grown.width());
    QCOMPARE(f.w.DATEN->geometry().height() - dataAtStart.height(), grown.height());
    QCOMPARE(f.w.PROTOKOLL->geometry().height(), protocolAtStart.height());
    // Moving 40 pixels of the splitter from the data pane to the protocol pane must move exactly
    // those 40 pixels between their heights.
    const QList<int> sizes = f.w.Splitter1->sizes();
    f.w.Splitter1->setSizes({sizes[0] + 40, sizes[1] - 40});
    QCOMPARE(f.w.PROTOKOLL->geometry().height(), protocolAtStart.height() + 40);
    QCOMPARE(f.w.DATEN->geometry().height(), dataAtStart.height() + grown.height() - 40);
}

// Run once more at twice the scale on a 1280 x 1024 screen (see the test list).
void tst_Window::smallestWindowFitsTheScreen()
{
    TwoPorts f;
    f.w.resize(f.w.minimumSize());
    f.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    const QRect screen = f.w.screen()->availableGeometry();
    // Frame geometry includes the window decoration; on failure, the message gives both sizes and
    // the scale factor.
    QVERIFY2(f.w.frameGeometry().width() <= screen.width() && f.w.frameGeometry().height() <= screen.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4 at scale %5")
                            .arg(f.w.frameGeometry().width())
                            .arg(f.w.frameGeometry().height())
                            .arg(screen.width())
                            .arg(screen.height())
                            .arg(f.w.devicePixelRatioF())));
    QStringList overflowing;
    for (const ControlRow &row : controlRows()) {
        const QWidget *control = f.w.findChild<QWidget *>(QLatin1String(row.name));
        // At the smallest size no caption may be cut; captionOverflow gives 0 for one that fits.
        if (captionOverflow(control) != 0)
            overflowing << QLatin1String(row.name);
    }
    QCOMPARE(overflowing, QStringList());
}

void tst_Window::sizeIsRememberedPositionIsNot()
{
    // The stored size and maximised state are removed when the test ends, even on an early
    // failure, so later windows open at the designed size.
    const auto forget = qScopeGuard([] {
        const auto settings = tarvoliSettings();
        settings->remove(settingkeys::kWindowSize);
        settings->remove(settingkeys::kWindowMaximized);
    });
    {
        TwoPorts f;
        f.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.w));
        // The window is resized and moved; closing it stores its size.
        f.w.resize(720, 480);
        f.w.move(60, 70);
        QTRY_COMPARE(f.w.size(), QSize(720, 480));
        f.w.close();
    }
    {
        TwoPorts f;
        QCOMPARE(f.w.size(), QSize(720, 480));
        // A new window gets the stored 720 x 480, but always opens at 20,20, wherever the last one
        // was.
        QCOMPARE(f.w.pos(), QPoint(20, 20));
        f.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.w));
        // 720 - 664 = 56 and 480 - 410 = 70, so the selector is shifted by exactly that much.
        QCOMPARE(f.w.INPUT_INTERFACE_CMB->geometry(), QRect(528 + 56, 372 + 70, 129, 21));
        // A window closed while maximised is stored as maximised.
        f.w.showMaximized();
        QTRY_VERIFY(f.w.isMaximized());
        f.w.close();
    }
    {
        // Maximised again, and back to the size it had before.
        TwoPorts f;
        f.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.w));
        QVERIFY(f.w.isMaximized());
        // Leaving the maximised state brings back the stored 720 x 480.
        f.w.showNormal();
        QTRY_COMPARE(f.w.size(), QSize(720, 480));
    }
    // A size the screen cannot hold is cut to the screen, and one below the
    // smallest raised to it.
    tarvoliSettings()->setValue(settingkeys::kWindowMaximized, false);
    for (const QSize remembered : {QSize(100000, 100000), QSize(10, 10)}) {
        tarvoliSettings()->setValue(settingkeys::kWindowSize, remembered);
        TwoPorts f;
        const QSize screen = f.w.screen()->availableGeometry().size();
        // The upper bound is the screen, but never below the minimum, since a screen smaller than
        // 600 x 410 still cannot push the window under its minimum.
        QVERIFY(f.w.width() <= std::max(screen.width(), 600) && f.w.height() <= std::max(screen.height(), 410));
        QVERIFY(f.w.width() >= 600 && f.w.height() >= 410);
    }
}

void tst_Window::captionsFitTheirBoxes()
{
    TwoPorts f;
    f.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    QStringList overflowing;
    for (const ControlRow &row : controlRows()) {
        const QWidget *control = f.w.findChild<QWidget *>(QLatin1String(row.name));
        QVERIFY2(control, row.name);
        // Each cut caption is listed with the number of pixels it overflows by.
        if (const int overflow = captionOverflow(control))
            overflowing << QStringLiteral("%1 by %2 px").arg(QLatin1String(row.name)).arg(overflow);
    }
    QCOMPARE(overflowing, QStringList());

    // The ones that were seen cut, measured plainly.
    for (const QLabel *label : {f.w.Label1, f.w.Label2, f.w.Label3, f.w.Label4, f.w.BIN_BIT0_LBL})
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
    const QLabel *output = f.w.BIN_OUTPUT_LBE->editLabel();
    // The output field's caption must end before the Auto-Send box begins.
    QVERIFY(output->x() + output->fontMetrics().horizontalAdvance(output->text()) < f.w.BIN_AUTOSEND_CBX->x());
    // The face is a real one, not whatever fontconfig put in for a name it lacks.
    QVERIFY(QFontDatabase::families().contains(QFontInfo(f.w.font()).family()));
}

void tst_Window::tabOrderGoesContainerByContainer()
{
    TwoPorts f;
    // Containers by their tab number (settings, lines, line-feed panel,
    // protocol, binary panel, then the window's own row), each control of a
    // container by its own.
    QStringList expected = {
        "COM1_RAD",         "COM2_RAD",       "COM3_RAD",      "COM4_RAD",       "BAUD_CMB",
        "DATABITS_CMB",     "STOPBITS_CMB",   "PARITY_CMB",    "COMOPEN_CMD",    "DCD_CBOX",
        "DTR_CBOX",         "DSR_CBOX",       "RTS_CBOX",      "CTS_CBOX",       "RING_CBOX",
        "SEND_CMD",         "ASCII_SEND_LBE", "DEC_SEND_LBE",  "LINEFEED_CBX",   "LINE_FEED_CLEAR_CMD",
        "PROTOKOLL",        "DATEN",          "BIN_INPUT_LBE", "BIN_OUTPUT_LBE", "BIN_SEND_CMD",
        "BIN_AUTOSEND_CBX", "BIN_OUTPUT_BAR"};
    // Output lamps are expected only if they take focus, from bit 7 down to bit 0.
    for (int bit = 7; bit >= 0; --bit) {
        if (f.w.outputLamp(bit)->focusPolicy() != Qt::NoFocus)
            expected << QStringLiteral("BIN_OUT_BIT_SHP%1").arg(bit);
    }
    expected << "CLEAR_CMD"
             << "INPUT_INTERFACE_CMB";

    // The walk follows nextInFocusChain from COM1 until it comes back round; it records only the
    // expected names, each once, so other widgets in the chain do not count.
    const QSet<QString> named(expected.begin(), expected.end());
    QStringList chain;
    QWidget *start = f.w.COM1_RAD;
    QWidget *at = start;
    do {
        if (named.contains(at->objectName()) && !chain.contains(at->objectName()))
            chain << at->objectName();
        at = at->nextInFocusChain();
    } while (at != start);
    QCOMPARE(chain, expected);
}

void tst_Window::dataPaneTakesTabProtocolPaneDoesNot()
{
    TwoPorts f;
    // The window must be active for setFocus and key clicks to take effect.
    QVERIFY(activate(f.w));

    f.w.DATEN->setFocus();
    QVERIFY(f.w.DATEN->hasFocus());
    // In the data pane, Tab is inserted as text and focus stays.
    QTest::keyClick(f.w.DATEN, Qt::Key_Tab);
    QVERIFY(f.w.DATEN->hasFocus());
    QCOMPARE(f.w.DATEN->text(), QByteArray("\t"));

    const QByteArray protocol = f.w.PROTOKOLL->text();
    f.w.PROTOKOLL->setFocus();
    QVERIFY(f.w.PROTOKOLL->hasFocus());
    // In the protocol pane, Tab moves the focus on and the text is unchanged.
    QTest::keyClick(f.w.PROTOKOLL, Qt::Key_Tab);
    QVERIFY(!f.w.PROTOKOLL->hasFocus());
    QCOMPARE(f.w.PROTOKOLL->text(), protocol);
}

void tst_Window::openAndCloseFromTheButton()
{
    TwoPorts f;
    QVERIFY(f.w.COM1_RAD->isChecked());
    // Only protocol lines after this point are compared, so the lines the window logged at
    // start-up do not count.
    const qsizetype before = f.protocol().size();

    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QCOMPARE(f.protocol().mid(before), QByteArrayList{"Port open"});
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Open"));
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Close COM"));
    // It is COM1's device that was opened.
    QVERIFY(f.w.RS232_COM->WriteText("hello"));
    QCOMPARE(f.com1.read(5), QByteArray("hello"));

    f.w.COMOPEN_CMD->click();
    QVERIFY(!f.w.RS232_COM->IsOpen());
    QCOMPARE(f.protocol().mid(before), (QByteArrayList{"Port open", "Port closed"}));
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Closed"));
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QCOMPARE(f.beeps.count, 0);
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Window::heldPortGivesComErrorAndOneBeep()
{
    TwoPorts f;
    // While another holder keeps a lock on COM1's device, the open must fail.
    Holder other(f.com1.path());
    const qsizetype before = f.protocol().size();

    f.w.COMOPEN_CMD->click();
    QVERIFY(!f.w.RS232_COM->IsOpen());
    // Exactly two new lines are logged, "COM-Error" and then the reason, and there is one beep.
    QCOMPARE(f.protocol().mid(before).value(0), QByteArray("COM-Error"));
    QVERIFY2(f.protocol().mid(before).value(1).contains("holds a lock on it"), f.protocol().mid(before).value(1));
    QCOMPARE(f.protocol().size(), before + 2);
    QCOMPARE(f.beeps.count, 1);
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Closed"));
    // The reason is not shown anywhere.
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Window::radioMovesAnOpenPortToTheNewDevice()
{
    TwoPorts f;
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    const qsizetype before = f.protocol().size();

    // Clicking another radio while the port is open closes it and reopens it on COM2, logging both
    // steps.
    f.w.COM2_RAD->click();
    QVERIFY(f.w.COM2_RAD->isChecked());
    QCOMPARE(f.protocol().mid(before), (QByteArrayList{"Port closed", "Port open"}));
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Open"));
    QCOMPARE(f.w.RS232_COM->PortNum(), 2);
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Close COM"));

    // The old device is no longer heard, the new one is.
    f.com1.write("old");
    f.com2.write("new");
    QTRY_COMPARE(f.w.DATEN->text(), QByteArray("new"));
    QVERIFY(f.w.RS232_COM->WriteText("out"));
    QCOMPARE(f.com2.read(3), QByteArray("out"));
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Window::radioOnAClosedPortOnlyChoosesIt()
{
    TwoPorts f;
    const QByteArray protocol = f.w.PROTOKOLL->text();
    const QString status = f.w.statusText();

    // On a closed port the radio only changes PortNum; the protocol and status are unchanged.
    f.w.COM2_RAD->click();
    QVERIFY(!f.w.RS232_COM->IsOpen());
    QCOMPARE(f.w.RS232_COM->PortNum(), 2);
    QCOMPARE(f.w.PROTOKOLL->text(), protocol);
    QCOMPARE(f.w.statusText(), status);

    // The next open goes to the chosen device.
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    f.com2.write("two");
    QTRY_COMPARE(f.w.DATEN->text(), QByteArray("two"));
}

void tst_Window::failedRadioReopenGoesToTheErrorReport_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("held by another program") << true;
    QTest::newRow("device gone") << false;
}

void tst_Window::failedRadioReopenGoesToTheErrorReport()
{
    QFETCH(bool, held);
    TwoPorts f;
    const QString com2 = f.com2.path();
    std::optional<Holder> other;
    // Either another holder locks COM2, or COM2's pseudo-terminal master is closed; COM1 is still
    // free, so the first open succeeds.
    if (held)
        other.emplace(com2);
    else
        f.com2.closeMaster();
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    const qsizetype before = f.protocol().size();

    // The close succeeds and is logged, but the reopen on COM2 fails. It gives one error report
    // naming COM2's path and ending in a full stop, with no beep, unlike a failed open from the
    // button.
    f.w.COM2_RAD->click();
    QVERIFY(!f.w.RS232_COM->IsOpen());
    QCOMPARE(f.protocol().mid(before), QByteArrayList{"Port closed"});
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Closed"));
    QCOMPARE(f.errors.messages.size(), 1);
    QVERIFY2(f.errors.messages.first().contains(com2), qPrintable(f.errors.messages.first()));
    QVERIFY(f.errors.messages.first().endsWith(QLatin1Char('.')));
    QCOMPARE(f.beeps.count, 0);
    QCOMPARE(f.w.RS232_COM->PortNum(), 2);
    // The button still offers to close what is no longer open.
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Close COM"));

    // Clicking the button now only resets its caption: no second "Port closed" and no further
    // error.
    f.w.COMOPEN_CMD->click();
    QCOMPARE(f.w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QVERIFY(!f.w.RS232_COM->IsOpen());
    QCOMPARE(f.protocol().mid(before), QByteArrayList{"Port closed"});
    QCOMPARE(f.errors.messages.size(), 1);
}

void tst_Window::selectorSwitchesPanelsAndNothingElse()
{
    TwoPorts f;
    f.w.COMOPEN_CMD->click();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));
    f.w.INPUT_INTERFACE_CMB->setFocus();
    const QByteArray protocol = f.w.PROTOKOLL->text();
    const QByteArray data = f.w.DATEN->text();

    // The item is changed from the keyboard, Down and then Up, which swaps the two panels each
    // time.
    QTest::keyClick(f.w.INPUT_INTERFACE_CMB, Qt::Key_Down);
    QCOMPARE(f.w.INPUT_INTERFACE_CMB->currentText(), QStringLiteral("Binary-LED Interface"));
    QVERIFY(f.w.BINARY_INTERFACE_FRA->isVisible());
    QVERIFY(!f.w.LINEINPUT_INTERFACE_FRA->isVisible());

    QTest::keyClick(f.w.INPUT_INTERFACE_CMB, Qt::Key_Up);
    QCOMPARE(f.w.INPUT_INTERFACE_CMB->currentText(), QStringLiteral("Line-Feed Interface"));
    QVERIFY(f.w.LINEINPUT_INTERFACE_FRA->isVisible());
    QVERIFY(!f.w.BINARY_INTERFACE_FRA->isVisible());

    QCOMPARE(f.w.PROTOKOLL->text(), protocol);
    QCOMPARE(f.w.DATEN->text(), data);
    // Whatever the switch had sent would arrive before this.
    QVERIFY(f.w.RS232_COM->WriteText("end"));
    QCOMPARE(f.com1.read(3), QByteArray("end"));
    QCOMPARE(f.errors.messages, QStringList());
}

void tst_Window::noSelectedInterfaceHidesBothPanels()
{
    TwoPorts f;
    f.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.w));
    // With no item selected, the change handler hides both panels.
    f.w.INPUT_INTERFACE_CMB->setCurrentIndex(-1);
    f.w.INPUT_INTERFACE_CMBChange();
    QVERIFY(!f.w.LINEINPUT_INTERFACE_FRA->isVisible());
    QVERIFY(!f.w.BINARY_INTERFACE_FRA->isVisible());

    // Picking an item brings its panel back.
    f.w.INPUT_INTERFACE_CMB->setCurrentIndex(1);
    f.w.INPUT_INTERFACE_CMBChange();
    QVERIFY(f.w.BINARY_INTERFACE_FRA->isVisible());
    QVERIFY(!f.w.LINEINPUT_INTERFACE_FRA->isVisible());
}

void tst_Window::clearEmptiesBothPanesAndLeavesTheStatus()
{
    TwoPorts f;
    f.w.COMOPEN_CMD->click();
    // A received CRLF line goes into the data pane as it is.
    f.com1.write("data\r\n");
    QTRY_COMPARE(f.w.DATEN->text(), QByteArray("data\r\n"));
    QVERIFY(!f.w.PROTOKOLL->text().isEmpty());

    // Clear empties both panes but leaves the port and the status text alone.
    f.w.CLEAR_CMD->click();
    QCOMPARE(f.w.PROTOKOLL->text(), QByteArray());
    QCOMPARE(f.w.DATEN->text(), QByteArray());
    QCOMPARE(f.w.statusText(), QStringLiteral("Port Open"));
    QVERIFY(f.w.RS232_COM->IsOpen());

    // Later lines start the emptied pane afresh.
    f.w.COMOPEN_CMD->click();
    // After the clear, the protocol holds only the new close line, ending in CRLF.
    QCOMPARE(f.w.PROTOKOLL->text(), QByteArray("Port closed\r\n"));
}

void tst_Window::lineErrorFromThePortIsLoggedInDecimal()
{
    // The loop-back plug with nobody reading: once the input queue and the
    // plug's receive side are full, characters are lost and the line reports a
    // receive-queue overflow, 1.
    ErrorRecorder errors;
    // COM1 is mapped to the loop-back plug, so the bytes the port writes come back as its own
    // input.
    TTARVOLI_FRM w(mapPorts({QStringLiteral("loop://")}));
    w.INPUT_INTERFACE_CMB->setCurrentIndex(-1);
    w.INPUT_INTERFACE_CMBChange();
    w.RS232_COM->setUserBaudrate(4'000'000);
    w.COMOPEN_CMD->click();
    QVERIFY(w.RS232_COM->IsOpen());
    const qsizetype before = paneLines(w.PROTOKOLL).size();

    // Each chunk goes in once the last has left, so that no send waits.
    const QByteArray chunk(CommPort::kOutputQueue, 'x');
    for (qsizetype sent = 0; sent < 2 * CommPort::kInputQueue + LoopDevice::kRxBuffer; sent += chunk.size()) {
        // Waiting for the output queue to empty before each write means that no WriteText call has
        // to wait for room.
        QVERIFY(QTest::qWaitFor([&w] { return w.RS232_COM->outputQueued() == 0; }));
        QVERIFY(w.RS232_COM->WriteText(chunk));
    }
    QTRY_VERIFY(paneLines(w.PROTOKOLL).mid(before).contains("1"));
    // The first protocol line after the opening is the line error written in decimal, "1".
    QCOMPARE(paneLines(w.PROTOKOLL).mid(before).first(), QByteArray("1"));

    // Several flags at once are their sum: overrun and framing error.
    w.RS232_COM_ERROR(2 | 8);
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("10"));
    QCOMPARE(errors.messages, QStringList());
}

void tst_Window::errorReportAddsAFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "abc" << QString("abc.");
    QTest::newRow("digit") << "9" << QString("9.");
    QTest::newRow("slash sorts after the stop") << "a/" << QString("a/.");
    QTest::newRow("already a stop") << "ends." << QString("ends.");
    QTest::newRow("exclamation sorts before") << "x!" << QString("x!");
    QTest::newRow("closing parenthesis sorts before") << "value)" << QString("value)");
    QTest::newRow("comma sorts before") << "a," << QString("a,");
    QTest::newRow("trailing blank") << "a " << QString("a ");
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("beyond ASCII") << QStringLiteral("Gr\u00fc\u00df") << QStringLiteral("Gr\u00fc\u00df.");
}

void tst_Window::errorReportAddsAFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The stop is added only when the last character sorts after '.': '/', '9' and 'ß' get one;
    // '.', '!', ')', ',' and a blank do not; an empty message stays empty.
    QCOMPARE(withFullStop(message), shown);
    // The report applies it to what a handler threw.
    ErrorRecorder errors;
    // A thrown exception's message goes to the recorder with the same full-stop rule applied.
    reportError(nullptr, std::runtime_error(message.toStdString()));
    QCOMPARE(errors.messages, QStringList{shown});
}

void tst_Window::destroyingTheWindowClosesThePortSilently()
{
    ErrorRecorder errors;
    Pty com1;
    auto *w = new TTARVOLI_FRM(mapPorts({com1.path()}));
    w->COMOPEN_CMD->click();
    QVERIFY(w->RS232_COM->IsOpen());

    int raised = 0;
    // watch wraps a handler so each call is counted and then passed on to the handler it replaced,
    // if one was set; the init capture keeps a copy of that handler.
    auto watch = [&raised](auto &handler) {
        handler = [&raised, original = handler](auto... args) {
            ++raised;
            if (original)
                original(args...);
        };
    };
    CommPort::Handlers &on = w->RS232_COM->handlers;
    watch(on.opened);
    watch(on.closed);
    watch(on.charsReceived);
    watch(on.lineError);
    watch(on.ctsChanged);
    watch(on.dsrChanged);
    watch(on.ring);
    watch(on.rlsdChanged);
    watch(on.breakDetected);
    watch(on.printerError);
    int logged = 0;
    // The context object ties the connection to this test's lifetime, so the counter can still be
    // read after the window is gone.
    QObject context;
    connect(w->PROTOKOLL, &LogPane::textInserted, &context, [&logged] { ++logged; });

    // Bytes on their way must not reach a handler of the window being torn down.
    com1.write("late");
    delete w;
    // Deferred deletions and pending events are run so that any read already queued gets its
    // chance to fire.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // No handler ran, not even the close handler, no protocol line was added and no error was
    // reported.
    QCOMPARE(raised, 0);
    QCOMPARE(logged, 0);
    QCOMPARE(errors.messages, QStringList());

    // The device was let go: another can take it now.
    CommPort after(mapPorts({com1.path()}));
    after.OpenPort();
    QVERIFY(after.IsOpen());
}

void tst_Window::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    using A = CommandLine::Action;
    // The default paths are only compared as text: parsing opens nothing, and
    // no test opens a port it has not mapped to a pseudo-terminal, the
    // loop-back plug or a path that does not exist.
    QTest::newRow("nothing") << QStringList{} << int(A::Run) << 1 << "/dev/ttyS0";
    QTest::newRow("--port N=loop://") << QStringList{"--port", "2=loop://"} << int(A::Run) << 2 << "loop://";
    QTest::newRow("--port N=rfc2217://")
        << QStringList{"--port", "4=rfc2217://[::1]:2217"} << int(A::Run) << 4 << "rfc2217://[::1]:2217";
    QTest::newRow("--port=N=path") << QStringList{"--port=3=/dev/pts/9"} << int(A::Run) << 3 << "/dev/pts/9";
    // A later -p for the same port replaces the earlier one.
    QTest::newRow("-p, the last one wins")
        << QStringList{"-p", "4=/dev/a", "-p", "4=/dev/b"} << int(A::Run) << 4 << "/dev/b";
    QTest::newRow("only the named port changes")
        << QStringList{"--port", "2=loop://"} << int(A::Run) << 3 << "/dev/ttyS2";
    // Qt's own options are passed through into qtArguments instead of being rejected.
    QTest::newRow("Qt's own options pass")
        << QStringList{"-platform", "offscreen", "--port", "1=/dev/x"} << int(A::Run) << 1 << "/dev/x";
    QTest::newRow("--help") << QStringList{"--help"} << int(A::Help) << 0 << "";
    // -h gives help even after a valid port.
    QTest::newRow("-h after a port") << QStringList{"--port", "1=/dev/x", "-h"} << int(A::Help) << 0 << "";
    QTest::newRow("--version") << QStringList{"--version"} << int(A::Version) << 0 << "";
    QTest::newRow("-V") << QStringList{"-V"} << int(A::Version) << 0 << "";
}

void tst_Window::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(int, port);
    QFETCH(QString, device);
    // The program name goes first, as it does in argv; qtArguments must keep it first and hold
    // only Qt's options after it.
    const CommandLine parsed = parseCommandLine(QStringList{"tarvoli"} + arguments);
    QCOMPARE(int(parsed.action), action);
    QCOMPARE(parsed.error, QString());
    if (port != 0)
        QCOMPARE(parsed.devices.path(port), device);
    QCOMPARE(parsed.qtArguments.first(), QStringLiteral("tarvoli"));
    if (arguments.contains("-platform"))
        QCOMPARE(parsed.qtArguments.mid(1), (QStringList{"-platform", "offscreen"}));
}

void tst_Window::commandLineMistakes_data()
{
    // What the message says, and the argument it quotes.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("quoted");
    const QString assignment = QStringLiteral("invalid port assignment");
    const QString needsValue = QStringLiteral("needs a value");
    const QString unknown = QStringLiteral("unknown option");
    // The port number must be a single digit naming an existing port: 0, 5 and "01" are all
    // refused.
    QTest::newRow("port 5") << QStringList{"--port", "5=x"} << assignment << "5=x";
    QTest::newRow("port 0") << QStringList{"--port=0=x"} << assignment << "0=x";
    QTest::newRow("no device") << QStringList{"--port", "1"} << assignment << "1";
    QTest::newRow("empty device") << QStringList{"--port", "1="} << assignment << "1=";
    QTest::newRow("no number") << QStringList{"--port", "=x"} << assignment << "=x";
    QTest::newRow("two digits") << QStringList{"--port", "01=x"} << assignment << "01=x";
    // An empty value after "--port=" is quoted as ''.
    QTest::newRow("--port= with nothing") << QStringList{"--port="} << assignment << "";
    QTest::newRow("--port without its value") << QStringList{"--port"} << needsValue << "--port";
    QTest::newRow("--capture without its value") << QStringList{"--capture"} << needsValue << "--capture";
    // "--capture=" with nothing after it counts as a missing value.
    QTest::newRow("--capture= with nothing") << QStringList{"--capture="} << needsValue << "--capture=";
    QTest::newRow("Qt option without its value") << QStringList{"-platform"} << needsValue << "-platform";
    QTest::newRow("unknown option") << QStringList{"--baud", "9600"} << unknown << "--baud";
    QTest::newRow("stray word") << QStringList{"COM1"} << unknown << "COM1";
    // A mistake that comes before --help still fails instead of showing help.
    QTest::newRow("mistake before --help") << QStringList{"--port", "9=x", "--help"} << assignment << "9=x";
    const QString network = QStringLiteral("invalid network port");
    // An rfc2217 address needs a port number, and a raw socket address cannot take an unbracketed
    // IPv6 host.
    QTest::newRow("network port without its port number")
        << QStringList{"--port", "1=rfc2217://localhost"} << network << "rfc2217://localhost";
    QTest::newRow("raw network port with a bad host")
        << QStringList{"--port=2=socket://::1:4000"} << network << "socket://::1:4000";
}

void tst_Window::commandLineMistakes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QFETCH(QString, quoted);
    const CommandLine parsed = parseCommandLine(QStringList{"tarvoli"} + arguments);
    QCOMPARE(parsed.action, CommandLine::Action::Fail);
    QVERIFY2(parsed.error.contains(says), qPrintable(parsed.error));
    // The message must name the kind of mistake and quote the argument in single quotes.
    QVERIFY2(parsed.error.contains(QLatin1Char('\'') + quoted + QLatin1Char('\'')), qPrintable(parsed.error));
}

void tst_Window::programExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: tarvoli [--port N=DEVICE]..."
                            << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringLiteral("tarvoli ") + QLatin1String(build::kVersion)
                               << "";
    // A command-line mistake ends with status 2 and a message on stderr prefixed "tarvoli: "; help
    // and version end with 0 and print to stdout.
    QTest::newRow("bad port") << QStringList{"--port", "5=x"} << 2 << ""
                              << "tarvoli: invalid port assignment '5=x'";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "tarvoli: unknown option '--bogus'";
    QTest::newRow("malformed network port") << QStringList{"--port", "3=rfc2217://[::1]:99999"} << 2 << ""
                                            << "tarvoli: invalid network port 'rfc2217://[::1]:99999'";
}

void tst_Window::programExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const QString binary = QStringLiteral(TARVOLI_BINARY);
    // TARVOLI_BINARY is a path given by the build; the test fails with a message if nothing is at
    // that path.
    QVERIFY2(QFile::exists(binary), qPrintable(binary + " is not built"));
    QProcess program;
    // The harmless mappings come first, so the rows' own --port arguments win. Offscreen means the
    // program needs no display, and if it got past its command line it would open nothing real.
    program.start(binary, harmlessPorts() + QStringList{"-platform", "offscreen"} + arguments);
    QVERIFY(program.waitForStarted());
    // A program that does not end within 30 seconds is killed, so a run that went on to show its
    // window fails instead of hanging the test.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        QFAIL("the program did not end by itself");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    // An empty expectation means nothing at all on that stream; otherwise only the start of the
    // output is compared.
    if (out.isEmpty())
        QCOMPARE(stdOut, QString());
    else
        QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
    if (err.isEmpty()) {
        QCOMPARE(stdErr, QString());
    } else {
        QVERIFY2(stdErr.startsWith(err), qPrintable(stdErr));
        // Every error message must also point to --help.
        QVERIFY2(stdErr.contains(QStringLiteral("--help")), qPrintable(stdErr));
    }
}

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
