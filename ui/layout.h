// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QRect>

#include <vector>

// One row per control: where it sits, what it shows at start, and its place in
// the tab order of its container (-1 for none).
struct ControlRow
{
    const char *name;
    const char *parent;
    QRect geometry;
    const char *caption;
    int tab;
};

// The window's controls, containers before what they hold.
const std::vector<ControlRow> &controlRows();
// The row of a control; throws std::out_of_range for an unknown name.
const ControlRow &controlRow(const char *name);

inline constexpr int kClientWidth = 664;
inline constexpr int kClientHeight = 410;
