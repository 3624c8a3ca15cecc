// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/assisted_edit.h"

#include <QWidget>

namespace {

// The control whose changes an AssistedEdit currently marks as the user's; null while none lives.
const QWidget *editedControl = nullptr;

} // namespace

// Keeps the control marked before, so that nested edits hand the mark back in turn when they end
// in reverse order of their making.
AssistedEdit::AssistedEdit(const QWidget *control) : m_previous(editedControl)
{
    editedControl = control;
}

AssistedEdit::~AssistedEdit()
{
    editedControl = m_previous;
}

bool isUsersChange(const QWidget *control)
{
    // A null mark matches no control, so with no edit alive only the keyboard focus counts.
    return control->hasFocus() || (editedControl && editedControl == control);
}

bool canAct(const QWidget *control)
{
    return control->isVisible() && control->isEnabled();
}
