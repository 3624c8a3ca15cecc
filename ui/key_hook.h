// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QKeyCombination>

#include <functional>

class QContextMenuEvent;
class QWidget;

// Runs `action` instead of what `control` would do with a press of `key`.
// The keypad modifier is ignored, so that the keypad's arrows count too.
void onKey(QWidget *control, QKeyCombination key, std::function<void()> action);

// The Menu key and Shift+F10 on `control` run `action`, as a right click does.
// Qt turns the Menu key into a context-menu event only for some platforms and
// input paths, and Shift+F10 never.
void onMenuKeys(QWidget *control, std::function<void()> action);

// Every context-menu event of `control`, a right click or a menu key, runs
// `action` instead of reaching the control; on a disabled control too, which
// Qt hands its event filters but not the control itself.
void onContextMenu(QWidget *control, std::function<void(const QContextMenuEvent &event)> action);
