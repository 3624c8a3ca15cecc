// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

// How a control follows the window when it is larger or smaller than
// designed: it moves with the right or bottom edge, or grows with it.
enum Follow : unsigned {
    kStays = 0,
    kMovesRight = 1,
    kMovesDown = 2,
    kGrowsWide = 4,
    kGrowsTall = 8,
};

// One row per control: where it sits, what it shows at start, its place in
// the tab order of its container (-1 for none), and how it follows the
// window's size. A control inside a group keeps its place in the group.
struct ControlRow
{
    const char *name;
    const char *parent;
    QRect geometry;
    const char *caption;
    int tab;
    unsigned follow = kStays;
};

// The window's controls, containers before what they hold.
const std::vector<ControlRow> &controlRows();
// The row of a control; throws std::out_of_range for an unknown name.
const ControlRow &controlRow(const char *name);

// Where a control sits in a window whose client area is `client`: at the
// designed size exactly where the row says.
QRect placedGeometry(const ControlRow &row, QSize client);

// The designed client area, the one a first start opens with.
inline constexpr int kClientWidth = 664;
inline constexpr int kClientHeight = 410;
// The smallest client area: the panes narrower, so that the window and its
// frame fit a 1280 x 1024 screen at twice the scale. The right-hand groups
// above the bottom row leave no height to give up.
inline constexpr int kSmallestClientWidth = 600;
inline constexpr int kSmallestClientHeight = kClientHeight;
