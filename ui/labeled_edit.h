// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QLineEdit>

class QLabel;

// A one-line edit with its caption label 3 pixels above it, in the same parent.
// Text that assistive technology sets counts as the user's typing.
class LabeledEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit LabeledEdit(QWidget *parent);

    QLabel *editLabel() const;
    // The bytes the field stands for, control pictures included.
    QByteArray bytes() const;
    void setLabelText(const QString &text);

    // Where character `offset` is drawn, in the edit's own coordinates.
    QRect characterRect(int offset) const;

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeLabel();

    QLabel *m_label;
};
