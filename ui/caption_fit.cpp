// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/caption_fit.h"

#include "ui/labeled_edit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <algorithm>

namespace {

// A group box's title sits inside a small margin at either end.
constexpr int kTitleMargin = 8;

// Measured in the control's own font with every '&' taken out first.
int textWidth(const QWidget *control, const QString &text)
{
    return control->fontMetrics().horizontalAdvance(QString(text).remove(QLatin1Char('&')));
}

// The control's width less what the style puts beside the text: the check or radio indicator and
// its spacing, a push button's margin and frame at both ends, or kTitleMargin at both ends of a
// group box; any other control keeps its full width.
int roomForText(const QWidget *control)
{
    const QStyle *style = control->style();
    if (qobject_cast<const QCheckBox *>(control)) {
        return control->width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, control) -
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, control);
    }
    if (qobject_cast<const QRadioButton *>(control)) {
        return control->width() - style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, control) -
               style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, control);
    }
    if (qobject_cast<const QPushButton *>(control)) {
        return control->width() - 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, control) -
               2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control);
    }
    if (qobject_cast<const QGroupBox *>(control))
        return control->width() - 2 * kTitleMargin;
    return control->width();
}

// How far a labelled edit's caption reaches into a neighbour or past its
// container's edge.
int editLabelOverflow(const LabeledEdit *edit)
{
    const QLabel *label = edit->editLabel();
    // As wide as the caption's text, not the label, so a label stretched wider than its text
    // overlaps nothing by that alone.
    const QRect caption(label->pos(), QSize(textWidth(label, label->text()), label->height()));
    // A caption with its left edge at x = 90 and 14 pixels of text has right() = 103; in a
    // 100-wide parent that gives 103 + 1 - 100 = 4.
    int overflow = std::max(0, caption.right() + 1 - label->parentWidget()->width());
    for (const QObject *child : label->parentWidget()->children()) {
        const auto *sibling = qobject_cast<const QWidget *>(child);
        // The label and its edit are skipped, and so are top-level windows, whose geometry is not
        // in the parent's coordinates.
        if (!sibling || sibling == label || sibling == edit || sibling->isWindow())
            continue;
        const QRect overlap = caption.intersected(sibling->geometry());
        // Only the widest overlap is kept, not the sum of all overlaps.
        if (!overlap.isEmpty())
            overflow = std::max(overflow, overlap.width());
    }
    // The larger of the edge overflow and the widest overlap with a neighbour.
    return overflow;
}

} // namespace

int captionOverflow(const QWidget *control)
{
    QString caption;
    // A labelled edit is measured against its neighbours and its parent's edge, not against a box.
    if (const auto *edit = qobject_cast<const LabeledEdit *>(control))
        return editLabelOverflow(edit);
    if (const auto *box = qobject_cast<const QGroupBox *>(control))
        caption = box->title();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        caption = button->text();
    else if (const auto *label = qobject_cast<const QLabel *>(control))
        caption = label->text();
    // A control of none of these kinds, or one with an empty caption, never overflows.
    if (caption.isEmpty())
        return 0;
    // A 120-pixel caption in a check box that leaves 100 pixels gives 20; a caption that fits
    // gives 0.
    return std::max(0, textWidth(control, caption) - roomForText(control));
}
