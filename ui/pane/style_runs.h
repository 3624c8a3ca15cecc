// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "common/ecma48.h"

#include <QtGlobal>

#include <functional>
#include <vector>

// The styles that escape sequences gave a pane's text, as runs: each from its
// start to the next one's, the text before the first in the default style.
// A run costs a few bytes however long it is, and the styles are kept once.
class StyleRuns
{
public:
    // The text from `position`, the end of the text so far, has `style`.
    void setFrom(qsizetype position, const ecma48::Style &style);
    ecma48::Style at(qsizetype position) const;
    bool isEmpty() const { return m_runs.empty(); }
    // Walks the runs from `position` on: the style there, and where it ends.
    struct Cursor
    {
        std::size_t next;
    };
    Cursor cursorAt(qsizetype position) const;
    const ecma48::Style &styleAt(Cursor &cursor, qsizetype position) const;

    // Text typed into a run takes its style; what lies after moves on.
    void inserted(qsizetype at, qsizetype length);
    void removed(qsizetype at, qsizetype length);
    void moved(const std::function<qsizetype(qsizetype)> &place);
    void clear();

private:
    struct Run
    {
        qsizetype start;
        quint32 style;
    };
    quint32 indexOf(const ecma48::Style &style);
    std::vector<Run> m_runs;
    std::vector<ecma48::Style> m_styles;
};
