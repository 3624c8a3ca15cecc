// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

class LogPane;
class QAccessibleEvent;

// Lets assistive technology read and edit a pane as text and tells it of each
// change. The pane calls it once, from its constructor.
//
// Assistive technology counts characters, the pane bytes: every byte is one
// character, drawn symbol and all, except that a CR LF pair is the one
// character "\n". A byte offset between the CR and the LF of a pair stands for
// the line break itself.
void installPaneAccessibility(LogPane *pane);

// Where the panes' text events go: to QAccessible::updateAccessibility unless
// replaced, as tests do to hear them. Returns the sink it replaces.
using PaneEventSink = void (*)(QAccessibleEvent *event);
PaneEventSink setPaneEventSink(PaneEventSink sink);
