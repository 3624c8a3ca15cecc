// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

class QWidget;

// A change that assistive technology makes to a control is the user's edit,
// wherever the keyboard focus is. While one of these lives, changes of its
// control count as the user's; changes the program makes to other controls on
// the way stay the program's.
class AssistedEdit
{
public:
    explicit AssistedEdit(const QWidget *control);
    ~AssistedEdit();
    AssistedEdit(const AssistedEdit &) = delete;
    AssistedEdit &operator=(const AssistedEdit &) = delete;

private:
    const QWidget *m_previous;
};

// Whether the change a control just reported is the user's: made while it has
// the keyboard focus, or by assistive technology. The program's own updates
// of a control without the focus are not, so a change handler that updates
// other controls cannot be set off by their echoes.
bool isUsersChange(const QWidget *control);

// Whether assistive technology may work a control: only one that the user can
// see and reach. A hidden panel's controls do nothing.
bool canAct(const QWidget *control);
