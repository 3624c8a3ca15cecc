// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// A sequence of times, in milliseconds since the epoch, one for each line or
// row of a pane, kept in about one byte per entry or less: entries are stored
// as differences from the one before, in variable-length codes, and entries
// that repeat the one before (all the rows of one read) as a run.
class TimeColumn
{
public:
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    qint64 at(qsizetype index) const;
    qint64 last() const;

    // Adds `count` entries of time `msecs` at the end.
    void append(qint64 msecs, qsizetype count = 1);
    void insert(qsizetype index, qint64 msecs, qsizetype count = 1);
    void erase(qsizetype index, qsizetype count = 1);
    void set(qsizetype index, qint64 msecs);
    void clear();

    // Bytes held, for the memory figures of the benchmark.
    qsizetype memoryUsed() const;

private:
    static constexpr qsizetype kBlockEntries = 2048;

    struct Block
    {
        qsizetype start = 0;
        qsizetype count = 0;
        qint64 first = 0;
        qint64 last = 0;
        // The entries after the first, coded; a run of repeats at the end is
        // held as a number until something else follows.
        QByteArray codes;
        qsizetype tailRepeats = 0;
    };

    int blockOf(qsizetype index) const;
    static void addTo(Block &block, qint64 msecs, qsizetype count);
    static void flushRepeats(Block &block);
    static std::vector<qint64> decode(const Block &block);
    void replaceBlock(int i, const std::vector<qint64> &entries);
    void renumber(int from);

    std::vector<Block> m_blocks;
    qsizetype m_size = 0;
};
