// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "ui/pane/store_blocks.h"
#include "ui/pane/time_column.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <utility>
#include <vector>

// The bytes a pane received, exactly as the device sent them, in fixed-size
// chunks, with the time each row of the hex view began: one byte of memory per
// byte received, and a small fraction of one for the times.
class ReceivedBytes
{
public:
    static constexpr int kChunkShift = 16;
    static_assert((std::size_t(1) << kChunkShift) == storeblocks::kBlockSize, "a chunk is a store block");
    static constexpr qsizetype kChunkSize = qsizetype(1) << kChunkShift;
    static constexpr int kRowBytes = 16;

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    unsigned char at(qsizetype pos) const
    {
        return static_cast<unsigned char>(m_chunks[std::size_t(pos >> kChunkShift)][pos & (kChunkSize - 1)]);
    }
    QByteArray mid(qsizetype pos, qsizetype length) const;

    // The bytes of one read, taken at `msecs` since the epoch.
    void append(const char *data, qsizetype length, qint64 msecs);
    void clear();

    // Rows of kRowBytes bytes, the last one possibly short.
    qint64 rowCount() const { return (m_size + kRowBytes - 1) / kRowBytes; }
    // When the read that brought the row's first byte came.
    qint64 rowTime(qint64 row) const { return m_rowTimes.at(row); }

    // The bytes from `pos` that lie together in memory: a pointer to the
    // first and how many follow, for searching without copying.
    std::pair<const char *, qsizetype> span(qsizetype pos) const
    {
        if (pos < 0 || pos >= m_size)
            return {nullptr, 0};
        const qsizetype off = pos & (kChunkSize - 1);
        return {m_chunks[std::size_t(pos >> kChunkShift)].get() + off, std::min(kChunkSize - off, m_size - pos)};
    }

    qsizetype memoryUsed() const;

private:
    std::vector<storeblocks::Block> m_chunks;
    qsizetype m_size = 0;
    TimeColumn m_rowTimes;
};
