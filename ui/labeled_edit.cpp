#include "ui/labeled_edit.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionFrame>

#include <vector>

namespace {

constexpr int kLabelGap = 3;
constexpr int kLabelHeight = 13;

// Draws an edit's panel from a picture kept per size, state and palette. The
// application style draws it as antialiased rounded outlines, which costs far
// more than the text: a field that shows every received byte is redrawn
// thousands of times a second. Everything else is the application style's.
class PanelCacheStyle : public QProxyStyle
{
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        if (element != PE_PanelLineEdit || !frame || option->rect.isEmpty()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const Look look{baseStyle(),
                        option->rect.size(),
                        option->state,
                        option->palette.cacheKey(),
                        option->palette.currentColorGroup(),
                        option->direction,
                        frame->lineWidth,
                        painter->device()->devicePixelRatioF()};
        painter->drawPixmap(option->rect.topLeft(), panel(look, *frame, widget));
    }

private:
    // Everything the drawn panel depends on.
    struct Look
    {
        const QStyle *style;
        QSize size;
        State state;
        qint64 palette;
        QPalette::ColorGroup group;
        Qt::LayoutDirection direction;
        int lineWidth;
        qreal ratio;

        bool operator==(const Look &o) const
        {
            return style == o.style && size == o.size && state == o.state && palette == o.palette &&
                   group == o.group && direction == o.direction && lineWidth == o.lineWidth &&
                   ratio == o.ratio;
        }
    };
    // A window has a handful of edit sizes in two or three states.
    static constexpr std::size_t kKept = 16;

    const QPixmap &panel(const Look &look, const QStyleOptionFrame &frame, const QWidget *widget) const
    {
        for (const auto &[kept, pixmap] : m_panels) {
            if (kept == look)
                return pixmap;
        }
        QPixmap pixmap((QSizeF(look.size) * look.ratio).toSize());
        pixmap.setDevicePixelRatio(look.ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        QStyleOptionFrame moved(frame);
        moved.rect.moveTo(0, 0);
        QProxyStyle::drawPrimitive(PE_PanelLineEdit, &moved, &painter, widget);
        painter.end();
        if (m_panels.size() == kKept)
            m_panels.erase(m_panels.begin());
        m_panels.emplace_back(look, pixmap);
        return m_panels.back().second;
    }

    mutable std::vector<std::pair<Look, QPixmap>> m_panels;
};

QStyle *panelCacheStyle()
{
    // One for the application; it follows the application style as that changes.
    static QPointer<PanelCacheStyle> shared;
    if (!shared) {
        shared = new PanelCacheStyle;
        shared->setParent(qApp);
    }
    return shared;
}

} // namespace

LabeledEdit::LabeledEdit(QWidget *parent) : QLineEdit(parent), m_label(new QLabel(parent))
{
    m_label->setBuddy(this);
    // Beneath its neighbours: where the blank end of a caption reaches under
    // a control, that control's redraws then leave the caption alone.
    m_label->lower();
    setStyle(panelCacheStyle());
    // Filling its own corners makes the edit opaque, so a change of its text
    // repaints the edit alone and not the group box behind it.
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
}

QLabel *LabeledEdit::editLabel() const
{
    return m_label;
}

void LabeledEdit::setLabelText(const QString &text)
{
    m_label->setText(text);
    m_label->adjustSize();
    placeLabel();
    setAccessibleName(text.endsWith(QLatin1Char(':')) ? text.chopped(1) : text);
}

void LabeledEdit::moveEvent(QMoveEvent *event)
{
    QLineEdit::moveEvent(event);
    placeLabel();
}

void LabeledEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    placeLabel();
}

void LabeledEdit::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        placeLabel();
}

void LabeledEdit::placeLabel()
{
    // As wide as its text and no wider, so that it does not reach over a
    // neighbour: a label lying over a control is repainted with it. The edit
    // and its label share their parent's font, and the edit hears of a change
    // of it first.
    const int width = fontMetrics().horizontalAdvance(m_label->text()) + 1;
    m_label->setGeometry(x(), y() - kLabelGap - kLabelHeight, width, kLabelHeight);
}
