// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

class QWidget;

// How many pixels a control's caption needs beyond the room its box leaves
// for it in the control's own font, 0 when it fits. A labelled edit's caption
// must also keep clear of the controls beside it.
int captionOverflow(const QWidget *control);
