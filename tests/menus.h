// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// The context menus the window opens, as a test finds and reads them.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStringList>

// The menu that is open now, the innermost one where submenus are open.
inline QMenu *openPopup()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// The entries' texts; a separator's is empty.
inline QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
}
