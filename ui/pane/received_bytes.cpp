// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/received_bytes.h"

#include <algorithm>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

QByteArray ReceivedBytes::mid(qsizetype pos, qsizetype length) const
{
    // Out-of-range arguments are clamped rather than read past: a negative `pos` becomes 0 and a
    // `length` past the end is cut to what remains, so the result may be shorter or empty.
    pos = std::clamp<qsizetype>(pos, 0, m_size);
    length = std::clamp<qsizetype>(length, 0, m_size - pos);
    QByteArray out(length, Qt::Uninitialized);
    char *o = out.data();
    while (length > 0) {
        // kChunkSize is a power of two, so the mask gives the offset within a chunk and the shift
        // gives the chunk index; for example, pos 70000 is chunk 1, offset 4464.
        const qsizetype off = pos & (kChunkSize - 1);
        const qsizetype n = std::min(kChunkSize - off, length);
        std::memcpy(o, m_chunks[std::size_t(pos >> kChunkShift)].get() + off, std::size_t(n));
        o += n;
        pos += n;
        length -= n;
    }
    return out;
}

void ReceivedBytes::append(const char *data, qsizetype length, qint64 msecs)
{
    // An empty read stores nothing and records no row time.
    if (length <= 0)
        return;
    // The rows counted before are subtracted afterwards, so only rows this read begins get
    // `msecs`: with 10 bytes held, 30 more make 3 rows from 1, giving 2 new times.
    const qint64 rowsBefore = rowCount();
    while (length > 0) {
        const qsizetype off = m_size & (kChunkSize - 1);
        // A block is taken only when every chunk is full, including the empty start.
        if (off == 0 && qsizetype(m_chunks.size()) * kChunkSize == m_size)
            m_chunks.push_back(storeblocks::takeBlock());
        const qsizetype n = std::min(kChunkSize - off, length);
        std::memcpy(m_chunks.back().get() + off, data, std::size_t(n));
        m_size += n;
        data += n;
        length -= n;
    }
    m_rowTimes.append(msecs, rowCount() - rowsBefore);
}

void ReceivedBytes::clear()
{
    // Swapping with an empty vector frees its capacity too, not just the chunks.
    std::vector<storeblocks::Block>().swap(m_chunks);
    m_size = 0;
    m_rowTimes.clear();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

qsizetype ReceivedBytes::memoryUsed() const
{
    // Each chunk counts in full, even a partly filled last one.
    return qsizetype(m_chunks.capacity() * sizeof(void *)) + qsizetype(m_chunks.size()) * kChunkSize +
           m_rowTimes.memoryUsed();
}
