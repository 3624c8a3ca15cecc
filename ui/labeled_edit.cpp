// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/labeled_edit.h"

#include "common/charset.h"
#include "ui/accessible_factory.h"
#include "ui/assisted_edit.h"
#include "ui/editable_text_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionFrame>

#include <algorithm>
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

// A one-line edit as assistive technology sees it. Qt's own interface sets
// the text as the program would; this one sets it as the user's edit, so that
// the window's change handlers take it as typed, and only while the edit is
// shown.
class LabeledEditAccessible : public QAccessibleWidget, public EditableTextAccessible
{
public:
    explicit LabeledEditAccessible(LabeledEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (void *text = castToText(type))
            return text;
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !edit()->isReadOnly();
        s.readOnly = edit()->isReadOnly();
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return edit()->text();
        return QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t == QAccessible::Value)
            setAsTyped(text);
        else
            QAccessibleWidget::setText(t, text);
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !edit()->hasSelectedText())
            return;
        *startOffset = edit()->selectionStart();
        *endOffset = edit()->selectionEnd();
    }

    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }

    // The edit has one selection: a new one takes its place.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }

    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            edit()->deselect();
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            edit()->setSelection(startOffset, endOffset - startOffset);
    }

    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }

    QString text(int startOffset, int endOffset) const override
    {
        return edit()->text().mid(startOffset, endOffset - startOffset);
    }

    int characterCount() const override { return int(edit()->text().size()); }

    QRect characterRect(int offset) const override
    {
        const QRect box = edit()->characterRect(offset);
        return box.translated(edit()->mapToGlobal(QPoint(0, 0)));
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = edit()->mapFromGlobal(point);
        return edit()->rect().contains(local) ? edit()->cursorPositionAt(local) : -1;
    }

    void scrollToSubstring(int startIndex, int endIndex) override
    {
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }

    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        QString changed = edit()->text();
        const qsizetype from = std::clamp<qsizetype>(startOffset, 0, changed.size());
        const qsizetype to = std::clamp<qsizetype>(endOffset, from, changed.size());
        setAsTyped(changed.replace(from, to - from, text));
    }

private:
    LabeledEdit *edit() const { return static_cast<LabeledEdit *>(widget()); }

    void setAsTyped(const QString &text)
    {
        if (!canAct(edit()) || edit()->isReadOnly())
            return;
        const AssistedEdit assisted(edit());
        edit()->setText(text);
    }
};

} // namespace

LabeledEdit::LabeledEdit(QWidget *parent) : QLineEdit(parent), m_label(new QLabel(parent))
{
    installAccessibleFactory<LabeledEdit, LabeledEditAccessible>();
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

QByteArray LabeledEdit::bytes() const
{
    return charset::fromText(text());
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

QRect LabeledEdit::characterRect(int offset) const
{
    // The caret is the one place whose position the edit tells; every other
    // character lies a text advance away from it.
    const QString shown = text();
    offset = std::clamp(offset, 0, int(shown.size()));
    const QFontMetrics metrics = fontMetrics();
    const QRect caret = cursorRect();
    const int origin = caret.center().x() - metrics.horizontalAdvance(shown.left(cursorPosition()));
    const int left = origin + metrics.horizontalAdvance(shown.left(offset));
    const int width = offset < shown.size() ? metrics.horizontalAdvance(shown.at(offset)) : 0;
    return QRect(left, caret.top(), width, caret.height());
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
    // A change of theme gives the mark a new base to tint.
    if (event->type() == QEvent::ApplicationPaletteChange)
        showProblem();
}

QString LabeledEdit::problem() const
{
    return m_problem;
}

void LabeledEdit::setProblem(const QString &message)
{
    if (message == m_problem)
        return;
    m_problem = message;
    setToolTip(message);
    setAccessibleDescription(message);
    showProblem();
    emit problemChanged(message);
}

void LabeledEdit::showProblem()
{
    if (m_problem.isEmpty()) {
        setPalette(QPalette());
        return;
    }
    // The field's own base tinted towards red, in a light and a dark theme
    // alike, so that its text keeps its contrast.
    QPalette marked = QApplication::palette(this);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor base = marked.color(group, QPalette::Base);
        const QColor red(220, 0, 0);
        constexpr double kTint = 0.25;
        marked.setColor(group, QPalette::Base,
                        QColor::fromRgbF(float(base.redF() + (red.redF() - base.redF()) * kTint),
                                         float(base.greenF() + (red.greenF() - base.greenF()) * kTint),
                                         float(base.blueF() + (red.blueF() - base.blueF()) * kTint)));
    }
    setPalette(marked);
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
