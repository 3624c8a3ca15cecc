// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "active_window.h"
#include "ui/labeled_edit.h"
#include "ui/level_bar.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

// The edits and the bar draw the readouts of received bytes, so they take
// short cuts in painting; these tests hold them to what the plain widgets show.
class tst_FieldWidgets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void editDrawsAsPlainEdit_data();
    void editDrawsAsPlainEdit();
    void focusedEditDrawsAsPlainEdit();
    void captionStaysBeneathNeighbour();
    void barShowsValue_data();
    void barShowsValue();
};

namespace {

// A plain edit set up as LabeledEdit sets itself up.
void likeLabeledEdit(QLineEdit *edit)
{
    // Background role Window with auto-fill makes the plain edit paint the same backdrop as
    // LabeledEdit, so the two grabs can be compared pixel for pixel.
    edit->setBackgroundRole(QPalette::Window);
    edit->setAutoFillBackground(true);
}

} // namespace

void tst_FieldWidgets::initTestCase()
{
    // A steady caret, so that two grabs of a focused edit can be compared.
    QApplication::setCursorFlashTime(0);
}

void tst_FieldWidgets::editDrawsAsPlainEdit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("base");

    // An invalid QColor leaves the default palette alone; only the "own palette" row's valid
    // yellow is set as Base on both edits.
    QTest::newRow("field") << QSize(57, 21) << true << false << "255" << QColor();
    QTest::newRow("wide") << QSize(249, 21) << true << false << "1,2,3" << QColor();
    QTest::newRow("read-only") << QSize(57, 21) << true << true << "0" << QColor();
    QTest::newRow("disabled") << QSize(57, 21) << false << false << "128" << QColor();
    QTest::newRow("own palette") << QSize(57, 21) << true << false << "7" << QColor(Qt::yellow);
}

void tst_FieldWidgets::editDrawsAsPlainEdit()
{
    QFETCH(QSize, size);
    QFETCH(bool, enabled);
    QFETCH(bool, readOnly);
    QFETCH(QString, text);
    QFETCH(QColor, base);

    QWidget parent;
    auto *labeled = new LabeledEdit(&parent);
    auto *plain = new QLineEdit(&parent);
    likeLabeledEdit(plain);
    // The cast gives the initializer list one element type, so both edits get the same settings in
    // the same order.
    for (QLineEdit *edit : {static_cast<QLineEdit *>(labeled), plain}) {
        edit->resize(size);
        edit->setEnabled(enabled);
        edit->setReadOnly(readOnly);
        edit->setText(text);
        if (base.isValid()) {
            QPalette palette = edit->palette();
            palette.setColor(QPalette::Base, base);
            edit->setPalette(palette);
        }
    }
    // Twice: the second comes from what the first kept.
    QCOMPARE(labeled->grab().toImage(), plain->grab().toImage());
    QCOMPARE(labeled->grab().toImage(), plain->grab().toImage());

    // A change of size or text after drawing is drawn afresh.
    for (QLineEdit *edit : {static_cast<QLineEdit *>(labeled), plain}) {
        // The edits grow by 10 by 2 pixels and gain a '9', so row "field" goes from "255" at 57x21
        // to "2559" at 67x23; a kept drawing of the old size or text would no longer match.
        edit->resize(size + QSize(10, 2));
        edit->setText(text + QLatin1Char('9'));
    }
    QCOMPARE(labeled->grab().toImage(), plain->grab().toImage());
}

void tst_FieldWidgets::focusedEditDrawsAsPlainEdit()
{
    QWidget window;
    auto *labeled = new LabeledEdit(&window);
    auto *plain = new QLineEdit(&window);
    likeLabeledEdit(plain);
    // The edits sit side by side in one window, which must be active before either can take
    // keyboard focus.
    labeled->setGeometry(0, 20, 57, 21);
    plain->setGeometry(70, 20, 57, 21);
    labeled->setText(QStringLiteral("42"));
    plain->setText(QStringLiteral("42"));
    QVERIFY(activate(window));

    plain->setFocus();
    QTRY_VERIFY(plain->hasFocus());
    // This image is taken while the plain edit holds focus; the last comparison checks that it
    // equals the plain edit once focus has left it.
    const QImage labeledUnfocused = labeled->grab().toImage();
    const QImage plainFocused = plain->grab().toImage();
    labeled->setFocus();
    QTRY_VERIFY(labeled->hasFocus());
    const QImage labeledFocused = labeled->grab().toImage();
    QCOMPARE(labeledFocused, plainFocused);
    // Focus must change the drawing, or the equality above would prove nothing about the focused
    // look.
    QVERIFY(labeledFocused != labeledUnfocused);
    QCOMPARE(labeledUnfocused, plain->grab().toImage());
}

void tst_FieldWidgets::captionStaysBeneathNeighbour()
{
    // As in the byte panel: the caption's blank end reaches under the bar.
    QWidget parent;
    auto *bar = new LevelBar(&parent);
    bar->setGeometry(72, 32, 185, 9);
    auto *edit = new LabeledEdit(&parent);
    edit->setGeometry(8, 48, 57, 21);
    edit->setLabelText(QStringLiteral("Binary Input:"));
    const QList<QWidget *> stack = parent.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Children earlier in the parent's list lie lower in the stacking order, so the caption is
    // painted beneath the bar.
    QVERIFY(stack.indexOf(edit->editLabel()) < stack.indexOf(bar));
    // With the edit at y 48, the caption ends at y 44, under the bar's rows 32 to 40.
    QCOMPARE(edit->editLabel()->geometry().bottom(), edit->y() - 4);
}

void tst_FieldWidgets::barShowsValue_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("filledColumns");

    // Inside the one-pixel outline, 18 columns for 0..255.
    QTest::newRow("0") << 0 << 0;
    // 128 of 255 across 18 columns is 9.03, shown as 9 filled columns.
    QTest::newRow("128") << 128 << 9;
    QTest::newRow("255") << 255 << 18;
}

void tst_FieldWidgets::barShowsValue()
{
    QFETCH(int, value);
    QFETCH(int, filledColumns);

    LevelBar bar;
    bar.resize(20, 6);
    bar.setRange(0, 255);
    // Setting 1 first makes the final call a real change of value, even for the row with 0.
    bar.setValue(1);
    bar.setValue(value);
    const QImage image = bar.grab().toImage();
    const QPalette palette = bar.palette();
    const QRgb outline = palette.color(QPalette::Mid).rgb();
    // The outline lies on rows 0 and 5 and on columns 0 and 19, all drawn in the palette's Mid
    // colour.
    for (int x = 0; x < 20; ++x) {
        QCOMPARE(image.pixel(x, 0), outline);
        QCOMPARE(image.pixel(x, 5), outline);
    }
    for (int y = 0; y < 6; ++y) {
        QCOMPARE(image.pixel(0, y), outline);
        QCOMPARE(image.pixel(19, y), outline);
    }
    for (int x = 1; x < 19; ++x) {
        // Inner column x is filled when x minus 1 is below filledColumns: for 128, columns 1 to 9
        // show Highlight and columns 10 to 18 show Base.
        const QRgb want = x - 1 < filledColumns ? palette.color(QPalette::Highlight).rgb()
                                                : palette.color(QPalette::Base).rgb();
        for (int y = 1; y < 5; ++y)
            QCOMPARE(image.pixel(x, y), want);
    }
}

QTEST_MAIN(tst_FieldWidgets)
#include "tst_field_widgets.moc"
