// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// Which device each COM stands for: what its button tells, the menu that
// chooses it, what is remembered for the next start, and devices that come and
// go while the program runs. Pseudo-terminals and links to them play the
// devices; a folder of the test's own plays the place they appear in.
#include "app/command_line.h"
#include "fake_machine.h"
#include "holders_fixture.h"
#include "port/device_memory.h"
#include "menus.h"
#include "pty.h"
#include "ui/labeled_edit.h"
#include "virtual_ports.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

QAction *actionFor(const QMenu *menu, const QString &device)
{
    for (QAction *action : menu->actions()) {
        if (action->data().toString() == device)
            return action;
    }
    return nullptr;
}

QString checkedDevice(const QMenu *menu)
{
    for (const QAction *action : menu->actions()) {
        if (action->isChecked())
            return action->data().toString();
    }
    return {};
}

void closePopups()
{
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
}

QString remembered(int port)
{
    return QSettings(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli"))
        .value(QStringLiteral("Ports/COM%1").arg(port))
        .toString();
}

// A right click as the window system reports it: Qt turns the press into a
// context-menu event for the widget under the pointer.
void rightClick(QWidget *widget)
{
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3), widget->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(widget, &click);
}

// The folder that devices appear in, and the links in it that stand for them.
struct DeviceFolder
{
    QTemporaryDir dir;

    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    bool link(const char *name, const QString &target) const { return QFile::link(target, path(name)); }
    bool unlink(const char *name) const { return QFile::remove(path(name)); }
};

QByteArrayList linesFrom(const QByteArrayList &lines, qsizetype from)
{
    return lines.mid(from);
}

} // namespace

class tst_Devices : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void buttonsTellTheirDevice();
    void menuOpensWithTheMouse();
    void menuListsTheDevicesPresent();
    void menuOpensFromTheKeyboard_data();
    void menuOpensFromTheKeyboard();
    void choosingForADisabledPortEnablesIt();
    void choosingForTheOpenPortReopensIt();
    void choosingADeviceThatCannotBeHadSaysWhy();
    void otherChecksWhatIsTyped();
    void choiceIsRememberedAndPortOverridesIt();
    void networkPortsUsedAreOffered();

    void deviceThatAppearsEnablesItsPort();
    void heldDeviceStaysDisabled();
    void vanishedDeviceReopensWithOneClick();
    void virtualPortsAreOffered();
    void adapterThatComesBackIsReopened();
    void reopenIsOnByDefaultForUsbAdapters();
};

void tst_Devices::init()
{
    QSettings(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli")).clear();
}

void tst_Devices::cleanup()
{
    closePopups();
}

void tst_Devices::buttonsTellTheirDevice()
{
    DeviceFolder folder;
    Pty pty;
    QVERIFY(folder.link("ttyLINK", pty.path()));
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({QStringLiteral("loop://"), folder.path("ttyLINK"), pty.path(),
                             QStringLiteral("rfc2217://127.0.0.1:7000")}));
    const struct
    {
        QRadioButton *radio;
        QString text;
    } expected[] = {
        {w.COM1_RAD, QStringLiteral("built-in loop-back plug\nloop://")},
        {w.COM2_RAD, QStringLiteral("pseudo-terminal\n%1 → %2").arg(folder.path("ttyLINK"), pty.path())},
        {w.COM3_RAD, QStringLiteral("pseudo-terminal\n%1").arg(pty.path())},
        {w.COM4_RAD, QStringLiteral("RFC 2217 network port\nrfc2217://127.0.0.1:7000")},
    };
    for (const auto &[radio, text] : expected) {
        QCOMPARE(radio->toolTip(), text);
        QCOMPARE(radio->accessibleDescription(), text);
    }
    // A device that is not there says so, on a disabled button as well.
    TTARVOLI_FRM missing(mapPorts({}));
    QVERIFY(!missing.COM2_RAD->isEnabled());
    QCOMPARE(missing.COM2_RAD->toolTip(),
             QStringLiteral("not present\n%1\nCannot open %1: No such file or directory").arg(missingDevice(2)));
}

void tst_Devices::menuOpensWithTheMouse()
{
    TwoPorts t;
    QVERIFY(activate(t.w));
    QVERIFY(!t.w.COM3_RAD->isEnabled());

    // On an enabled button: that COM's submenu alone, on its device.
    rightClick(t.w.COM2_RAD);
    QTRY_VERIFY(openPopup());
    QCOMPARE(openPopup()->objectName(), QStringLiteral("DEVICE_MENU_COM2"));
    QCOMPARE(checkedDevice(openPopup()), t.com2.path());
    QVERIFY(actionTexts(openPopup()).contains(QStringLiteral("Loop-back plug (loop://)")));
    const QStringList texts = actionTexts(openPopup());
    QCOMPARE(texts.mid(texts.indexOf(QStringLiteral("&Other…"))),
             (QStringList{QStringLiteral("&Other…"), QString(), QStringLiteral("Reopen when the device comes back"),
                          QString(), QStringLiteral("&Flow control")}));
    closePopups();

    // A disabled button and the group's free space give the whole menu.
    for (QWidget *target : std::initializer_list<QWidget *>{t.w.COM3_RAD, t.w.RS232_SETTINGS_FRA,
                                                            t.w.BAUD_CMB, t.w.Label4, t.w.COMOPEN_CMD}) {
        rightClick(target);
        QTRY_VERIFY2(openPopup(), qPrintable(target->objectName()));
        // On a COM button the menu opens that COM's submenu at once.
        if (target == t.w.COM3_RAD) {
            QCOMPARE(openPopup()->objectName(), QStringLiteral("DEVICE_MENU_COM3"));
            QTest::keyClick(openPopup(), Qt::Key_Left);
        }
        QMenu *menu = openPopup();
        QCOMPARE(menu->objectName(), QStringLiteral("DEVICE_MENU"));
        QCOMPARE(actionTexts(menu), (QStringList{"COM &1", "COM &2", "COM &3", "COM &4"}));
        QMenu *com3 = menu->actions().at(2)->menu();
        QVERIFY(com3);
        // The missing device is listed first, checked, and says it is missing.
        QCOMPARE(checkedDevice(com3), missingDevice(3));
        QCOMPARE(actionTexts(com3).first(), QStringLiteral("not present (%1)").arg(missingDevice(3)));
        closePopups();
    }
    QVERIFY(t.errors.messages.isEmpty());
}

// On a machine with USB adapters, UARTs and a console: each is offered by its
// name, a USB adapter is kept by its by-id link, and the console is marked and
// not what the COM stands for.
void tst_Devices::menuListsTheDevicesPresent()
{
    FakeMachine machine;
    const PortHolders::Roots system = PortHolders::defaultRoots();
    PortHolders::Roots roots = system;
    roots.sys = machine.sys;
    roots.dev = machine.dev;
    PortHolders::setDefaultRoots(roots);
    const auto restore = qScopeGuard([&] { PortHolders::setDefaultRoots(system); });

    TwoPorts t;
    t.w.RS232_SETTINGS_FRAMenu(t.w.mapToGlobal(QPoint(10, 10)), 3);
    QTRY_VERIFY(openPopup());
    QMenu *menu = openPopup();
    const QString dev = machine.dev;
    const QStringList texts = actionTexts(menu);
    QCOMPARE(texts.mid(0, 11),
             (QStringList{QStringLiteral("not present (%1)").arg(missingDevice(3)),
                          "Bluetooth RFCOMM (" + dev + "/rfcomm0)",
                          "Raspberry Pi Pico, serial E66038B713849D31 (" + dev + "/ttyACM0)",
                          "USB ACM device (" + dev + "/ttyACM1)", "UART (" + dev + "/ttyAMA0)",
                          "USB Serial (" + dev + "/ttyCH341USB0)", "UART, system console (" + dev + "/ttyS0)",
                          "FTDI FT232R USB UART, serial A6008isP (" + dev + "/ttyUSB0)",
                          "usb-1a86_USB2.0-Serial-if00-port0 (" + dev + "/ttyUSB1)", "",
                          "Loop-back plug (loop://)"}));
    QCOMPARE(checkedDevice(menu), missingDevice(3));
    QVERIFY(actionFor(menu, dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0"));
    QVERIFY(!actionFor(menu, dev + "/ttyUSB0"));
    QVERIFY(actionFor(menu, dev + "/ttyS0"));
}

void tst_Devices::menuOpensFromTheKeyboard_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QKeyCombination>("menuKey");
    QTest::addColumn<int>("startsOn");
    QTest::newRow("COM 2, Menu key") << "COM2_RAD" << QKeyCombination(Qt::Key_Menu) << 2;
    QTest::newRow("baud rate, Shift+F10")
        << "BAUD_CMB" << QKeyCombination(Qt::ShiftModifier, Qt::Key_F10) << 0;
    QTest::newRow("Open COM, Menu key") << "COMOPEN_CMD" << QKeyCombination(Qt::Key_Menu) << 0;
}

// From the keyboard alone: open the menu, walk to COM 3's submenu, pick the
// loop-back plug. COM 3 had no device and is usable afterwards.
void tst_Devices::menuOpensFromTheKeyboard()
{
    QFETCH(QString, control);
    QFETCH(QKeyCombination, menuKey);
    QFETCH(int, startsOn);
    TwoPorts t;
    QVERIFY(activate(t.w));
    auto *focus = t.w.findChild<QWidget *>(control);
    QVERIFY(focus);
    focus->setFocus();
    QTRY_VERIFY(focus->hasFocus());
    QTest::keyClick(focus, menuKey.key(), menuKey.keyboardModifiers());
    QTRY_VERIFY(openPopup());
    // On a COM button it opens on that COM's submenu; Left leads back.
    if (startsOn != 0) {
        QCOMPARE(openPopup()->objectName(), QStringLiteral("DEVICE_MENU_COM%1").arg(startsOn));
        QTest::keyClick(openPopup(), Qt::Key_Left);
    }
    QMenu *menu = openPopup();
    QCOMPARE(menu->objectName(), QStringLiteral("DEVICE_MENU"));
    if (startsOn != 0)
        QCOMPARE(menu->activeAction(), menu->actions().at(startsOn - 1));
    // Down to COM 3, from whichever entry the menu starts on.
    for (int step = 0; step < 8 && !(menu->activeAction() && menu->activeAction()->text() == "COM &3");
         ++step)
        QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(menu->activeAction()->text(), QStringLiteral("COM &3"));
    QTest::keyClick(menu, Qt::Key_Right);
    QTRY_COMPARE(openPopup()->objectName(), QStringLiteral("DEVICE_MENU_COM3"));
    QMenu *com3 = openPopup();
    QAction *loop = actionFor(com3, QStringLiteral("loop://"));
    QVERIFY(loop);
    while (com3->activeAction() != loop) {
        const QAction *before = com3->activeAction();
        QTest::keyClick(com3, Qt::Key_Down);
        QVERIFY(com3->activeAction() != before);
    }
    QTest::keyClick(com3, Qt::Key_Return);
    QTRY_VERIFY(!openPopup());

    QCOMPARE(t.w.RS232_COM->devices().path(3), QStringLiteral("loop://"));
    QVERIFY(t.w.COM3_RAD->isEnabled());
    QCOMPARE(t.w.COM3_RAD->toolTip(), QStringLiteral("built-in loop-back plug\nloop://"));
    QCOMPARE(remembered(3), QStringLiteral("loop://"));
    // COM 1 stays the selected port, closed.
    QCOMPARE(t.w.RS232_COM->PortNum(), 1);
    QVERIFY(!t.w.RS232_COM->IsOpen());
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_Devices::choosingForADisabledPortEnablesIt()
{
    // No port at start: nothing selected, status empty.
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({}));
    QCOMPARE(w.RS232_COM->PortNum(), 0);
    Pty pty;
    w.chooseDevice(4, pty.path());
    QVERIFY(w.COM4_RAD->isEnabled());
    // The only usable port becomes the one "Open COM" opens.
    QVERIFY(w.COM4_RAD->isChecked());
    QCOMPARE(w.RS232_COM->PortNum(), 4);
    QCOMPARE(w.statusText(), QStringLiteral("Port Closed"));
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());
    QCOMPARE(paneLines(w.PROTOKOLL).last(), QByteArray("Port open"));
    QVERIFY(errors.messages.isEmpty());
}

void tst_Devices::choosingForTheOpenPortReopensIt()
{
    TwoPorts t;
    t.w.COMOPEN_CMDClick();
    QVERIFY(t.w.RS232_COM->IsOpen());
    const qsizetype before = t.protocol().size();
    Pty other;
    t.w.chooseDevice(1, other.path());
    QVERIFY(t.w.RS232_COM->IsOpen());
    QCOMPARE(t.w.RS232_COM->devicePath(), other.path());
    QCOMPARE(linesFrom(t.protocol(), before), (QByteArrayList{"Port closed", "Port open"}));
    QCOMPARE(t.w.COMOPEN_CMD->text(), QStringLiteral("Close COM"));
    t.w.ASCII_SEND_LBE->setText(QStringLiteral("hi"));
    t.w.SEND_CMDClick();
    QCOMPARE(other.read(2), QByteArray("hi"));

    // Another COM's choice leaves the open port alone.
    t.w.chooseDevice(2, QStringLiteral("loop://"));
    QVERIFY(t.w.RS232_COM->IsOpen());
    QCOMPARE(t.w.RS232_COM->PortNum(), 1);
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_Devices::choosingADeviceThatCannotBeHadSaysWhy()
{
    TwoPorts t;
    t.w.chooseDevice(2, missingDevice(2));
    QVERIFY(!t.w.COM2_RAD->isEnabled());
    QCOMPARE(t.errors.messages.size(), 1);
    QVERIFY2(t.errors.messages.first().contains(missingDevice(2)), qPrintable(t.errors.messages.first()));

    // The open port that cannot be had on its new device ends closed, and
    // its button says so.
    t.errors.messages.clear();
    t.w.COMOPEN_CMDClick();
    QVERIFY(t.w.RS232_COM->IsOpen());
    QVERIFY_THROWS_EXCEPTION(std::exception, t.w.chooseDevice(1, missingDevice(1)));
    QVERIFY(!t.w.RS232_COM->IsOpen());
    QCOMPARE(t.w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    QVERIFY(!t.w.COM1_RAD->isEnabled());
}

void tst_Devices::otherChecksWhatIsTyped()
{
    TwoPorts t;
    QVERIFY(activate(t.w));
    t.w.chooseOtherDevice(3);
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = t.w.findChild<QDialog *>(QStringLiteral("OTHER_DEVICE_DLG"))) &&
                dialog->isVisible());
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("OTHER_DEVICE_EDIT"));
    auto *problem = dialog->findChild<QLabel *>(QStringLiteral("OTHER_DEVICE_PROBLEM"));
    QVERIFY(edit && problem);
    // It starts on the device the COM has.
    QCOMPARE(edit->text(), missingDevice(3));
    QTRY_VERIFY(edit->hasFocus());

    // What --port refuses, the field refuses, with the same words.
    const QString refused = QStringLiteral("rfc2217://127.0.0.1");
    QString portSays;
    {
        const CommandLine parsed = parseCommandLine({"tarvoli", "--port", "3=" + refused});
        QCOMPARE(parsed.action, CommandLine::Action::Fail);
        portSays = parsed.error;
    }
    edit->selectAll();
    QTest::keyClicks(edit, refused);
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dialog->isVisible());
    QVERIFY(!problem->text().isEmpty());
    QVERIFY2(portSays.contains(problem->text()), qPrintable(problem->text() + " / " + portSays));
    QCOMPARE(t.w.RS232_COM->devices().path(3), missingDevice(3));

    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("loop://"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(!t.w.findChild<QDialog *>(QStringLiteral("OTHER_DEVICE_DLG")));
    QCOMPARE(t.w.RS232_COM->devices().path(3), QStringLiteral("loop://"));
    QVERIFY(t.w.COM3_RAD->isEnabled());
    QVERIFY(t.errors.messages.isEmpty());
}

void tst_Devices::choiceIsRememberedAndPortOverridesIt()
{
    Pty first;
    Pty second;
    {
        ErrorRecorder errors;
        TTARVOLI_FRM w(mapPorts({}));
        w.chooseDevice(2, first.path());
        w.chooseDevice(3, QStringLiteral("loop://"));
        QVERIFY(errors.messages.isEmpty());
    }
    // The next start, as the program makes its ports: remembered unless the
    // command line says otherwise, for this run only. The default paths are
    // only compared as text: no window or port is made with these maps.
    CommandLine parsed = parseCommandLine({"tarvoli", "--port", "3=" + second.path()});
    QCOMPARE(parsed.action, CommandLine::Action::Run);
    DeviceMap devices = parsed.devices;
    devicememory::recall(devices);
    QCOMPARE(devices.path(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(devices.path(2), first.path());
    QCOMPARE(devices.path(3), second.path());
    QCOMPARE(remembered(3), QStringLiteral("loop://"));

    // A remembered value of no valid form is passed over.
    QSettings(QStringLiteral("Tarvoli"), QStringLiteral("Tarvoli"))
        .setValue(QStringLiteral("Ports/COM4"), QStringLiteral("socket://no-port-here"));
    DeviceMap fresh;
    devicememory::recall(fresh);
    QCOMPARE(fresh.path(4), QStringLiteral("/dev/ttyS3"));
    QCOMPARE(fresh.path(3), QStringLiteral("loop://"));
}

void tst_Devices::networkPortsUsedAreOffered()
{
    TwoPorts t;
    QVERIFY(activate(t.w));
    t.w.chooseDevice(4, QStringLiteral("socket://127.0.0.1:7001"));
    devicememory::rememberNetworkPort(QStringLiteral("rfc2217://[::1]:7002"));
    t.w.RS232_SETTINGS_FRAMenu(t.w.mapToGlobal(QPoint(10, 10)), 2);
    QTRY_VERIFY(openPopup());
    const QStringList texts = actionTexts(openPopup());
    const qsizetype loop = texts.indexOf(QStringLiteral("Loop-back plug (loop://)"));
    QVERIFY(loop >= 0);
    QCOMPARE(texts.mid(loop + 1, 2), (QStringList{"RFC 2217 network port (rfc2217://[::1]:7002)",
                                                  "raw TCP network port (socket://127.0.0.1:7001)"}));
}

void tst_Devices::deviceThatAppearsEnablesItsPort()
{
    DeviceFolder folder;
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({QString(), QString(), folder.path("ttyHOT")}));
    QVERIFY(!w.COM3_RAD->isEnabled());
    // A COM that cannot be had says why after its device, until it can.
    const QString missing = QStringLiteral("not present\n%1\nCannot open %1: No such file or directory")
                                .arg(folder.path("ttyHOT"));
    QCOMPARE(w.COM3_RAD->toolTip(), missing);
    QCOMPARE(w.COM3_RAD->accessibleDescription(), missing);
    const qsizetype before = paneLines(w.PROTOKOLL).size();

    Pty pty;
    QVERIFY(folder.link("ttyHOT", pty.path()));
    QTRY_VERIFY(w.COM3_RAD->isEnabled());
    const QByteArray name = folder.path("ttyHOT").toLocal8Bit();
    QCOMPARE(linesFrom(paneLines(w.PROTOKOLL), before), QByteArrayList{"COM 3: " + name + " appeared"});
    QCOMPARE(w.COM3_RAD->toolTip(),
             QStringLiteral("pseudo-terminal\n%1 → %2").arg(folder.path("ttyHOT"), pty.path()));
    QCOMPARE(w.COM3_RAD->accessibleDescription(), w.COM3_RAD->toolTip());
    // No port was selected: now this one is.
    QVERIFY(w.COM3_RAD->isChecked());
    QCOMPARE(w.RS232_COM->PortNum(), 3);

    QVERIFY(folder.unlink("ttyHOT"));
    QTRY_VERIFY(!w.COM3_RAD->isEnabled());
    QCOMPARE(linesFrom(paneLines(w.PROTOKOLL), before),
             (QByteArrayList{"COM 3: " + name + " appeared", "COM 3: " + name + " gone"}));
    QCOMPARE(w.COM3_RAD->toolTip(), missing);
    QVERIFY(errors.messages.isEmpty());
}

void tst_Devices::heldDeviceStaysDisabled()
{
    DeviceFolder folder;
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({QString(), folder.path("ttyHELD"), folder.path("ttyFREE")}));
    Pty held;
    Holder other(held.path());
    Pty free;
    QVERIFY(folder.link("ttyHELD", held.path()));
    QVERIFY(folder.link("ttyFREE", free.path()));
    // The free one is a witness that both were looked at.
    QTRY_VERIFY(w.COM3_RAD->isEnabled());
    QVERIFY(!w.COM2_RAD->isEnabled());
    QVERIFY(
        paneLines(w.PROTOKOLL)
            .contains("COM 2: " + folder.path("ttyHELD").toLocal8Bit() + " appeared but cannot be opened"));
    QVERIFY2(w.COM2_RAD->toolTip().endsWith(QStringLiteral(" holds a lock on it. Close that program to free the port.")),
             qPrintable(w.COM2_RAD->toolTip()));
    QVERIFY(errors.messages.isEmpty());
}

void tst_Devices::vanishedDeviceReopensWithOneClick()
{
    DeviceFolder folder;
    ErrorRecorder errors;
    BeepCounter beeps;
    auto pty = std::make_unique<Pty>();
    QVERIFY(folder.link("ttyUSBX", pty->path()));
    TTARVOLI_FRM w(mapPorts({folder.path("ttyUSBX")}));
    QVERIFY(w.COM1_RAD->isChecked());
    w.COMOPEN_CMDClick();
    QVERIFY(w.RS232_COM->IsOpen());

    // Pulled: the port closes by itself, and the COM goes once its link does.
    pty->closeMaster();
    QVERIFY(folder.unlink("ttyUSBX"));
    pty.reset();
    QTRY_VERIFY(!w.RS232_COM->IsOpen());
    QTRY_VERIFY(!w.COM1_RAD->isEnabled());
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));

    // Plugged in again, on another pseudo-terminal: one click opens it.
    Pty again;
    QVERIFY(folder.link("ttyUSBX", again.path()));
    QTRY_VERIFY(w.COM1_RAD->isEnabled());
    QVERIFY(w.COM1_RAD->isChecked());
    const qsizetype before = paneLines(w.PROTOKOLL).size();
    w.COMOPEN_CMD->click();
    QVERIFY(w.RS232_COM->IsOpen());
    QCOMPARE(linesFrom(paneLines(w.PROTOKOLL), before), QByteArrayList{"Port open"});
    w.ASCII_SEND_LBE->setText(QStringLiteral("again"));
    w.SEND_CMDClick();
    QCOMPARE(again.read(5), QByteArray("again"));
    QCOMPARE(beeps.count, 0);
    QVERIFY(errors.messages.isEmpty());
}

namespace {

// Port n's device menu, open.
QMenu *deviceMenu(TTARVOLI_FRM &w, int port)
{
    w.RS232_SETTINGS_FRAMenu(w.mapToGlobal(QPoint(10, 10)), port);
    return QTest::qWaitFor([] { return openPopup() != nullptr; }) ? openPopup() : nullptr;
}

QAction *reopenChoice(const QMenu *menu)
{
    return menu->findChild<QAction *>(QStringLiteral("REOPEN_DEVICE_ACT"));
}

} // namespace

void tst_Devices::virtualPortsAreOffered()
{
    // socat's two ends, one given on the command line; a terminal window's
    // pty with its shell; the ptmx node.
    SocatPair pair;
    QVERIFY2(pair.start(), pair.said().constData());
    Pty terminal;
    PlainHolder shell(terminal.path());
    ErrorRecorder errors;
    TTARVOLI_FRM w(mapPorts({pair.a()}));
    QMenu *menu = deviceMenu(w, 2);
    QVERIFY(menu);
    const QStringList texts = actionTexts(menu);
    // Named by their links in the folder of the given path, with socat at
    // the far end.
    for (const QString &end : {pair.a(), pair.b()}) {
        const QString text =
            QStringLiteral("Virtual port, socat (%1 → %2)").arg(end, QFileInfo(end).canonicalFilePath());
        QVERIFY2(texts.contains(text), qPrintable(texts.join(QLatin1Char('\n'))));
    }
    for (const QString &text : texts) {
        QVERIFY2(!text.contains(terminal.path() + QLatin1Char(')')) && !text.contains(QLatin1String("ptmx")),
                 qPrintable(text));
    }
    actionFor(menu, pair.b())->trigger();
    QCOMPARE(w.RS232_COM->devices().path(2), pair.b());
    QVERIFY(w.COM2_RAD->isEnabled());
    QCOMPARE(remembered(2), pair.b());
    QVERIFY(errors.messages.isEmpty());
}

void tst_Devices::adapterThatComesBackIsReopened()
{
    DeviceFolder folder;
    ErrorRecorder errors;
    BeepCounter beeps;
    auto pty = std::make_unique<Pty>();
    QVERIFY(folder.link("ttyUSBX", pty->path()));
    TTARVOLI_FRM w(mapPorts({folder.path("ttyUSBX")}));
    const QByteArray name = folder.path("ttyUSBX").toLocal8Bit();
    // Off for a pseudo-terminal until chosen, then remembered.
    QMenu *menu = deviceMenu(w, 1);
    QVERIFY(menu && reopenChoice(menu));
    QVERIFY(reopenChoice(menu)->isCheckable());
    QVERIFY(!reopenChoice(menu)->isChecked());
    reopenChoice(menu)->trigger();
    closePopups();
    QCOMPARE(devicememory::reopenChoice(1), std::optional<bool>(true));
    menu = deviceMenu(w, 1);
    QVERIFY(reopenChoice(menu)->isChecked());
    closePopups();

    w.RS232_COM->setUserBaudrate(19200);
    w.COMOPEN_CMD->click();
    QVERIFY(w.RS232_COM->IsOpen());
    // A pseudo-terminal has no DTR to drive: the box alone shows it.
    w.DTR_CBOX->setChecked(true);
    auto pull = [&] {
        pty->closeMaster();
        QVERIFY(folder.unlink("ttyUSBX"));
        pty.reset();
        QTRY_VERIFY(!w.RS232_COM->IsOpen());
        QTRY_VERIFY(!w.COM1_RAD->isEnabled());
    };

    // Pulled and plugged in again: open as after a click on "Open COM", with
    // the same line settings.
    pull();
    qsizetype before = paneLines(w.PROTOKOLL).size();
    pty = std::make_unique<Pty>();
    QVERIFY(folder.link("ttyUSBX", pty->path()));
    QTRY_VERIFY(w.RS232_COM->IsOpen());
    QCOMPARE(linesFrom(paneLines(w.PROTOKOLL), before), (QByteArrayList{"COM 1: " + name + " appeared", "Port open"}));
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Close COM"));
    QVERIFY(!w.DTR_CBOX->isChecked());
    QVERIFY(!w.RTS_CBOX->isChecked());
    QCOMPARE(ttyView(pty->master()).rate, 19200u);
    w.ASCII_SEND_LBE->setText(QStringLiteral("back"));
    w.SEND_CMDClick();
    QCOMPARE(pty->read(4), QByteArray("back"));

    // Back, but another program has it: one try, refused with the reason,
    // and none when that program lets go.
    pull();
    before = paneLines(w.PROTOKOLL).size();
    pty = std::make_unique<Pty>();
    std::optional<Holder> other;
    other.emplace(pty->path());
    QVERIFY(folder.link("ttyUSBX", pty->path()));
    QTRY_COMPARE(paneLines(w.PROTOKOLL).size(), before + 3);
    const QByteArrayList refused = linesFrom(paneLines(w.PROTOKOLL), before);
    QCOMPARE(refused.mid(0, 2), (QByteArrayList{"COM 1: " + name + " appeared but cannot be opened", "COM-Error"}));
    QVERIFY2(refused.at(2).contains("holds a lock on it"), refused.at(2).constData());
    QVERIFY(!w.RS232_COM->IsOpen());
    QCOMPARE(w.COMOPEN_CMD->text(), QStringLiteral("Open COM"));
    other.reset();

    // A port the user closed stays closed when its device comes back.
    w.COMOPEN_CMD->click();
    QVERIFY(w.RS232_COM->IsOpen());
    w.COMOPEN_CMD->click();
    QVERIFY(!w.RS232_COM->IsOpen());
    pty->closeMaster();
    QVERIFY(folder.unlink("ttyUSBX"));
    pty.reset();
    QTRY_COMPARE(paneLines(w.PROTOKOLL).last(), "COM 1: " + name + " gone");
    pty = std::make_unique<Pty>();
    QVERIFY(folder.link("ttyUSBX", pty->path()));
    QTRY_VERIFY(w.COM1_RAD->isEnabled());
    QVERIFY(!w.RS232_COM->IsOpen());
    QCOMPARE(beeps.count, 0);
    QVERIFY2(errors.messages.isEmpty(), qPrintable(errors.messages.join(QLatin1Char('\n'))));
}

void tst_Devices::reopenIsOnByDefaultForUsbAdapters()
{
    FakeMachine machine;
    const PortHolders::Roots system = PortHolders::defaultRoots();
    PortHolders::Roots roots = system;
    roots.sys = machine.sys;
    roots.dev = machine.dev;
    PortHolders::setDefaultRoots(roots);
    const auto restore = qScopeGuard([&] { PortHolders::setDefaultRoots(system); });
    Pty pty;
    TTARVOLI_FRM w(mapPorts({machine.dev + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0"),
                             machine.dev + QStringLiteral("/ttyACM0"), machine.dev + QStringLiteral("/ttyAMA0"),
                             pty.path()}));
    const bool expected[] = {true, true, false, false};
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        QMenu *menu = deviceMenu(w, port);
        QVERIFY(menu && reopenChoice(menu));
        QCOMPARE(reopenChoice(menu)->isChecked(), expected[port - 1]);
        closePopups();
    }
    // A choice made counts over the default.
    devicememory::rememberReopen(1, false);
    QMenu *menu = deviceMenu(w, 1);
    QVERIFY(!reopenChoice(menu)->isChecked());
}

QTEST_MAIN(tst_Devices)
#include "tst_devices.moc"
