// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/byte_ranges.h"

#include <algorithm>

// An empty or reversed stretch is ignored. A stretch joins the last one only if `from` lies within
// it or at its end: add(0, 5) then add(5, 8) gives [0, 8).
void ByteRanges::add(qsizetype from, qsizetype to)
{
    if (to <= from)
        return;
    if (!m_ranges.empty() && m_ranges.back().second >= from && m_ranges.back().first <= from) {
        m_ranges.back().second = std::max(m_ranges.back().second, to);
        return;
    }
    // Any other stretch is inserted at its sorted place by pair order, without merging with its
    // neighbours.
    const auto at = std::lower_bound(m_ranges.begin(), m_ranges.end(), std::pair{from, to});
    m_ranges.insert(at, {from, to});
}

// Worked: for a stretch [2, 6), inserting 3 bytes at 4 gives [2, 4) and [7, 9).
void ByteRanges::inserted(qsizetype at, qsizetype length)
{
    if (length <= 0)
        return;
    std::vector<std::pair<qsizetype, qsizetype>> moved;
    moved.reserve(m_ranges.size() + 1);
    for (auto [from, to] : m_ranges) {
        // A stretch that ends exactly at `at` stays where it is, and one that starts at `at` moves
        // on whole.
        if (to <= at) {
            moved.emplace_back(from, to);
        } else if (from >= at) {
            moved.emplace_back(from + length, to + length);
        } else {
            moved.emplace_back(from, at);
            moved.emplace_back(at + length, to + length);
        }
    }
    m_ranges = std::move(moved);
}

// Deletes [at, at + length): positions inside the deleted span collapse to `at`, and positions
// after it move back by `length`.
void ByteRanges::removed(qsizetype at, qsizetype length)
{
    if (length <= 0)
        return;
    const qsizetype end = at + length;
    std::vector<std::pair<qsizetype, qsizetype>> kept;
    kept.reserve(m_ranges.size());
    // Worked: removing 4 bytes at 3 (end 7) maps 2 to 2, 5 to 3 and 9 to 5.
    auto shift = [at, end, length](qsizetype p) { return p <= at ? p : p >= end ? p - length : at; };
    for (auto [from, to] : m_ranges) {
        const qsizetype f = shift(from);
        const qsizetype t = shift(to);
        // A stretch lying wholly inside the deleted span shrinks to nothing and is dropped.
        if (t <= f)
            continue;
        // Stretches that now touch are merged. Worked: [1, 3) and [7, 9) with [3, 7) removed
        // become [1, 3) and [3, 5), which join into [1, 5).
        if (!kept.empty() && kept.back().second == f)
            kept.back().second = t;
        else
            kept.emplace_back(f, t);
    }
    m_ranges = std::move(kept);
}

bool ByteRanges::contains(qsizetype position) const
{
    // upper_bound finds the first stretch that starts after `position`, so the one before it is
    // the only possible holder. This needs the stretches sorted and apart.
    const auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), position,
                                        [](qsizetype p, const auto &range) { return p < range.first; });
    return after != m_ranges.begin() && position < std::prev(after)->second;
}
