// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

// Stretches of a pane's bytes that are marked (the bytes sent, where the pane
// shows them), kept sorted and apart, and moved along as the text is edited.
class ByteRanges
{
public:
    // Marks [from, to); a stretch that touches the last one joins it.
    void add(qsizetype from, qsizetype to);
    // `length` bytes came in at `at`: what lies after moves on, and a stretch
    // that held `at` inside is cut in two, the new bytes being unmarked.
    void inserted(qsizetype at, qsizetype length);
    void removed(qsizetype at, qsizetype length);
    void clear() { m_ranges.clear(); }
    bool contains(qsizetype position) const;
    const std::vector<std::pair<qsizetype, qsizetype>> &ranges() const { return m_ranges; }

private:
    std::vector<std::pair<qsizetype, qsizetype>> m_ranges;
};
