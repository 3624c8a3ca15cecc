// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/style_runs.h"

#include <algorithm>

namespace {

// The default style: text before the first run has it, and no run of it is stored while there are
// no runs.
const ecma48::Style kDefault;

} // namespace

// A linear search of the distinct styles; a new one is appended, so runs hold only an index into
// m_styles.
quint32 StyleRuns::indexOf(const ecma48::Style &style)
{
    const auto known = std::find(m_styles.begin(), m_styles.end(), style);
    if (known != m_styles.end())
        return quint32(known - m_styles.begin());
    m_styles.push_back(style);
    return quint32(m_styles.size() - 1);
}

void StyleRuns::setFrom(qsizetype position, const ecma48::Style &style)
{
    if (m_runs.empty() && style == kDefault)
        return;
    // The style already in force needs no new run.
    if (!m_runs.empty() && m_styles[m_runs.back().style] == style)
        return;
    // A run that got no text before the next style is dropped.
    if (!m_runs.empty() && m_runs.back().start >= position) {
        m_runs.pop_back();
        // With the empty run dropped, the style now in force (or the default with no runs left)
        // may already match, and then no run is added.
        if ((m_runs.empty() && style == kDefault) || (!m_runs.empty() && m_styles[m_runs.back().style] == style))
            return;
    }
    m_runs.push_back({position, indexOf(style)});
}

StyleRuns::Cursor StyleRuns::cursorAt(qsizetype position) const
{
    // Finds the first run starting after `position`; with runs at 0 and 10, position 5 gives next
    // 1, so styleAt reads run 0.
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                                        [](qsizetype p, const Run &run) { return p < run.start; });
    return {std::size_t(after - m_runs.begin())};
}

const ecma48::Style &StyleRuns::styleAt(Cursor &cursor, qsizetype position) const
{
    // The cursor only moves forward, so positions must not decrease between calls.
    while (cursor.next < m_runs.size() && m_runs[cursor.next].start <= position)
        ++cursor.next;
    return cursor.next == 0 ? kDefault : m_styles[m_runs[cursor.next - 1].style];
}

ecma48::Style StyleRuns::at(qsizetype position) const
{
    Cursor cursor = cursorAt(position);
    return styleAt(cursor, position);
}

void StyleRuns::inserted(qsizetype at, qsizetype length)
{
    for (Run &run : m_runs) {
        // A run starting exactly at `at` stays put.
        if (run.start > at)
            run.start += length;
    }
}

void StyleRuns::removed(qsizetype at, qsizetype length)
{
    const qsizetype end = at + length;
    std::vector<Run> kept;
    kept.reserve(m_runs.size());
    for (Run run : m_runs) {
        // Removing 5 at 10 (end 15): a run at 8 stays, one at 12 moves to 10, one at 20 to 15.
        run.start = run.start <= at ? run.start : run.start >= end ? run.start - length : at;
        // Of runs that now start at one place, the last one holds.
        if (!kept.empty() && kept.back().start == run.start)
            kept.back() = run;
        else
            kept.push_back(run);
    }
    m_runs = std::move(kept);
}

void StyleRuns::moved(const std::function<qsizetype(qsizetype)> &place)
{
    // `place` must keep the starts in ascending order, which cursorAt's binary search relies on.
    for (Run &run : m_runs)
        run.start = place(run.start);
}

void StyleRuns::clear()
{
    // A cleared pane gives its memory back.
    std::vector<Run>().swap(m_runs);
    std::vector<ecma48::Style>().swap(m_styles);
}
