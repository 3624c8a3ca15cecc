// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "common/byte_text.h"

#include <QByteArray>
#include <QLineEdit>

#include <optional>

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

    // Why the text does not convert (yet), or empty when it does. While there
    // is one the field is marked, and the message is its tooltip and its
    // accessible description; the keyboard stays with the field.
    void setProblem(const QString &message);
    QString problem() const;

signals:
    void problemChanged(const QString &message);

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeLabel();
    void showProblem();

    QLabel *m_label;
    QString m_problem;
};

// What `convert` makes of the field's bytes, with the field's problem set to
// the conversion's message where it refuses them (and nothing is returned),
// cleared where it takes them.
template <typename Convert>
auto convertedOrMarked(LabeledEdit *field, Convert convert) -> std::optional<decltype(convert(QByteArray()))>
{
    try {
        auto value = convert(field->bytes());
        field->setProblem({});
        return value;
    } catch (const bytetext::ConversionError &error) {
        field->setProblem(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}
