// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers

#include "common/settings.h"
#include "ui/layout.h"
#include "ui/tarvoli_frm.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <cstring>

// The window opens at the designed size, or at the size it had when it was
// last closed; it may be made larger, maximised, or narrower down to a size
// that fits a small screen at twice the scale.
void TTARVOLI_FRM::restoreWindowSize()
{
    setMinimumSize(kSmallestClientWidth, kSmallestClientHeight);
    const auto settings = tarvoliSettings();
    QSize wanted = settings->value(settingkeys::kWindowSize, QSize(kClientWidth, kClientHeight)).toSize();
    if (!wanted.isValid())
        wanted = QSize(kClientWidth, kClientHeight);
    if (const QScreen *shown = screen())
        wanted = wanted.boundedTo(shown->availableGeometry().size());
    resize(wanted.expandedTo(minimumSize()));
    placeControls();
    if (settings->value(settingkeys::kWindowMaximized, false).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TTARVOLI_FRM::placeAtStart()
{
    // Where the window does not fit at (20, 20), the window manager places it.
    const QScreen *shown = screen();
    if (!shown || shown->availableGeometry().contains(QRect(QPoint(20, 20), frameGeometry().size())))
        move(20, 20);
}

void TTARVOLI_FRM::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeControls();
}

void TTARVOLI_FRM::placeControls()
{
    // The Binary panel lies over the Line-Feed panel once the start-up routine
    // has put it there, and follows it.
    const bool panelsTogether = BINARY_INTERFACE_FRA->pos() == LINEINPUT_INTERFACE_FRA->pos();
    for (const ControlRow &row : controlRows()) {
        if (row.follow == kStays || std::strcmp(row.parent, "TARVOLI_FRM") != 0)
            continue;
        if (auto *control = findChild<QWidget *>(QLatin1String(row.name), Qt::FindDirectChildrenOnly))
            control->setGeometry(placedGeometry(row, size()));
    }
    if (panelsTogether)
        BINARY_INTERFACE_FRA->move(LINEINPUT_INTERFACE_FRA->pos());
}

// The size is kept when the user closes the window; the position is not, so
// that a later start opens where the window manager or the start-up routine
// puts it.
void TTARVOLI_FRM::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    const auto settings = tarvoliSettings();
    const bool maximized = isMaximized() || isFullScreen();
    const QSize normal = maximized ? normalGeometry().size() : size();
    if (normal.isValid())
        settings->setValue(settingkeys::kWindowSize, normal);
    settings->setValue(settingkeys::kWindowMaximized, maximized);
}
