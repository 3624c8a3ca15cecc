// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/control_accessible.h"

#include "ui/accessible_factory.h"
#include "ui/assisted_edit.h"
#include "ui/value_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

namespace {

// Marks a drop-down whose accessible name is its own.
constexpr char kOwnName[] = "tarvoliOwnAccessibleName";

class SliderAccessible : public ValueAccessible<QSlider>
{
public:
    explicit SliderAccessible(QSlider *slider) : ValueAccessible(slider, QAccessible::Slider) {}

    // A value set from outside is a move of the user's, as with the keys.
    void setCurrentValue(const QVariant &value) override
    {
        if (!canAct(control()))
            return;
        const AssistedEdit edit(control());
        control()->setValue(value.toInt());
    }

    QVariant minimumStepSize() const override { return control()->singleStep(); }
};

// A drop-down list as Qt presents it on Linux, unless it has a name of its
// own. Then its value, the current item, is its text, which a screen reader
// reads after the name, as for a drop-down with a text field.
class DropDownAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit DropDownAccessible(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface && ownName())
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        // A screen reader finds the label of any other drop-down through
        // the label's buddy and reads the current item as the name.
        if (t == QAccessible::Value || (t == QAccessible::Name && !ownName()))
            return value();
        return QAccessibleWidget::text(t);
    }

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return value().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(value().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // The list of items, and the text field of one that takes typing.
    int childCount() const override { return combo()->isEditable() ? 2 : 1; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->isEditable())
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == combo()->view())
            return 0;
        if (combo()->isEditable() && child->object() == combo()->lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!combo()->isEditable())
            return nullptr;
        const QPoint local = combo()->lineEdit()->mapFromGlobal(QPoint(x, y));
        return combo()->lineEdit()->rect().contains(local) ? child(1) : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (canAct(combo()))
            names = QStringList{showMenuAction(), pressAction()} + names;
        return names;
    }

    void doAction(const QString &name) override
    {
        if (name != showMenuAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!canAct(combo()))
            return;
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }
    bool ownName() const { return combo()->property(kOwnName).toBool(); }
    QString value() const
    {
        return combo()->isEditable() ? combo()->lineEdit()->text() : combo()->currentText();
    }
};

} // namespace

void installControlAccessibility()
{
    installAccessibleFactory<QSlider, SliderAccessible>();
    installAccessibleFactory<QComboBox, DropDownAccessible>();
}

void nameDropDown(QComboBox *combo, const QString &name)
{
    combo->setProperty(kOwnName, true);
    combo->setAccessibleName(name);
    // Its value is its text, so a new item is announced as new text.
    QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                     [combo, shown = combo->currentText()](const QString &text) mutable {
                         if (QAccessible::isActive()) {
                             QAccessibleTextUpdateEvent event(combo, 0, shown, text);
                             QAccessible::updateAccessibility(&event);
                         }
                         shown = text;
                     });
}
