// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/lamp.h"

#include "ui/accessible_factory.h"
#include "ui/assisted_edit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {

QString stateText(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Tells assistive technology what a lamp is: a check box, which a screen
// reader speaks as checked or not. The user toggles an output lamp; an input
// lamp is read-only, as Qt's indicator role reaches AT-SPI as "unknown",
// whose state nobody speaks.
class LampAccessible : public QAccessibleWidget
{
public:
    explicit LampAccessible(Lamp *lamp) : QAccessibleWidget(lamp, QAccessible::CheckBox) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = lamp()->isOn();
        s.readOnly = !lamp()->isClickable();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return stateText(lamp()->isOn());
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (toggles())
            names.prepend(toggleAction());
        return names;
    }

    void doAction(const QString &name) override
    {
        // Same as a click: the window decides what the lamp shows next.
        if (name == toggleAction()) {
            if (toggles())
                lamp()->click();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    Lamp *lamp() const { return static_cast<Lamp *>(widget()); }
    // A lamp of a hidden panel does nothing, as a click could not reach it.
    bool toggles() const { return lamp()->isClickable() && canAct(lamp()); }
};

} // namespace

Lamp::Lamp(const LampColors &colors, QWidget *parent) : QAbstractButton(parent), m_colors(colors)
{
    installAccessibleFactory<Lamp, LampAccessible>();

    setFocusPolicy(Qt::NoFocus);
    setAccessibleDescription(stateText(false));
    // A lamp paints its own background, so a change repaints only the lamp
    // and not the group box behind it: received bytes redraw it thousands of
    // times a second.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool Lamp::isOn() const
{
    return m_on;
}

void Lamp::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    setAccessibleDescription(stateText(on));
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    update();
    emit stateChanged(on);
}

QColor Lamp::color() const
{
    return m_on ? m_colors.on : m_colors.off;
}

void Lamp::setClickable(bool on)
{
    m_clickable = on;
    // Tab reaches an output lamp, but a click leaves the focus where it was:
    // the output field follows a click only while it keeps the focus.
    setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
    update();
}

bool Lamp::isClickable() const
{
    return m_clickable;
}

// Not a button's: a disabled lamp lets clicks through to what is behind it,
// and a lamp has no shortcut.
bool Lamp::event(QEvent *event)
{
    return QWidget::event(event);
}

void Lamp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, face());

    if (m_clickable && hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

QPixmap Lamp::face() const
{
    // A lamp has two faces, and drawing an antialiased circle costs far more
    // than copying one: each is drawn once and kept until the size changes.
    QPixmap &cached = m_on ? m_onFace : m_offFace;
    const qreal ratio = devicePixelRatioF();
    const QColor background = palette().color(backgroundRole());
    if (!cached.isNull() && cached.deviceIndependentSize() == QSizeF(size()) &&
        cached.devicePixelRatio() == ratio && m_faceBackground == background)
        return cached;
    if (m_faceBackground != background) {
        m_onFace = QPixmap();
        m_offFace = QPixmap();
    }
    m_faceBackground = background;
    QPixmap pixmap(size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(background);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(color());
    // Inset by half the pen so the whole outline stays inside the widget.
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    painter.end();
    cached = pixmap;
    return pixmap;
}

// A press is not a button's either: it neither holds the lamp down nor is
// taken from the widgets behind; only the release counts.
void Lamp::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}

void Lamp::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside is how a user takes back a press, as on a button.
    // Any mouse button counts, not only the left one a button listens to.
    if (m_clickable && rect().contains(event->position().toPoint())) {
        event->accept();
        click();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Lamp::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (m_clickable && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // A held key would otherwise flicker the lamp at the repeat rate.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    // The arrows stay with the panel rather than walking the group.
    QWidget::keyPressEvent(event);
}

// The press has acted already.
void Lamp::keyReleaseEvent(QKeyEvent *event)
{
    QWidget::keyReleaseEvent(event);
}

LampRow::LampRow(QObject *parent) : QButtonGroup(parent)
{
    setExclusive(false);
}

void LampRow::addLamp(Lamp *lamp, int bit)
{
    addButton(lamp, bit);
}

Lamp *LampRow::lamp(int bit) const
{
    return static_cast<Lamp *>(button(bit));
}

int LampRow::value() const
{
    int value = 0;
    for (QAbstractButton *lamp : buttons()) {
        if (static_cast<const Lamp *>(lamp)->isOn())
            value |= 1 << id(lamp);
    }
    return value;
}

void LampRow::setValue(int value)
{
    for (QAbstractButton *lamp : buttons())
        static_cast<Lamp *>(lamp)->setOn(value & (1 << id(lamp)));
}
