// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

// Shows the window and makes it the active one, so that its controls can take
// the keyboard focus.
inline bool activate(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}
