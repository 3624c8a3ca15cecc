#include "ui/level_bar.h"

#include "ui/accessible_factory.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyleOptionFrame>

namespace {

// Reads to assistive technology like a progress bar with its value.
class LevelBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit LevelBarAccessible(LevelBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::number(bar()->value());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    LevelBar *bar() const { return static_cast<LevelBar *>(widget()); }
};

} // namespace

LevelBar::LevelBar(QWidget *parent) : QWidget(parent)
{
    installAccessibleFactory<LevelBar, LevelBarAccessible>();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LevelBar::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    m_value = std::clamp(m_value, m_minimum, m_maximum);
    update();
}

void LevelBar::setValue(int value)
{
    if (value == m_value || value < m_minimum || value > m_maximum)
        return;
    m_value = value;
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
    const int filled = span > 0 ? int(qint64(inside.width()) * (m_value - m_minimum) / span) : 0;
    painter.fillRect(QRect(inside.left(), inside.top(), filled, inside.height()),
                     palette().brush(QPalette::Highlight));
    // The outline as four fills: a stroked rectangle costs several times as much.
    const QBrush outline = palette().brush(QPalette::Mid);
    painter.fillRect(QRect(area.left(), area.top(), area.width(), 1), outline);
    painter.fillRect(QRect(area.left(), area.bottom(), area.width(), 1), outline);
    painter.fillRect(QRect(area.left(), area.top(), 1, area.height()), outline);
    painter.fillRect(QRect(area.right(), area.top(), 1, area.height()), outline);
}
