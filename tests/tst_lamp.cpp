// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "active_window.h"
#include "ui/lamp.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// The colours the tests expect: an input lamp is maroon when off and red when on, an output lamp
// green when off and lime when on.
const QColor kLime(0, 255, 0);
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kMaroon(128, 0, 0);

// Builds a clickable output lamp sized 17 by 17, so that the pixel tests below can rely on its
// middle and edges; with a parent the parent owns it, otherwise the caller does, as the unique_ptr
// holders do.
Lamp *outputLamp(QWidget *parent = nullptr)
{
    auto *lamp = new Lamp(kOutputLampColors, parent);
    lamp->setClickable(true);
    lamp->resize(17, 17);
    return lamp;
}

// The middle pixel of a 17 by 17 lamp: (17 - 1) / 2 = 8 on each axis.
QPoint centre()
{
    return {8, 8};
}
} // namespace

class tst_Lamp : public QObject
{
    Q_OBJECT
private slots:
    void startsOffAndReportsColour();
    void setOnSignalsOnlyOnChange();
    void clickEmitsReleasedOnce();
    void releaseOutsideDoesNotEmit();
    void keysWithFocus_data();
    void keysWithFocus();
    void inputLampIsInert();
    void paintsFillInsideCircle();
    void focusIsDrawn();
    void accessibleState();
    void rowReadsAndShowsTheByte();
    void rowTellsWhichBitWasReleased();
};

// An input lamp starts off, and its colour follows setOn in both directions.
void tst_Lamp::startsOffAndReportsColour()
{
    Lamp lamp(kInputLampColors);
    QCOMPARE(lamp.color(), kMaroon);
    QVERIFY(!lamp.isOn());
    lamp.setOn(true);
    QCOMPARE(lamp.color(), kRed);
    QVERIFY(lamp.isOn());
    lamp.setOn(false);
    QCOMPARE(lamp.color(), kMaroon);
}

// stateChanged fires only on a real change, so setOn(false) on a lamp that is already off emits
// nothing, and a second setOn(true) adds nothing.
void tst_Lamp::setOnSignalsOnlyOnChange()
{
    Lamp lamp(kOutputLampColors);
    QSignalSpy changed(&lamp, &Lamp::stateChanged);
    lamp.setOn(false);
    QCOMPARE(changed.count(), 0);
    lamp.setOn(true);
    QCOMPARE(changed.count(), 1);
    lamp.setOn(true);
    QCOMPARE(changed.count(), 1);
}

// Each of the three buttons gives exactly one released signal on a fresh lamp, and the lamp stays
// in its off colour afterwards.
void tst_Lamp::clickEmitsReleasedOnce()
{
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        std::unique_ptr<Lamp> lamp(outputLamp());
        QSignalSpy released(lamp.get(), &Lamp::released);
        QTest::mouseClick(lamp.get(), button, {}, centre());
        QCOMPARE(released.count(), 1);
        // The lamp leaves the decision to whoever listens.
        QCOMPARE(lamp->color(), kGreen);
    }
}

// Both releases land outside the 17 by 17 lamp, one far off and one a single pixel left of its
// edge, so neither press completes a click.
void tst_Lamp::releaseOutsideDoesNotEmit()
{
    std::unique_ptr<Lamp> lamp(outputLamp());
    QSignalSpy released(lamp.get(), &Lamp::released);
    QTest::mousePress(lamp.get(), Qt::LeftButton, {}, centre());
    QTest::mouseRelease(lamp.get(), Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mousePress(lamp.get(), Qt::LeftButton, {}, centre());
    QTest::mouseRelease(lamp.get(), Qt::LeftButton, {}, QPoint(-1, 8));
    QCOMPARE(released.count(), 0);
}

// Space, Return and Enter each count as one activation; a letter key counts as none.
void tst_Lamp::keysWithFocus_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("emitted");
    QTest::newRow("space") << int(Qt::Key_Space) << 1;
    QTest::newRow("return") << int(Qt::Key_Return) << 1;
    QTest::newRow("enter") << int(Qt::Key_Enter) << 1;
    QTest::newRow("letter") << int(Qt::Key_A) << 0;
}

// With two lamps in one window, the key is sent to whatever has focus, so the counts show that it
// reaches only the focused lamp. TabFocus means a click never focuses a lamp, hence the explicit
// setFocus.
void tst_Lamp::keysWithFocus()
{
    QFETCH(int, key);
    QFETCH(int, emitted);

    QWidget window;
    Lamp *first = outputLamp(&window);
    Lamp *second = outputLamp(&window);
    second->move(20, 0);
    window.resize(60, 30);
    QVERIFY(activate(window));
    QCOMPARE(second->focusPolicy(), Qt::TabFocus);
    second->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), second);

    QSignalSpy firstReleased(first, &Lamp::released);
    QSignalSpy secondReleased(second, &Lamp::released);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(secondReleased.count(), emitted);
    QCOMPARE(firstReleased.count(), 0);

    // Holding the key down does not repeat the toggle.
    QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(second, &repeat);
    QCOMPARE(secondReleased.count(), emitted);
}

// An input lamp takes no focus, and neither mouse nor keys make it emit or change colour.
void tst_Lamp::inputLampIsInert()
{
    Lamp lamp(kInputLampColors);
    lamp.resize(17, 17);
    QCOMPARE(lamp.focusPolicy(), Qt::NoFocus);
    QSignalSpy released(&lamp, &Lamp::released);
    QTest::mouseClick(&lamp, Qt::LeftButton, {}, centre());
    QTest::keyClick(&lamp, Qt::Key_Space);
    QTest::keyClick(&lamp, Qt::Key_Return);
    QCOMPARE(released.count(), 0);
    QCOMPARE(lamp.color(), kMaroon);
}

// The corner pixels lie outside the round fill, so they must differ from the off colour that fills
// the centre.
void tst_Lamp::paintsFillInsideCircle()
{
    std::unique_ptr<Lamp> lamp(outputLamp());
    QImage image = lamp->grab().toImage();
    QCOMPARE(image.size(), QSize(17, 17));
    QCOMPARE(image.pixelColor(centre()).rgb(), kGreen.rgb());
    QVERIFY(image.pixelColor(0, 0).rgb() != kGreen.rgb());
    QVERIFY(image.pixelColor(16, 16).rgb() != kGreen.rgb());

    lamp->setOn(true);
    image = lamp->grab().toImage();
    QCOMPARE(image.pixelColor(centre()).rgb(), kLime.rgb());
    // The outline sits on the edge, midway along each side.
    QCOMPARE(image.pixelColor(8, 1).rgb(), QColor(Qt::black).rgb());
}

void tst_Lamp::focusIsDrawn()
{
    QWidget window;
    Lamp *lamp = outputLamp(&window);
    Lamp *other = outputLamp(&window);
    other->move(20, 0);
    QVERIFY(activate(window));
    // Activation hands the focus to the first lamp; move it away to compare.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    const QImage unfocused = lamp->grab().toImage();
    lamp->setFocus();
    QTRY_VERIFY(lamp->hasFocus());
    const QImage focused = lamp->grab().toImage();
    // Comparing the whole images shows that some pixel changed with focus.
    QVERIFY(focused != unfocused);
    // The fill itself is not what changed.
    QCOMPARE(focused.pixelColor(centre()), unfocused.pixelColor(centre()));
}

void tst_Lamp::accessibleState()
{
    std::unique_ptr<Lamp> lamp(outputLamp());
    lamp->setAccessibleName(QStringLiteral("Output bit 0"));
    QCOMPARE(lamp->accessibleDescription(), QStringLiteral("off"));

    // The same interface object is queried again after setOn, so its Value text and checked state
    // have to follow the lamp's current state.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(lamp.get());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::CheckBox);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Output bit 0"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("off"));
    QVERIFY(iface->state().checkable);
    QVERIFY(!iface->state().checked);

    lamp->setOn(true);
    QCOMPARE(lamp->accessibleDescription(), QStringLiteral("on"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("on"));
    QVERIFY(iface->state().checked);
    QCOMPARE(lamp->accessibleName(), QStringLiteral("Output bit 0"));

    // Toggling through assistive technology goes the same way as a click,
    // and only on a lamp that is shown, as a click could not reach any other.
    QSignalSpy released(lamp.get(), &Lamp::released);
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    // Before show() the toggle action is neither listed nor effective.
    QVERIFY(!actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(released.count(), 0);
    lamp->show();
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(released.count(), 1);
    QVERIFY(!iface->state().readOnly);

    // An input lamp is a read-only check box, which cannot be toggled.
    Lamp input(kInputLampColors);
    input.show();
    QAccessibleInterface *inputIface = QAccessible::queryAccessibleInterface(&input);
    QVERIFY(inputIface);
    QCOMPARE(inputIface->role(), QAccessible::CheckBox);
    QVERIFY(inputIface->state().readOnly);
    QVERIFY(
        !inputIface->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
}

// Bits are added from 7 down to 0; lamp(bit) then finds each lamp by the bit it was added with,
// whatever the order of adding.
void tst_Lamp::rowReadsAndShowsTheByte()
{
    QWidget window;
    LampRow row;
    for (int bit = 7; bit >= 0; --bit)
        row.addLamp(outputLamp(&window), bit);
    // LampRow is used as a QButtonGroup here, and with exclusive off several lamps may be on at
    // once.
    QVERIFY(!row.exclusive());
    QCOMPARE(row.value(), 0);

    // Only the low eight bits are kept: 0x1A5 becomes 0xA5, binary 10100101, so lamps 0, 2, 5 and
    // 7 light.
    row.setValue(0x1A5);
    QCOMPARE(row.value(), 0xA5);
    for (int bit = 0; bit < 8; ++bit)
        QCOMPARE(row.lamp(bit)->isOn(), bool(0xA5 & (1 << bit)));
    // Several lamps are on at once, and each goes its own way.
    row.lamp(7)->setOn(false);
    row.lamp(1)->setOn(true);
    // 0xA5 without bit 7 (0x80) and with bit 1 (0x02) gives 0x27.
    QCOMPARE(row.value(), 0x27);
    // -1 has every bit set, so all eight lamps light and the value reads 0xFF.
    row.setValue(-1);
    QCOMPARE(row.value(), 0xFF);
}

void tst_Lamp::rowTellsWhichBitWasReleased()
{
    QWidget window;
    LampRow row;
    // Bit 7 sits at x 0 and bit 0 at x 140, so the 170-pixel window holds all eight lamps.
    for (int bit = 0; bit < 8; ++bit) {
        Lamp *lamp = outputLamp(&window);
        lamp->move(20 * (7 - bit), 0);
        row.addLamp(lamp, bit);
    }
    window.resize(170, 20);
    QVERIFY(activate(window));
    QSignalSpy released(&row, &QButtonGroup::idReleased);
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        released.clear();
        QTest::mouseClick(row.lamp(5), button, {}, centre());
        QCOMPARE(released.count(), 1);
        // The id carried by idReleased is the bit given to addLamp, 5 here, whichever button
        // clicked.
        QCOMPARE(released.at(0).at(0).toInt(), 5);
        // Neither the lamp nor the row decides what a click shows.
        QCOMPARE(row.value(), 0);
    }
    // A row of input lamps tells of nothing.
    Lamp input(kInputLampColors);
    input.resize(17, 17);
    // A row holding a single input lamp: neither the click nor Space below may produce an
    // idReleased.
    LampRow inputs;
    inputs.addLamp(&input, 0);
    QSignalSpy inputReleased(&inputs, &QButtonGroup::idReleased);
    QTest::mouseClick(&input, Qt::LeftButton, {}, centre());
    QTest::keyClick(&input, Qt::Key_Space);
    QCOMPARE(inputReleased.count(), 0);
}

// QTEST_MAIN builds the application object and runs every private slot of tst_Lamp in turn.
QTEST_MAIN(tst_Lamp)
#include "tst_lamp.moc"
