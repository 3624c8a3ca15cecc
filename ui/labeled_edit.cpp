#include "ui/labeled_edit.h"

#include <QLabel>

namespace {
constexpr int kLabelGap = 3;
constexpr int kLabelHeight = 13;
} // namespace

LabeledEdit::LabeledEdit(QWidget *parent) : QLineEdit(parent), m_label(new QLabel(parent))
{
    m_label->setBuddy(this);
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

void LabeledEdit::placeLabel()
{
    // As wide as its text and no wider, so that it does not reach over a
    // neighbour: a label lying over a control is repainted with it.
    const int width = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 1;
    m_label->setGeometry(x(), y() - kLabelGap - kLabelHeight, width, kLabelHeight);
}
