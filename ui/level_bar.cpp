// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/level_bar.h"

#include "ui/accessible_factory.h"
#include "ui/value_accessible.h"

#include <QAccessible>
#include <QPainter>
#include <QStyleOptionFrame>

namespace {

// Reads to assistive technology like a progress bar with its value.
class LevelBarAccessible : public ValueAccessible<LevelBar>
{
public:
    // The bar reports the ProgressBar role, so screen readers announce it as a progress bar with
    // its value.
    explicit LevelBarAccessible(LevelBar *bar) : ValueAccessible(bar, QAccessible::ProgressBar) {}

    // Empty on purpose: the value is read-only to assistive tools, so a request to set it does
    // nothing.
    void setCurrentValue(const QVariant &) override {}
    QVariant minimumStepSize() const override { return 1; }
};

} // namespace

// The factory makes Qt hand out LevelBarAccessible for this widget. WA_OpaquePaintEvent tells Qt
// that paintEvent covers every pixel, so Qt skips clearing the background first.
LevelBar::LevelBar(QWidget *parent) : QWidget(parent)
{
    installAccessibleFactory<LevelBar, LevelBarAccessible>();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// An inverted range collapses to a single value: setRange(10, 5) gives 10..10 and clamps the value
// to 10. Unlike setValue, this emits no valueChanged even when the clamp moves the value.
void LevelBar::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    m_value = std::clamp(m_value, m_minimum, m_maximum);
    update();
}

void LevelBar::setValue(int value)
{
    // An out-of-range value is dropped rather than clamped. An unchanged value skips the repaint,
    // the accessibility event and the signal.
    if (value == m_value || value < m_minimum || value > m_maximum)
        return;
    m_value = value;
    // update() only schedules a paint from the event loop, which is what keeps per-byte calls from
    // drawing synchronously.
    update();
    QAccessibleValueChangeEvent event(this, value);
    QAccessible::updateAccessibility(&event);
    emit valueChanged(value);
}

void LevelBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, palette().brush(QPalette::Base));
    const QRect inside = area.adjusted(1, 1, -1, -1);
    const int span = m_maximum - m_minimum;
    // The product is taken in qint64 so that a wide bar times a large range cannot overflow int.
    // Worked: a 100-pixel bar (98 inside) with range 0..255 and value 128 fills 98 * 128 / 255 =
    // 49 pixels.
    const int filled = span > 0 ? int(qint64(inside.width()) * (m_value - m_minimum) / span) : 0;
    painter.fillRect(QRect(inside.left(), inside.top(), filled, inside.height()),
                     palette().brush(QPalette::Highlight));
    // The outline as four fills: a stroked rectangle costs several times as much.
    const QBrush outline = palette().brush(QPalette::Mid);
    // bottom() and right() are the last pixel row and column, so these four one-pixel fills frame
    // the widget's edge exactly.
    painter.fillRect(QRect(area.left(), area.top(), area.width(), 1), outline);
    painter.fillRect(QRect(area.left(), area.bottom(), area.width(), 1), outline);
    painter.fillRect(QRect(area.left(), area.top(), 1, area.height()), outline);
    painter.fillRect(QRect(area.right(), area.top(), 1, area.height()), outline);
}
