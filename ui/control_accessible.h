// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

class QComboBox;
class QString;

// Gives every slider and drop-down the accessible interface of this program,
// before the first is made. A slider's value that assistive technology sets
// moves it as the user's own move; a drop-down can be named.
void installControlAccessibility();

// Names a drop-down that has no label of its own. Qt names a drop-down on
// Linux by its current item, so that a screen reader would hear "Line-Feed
// Interface" and not what the control is for; this one keeps `name` as its
// name and the current item as its value.
void nameDropDown(QComboBox *combo, const QString &name);
