// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/time_column.h"

#include <algorithm>

namespace {

// A code is an unsigned number in groups of seven bits, lowest first, the top
// bit of a byte saying that another byte follows. An even code is one entry,
// its difference from the one before zig-zagged into the code; an odd code is
// a run of (code >> 1) + 1 entries that repeat the one before.
void putNumber(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    out.append(char(value));
}

quint64 takeNumber(const char *&p)
{
    quint64 value = 0;
    int shift = 0;
    while (true) {
        const auto byte = static_cast<unsigned char>(*p++);
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
        shift += 7;
    }
}

quint64 zigzag(qint64 v)
{
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// Walks the entries of a block in order, calling `visit(index, msecs)` until
// it returns false.
template <typename Block, typename Visit> void walk(const Block &block, Visit visit)
{
    qint64 time = block.first;
    qsizetype index = 0;
    if (!visit(index++, time))
        return;
    const char *p = block.codes.constData();
    const char *end = p + block.codes.size();
    while (p < end) {
        const quint64 code = takeNumber(p);
        if (code & 1) {
            const qsizetype n = qsizetype(code >> 1) + 1;
            for (qsizetype k = 0; k < n; ++k)
                if (!visit(index++, time))
                    return;
        } else {
            time += unzigzag(code >> 1);
            if (!visit(index++, time))
                return;
        }
    }
    for (qsizetype k = 0; k < block.tailRepeats; ++k)
        if (!visit(index++, time))
            return;
}

} // namespace

int TimeColumn::blockOf(qsizetype index) const
{
    const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), index,
                                     [](qsizetype i, const Block &b) { return i < b.start; });
    return std::max(0, int(it - m_blocks.begin()) - 1);
}

qint64 TimeColumn::at(qsizetype index) const
{
    if (index < 0 || index >= m_size)
        return 0;
    const Block &block = m_blocks[std::size_t(blockOf(index))];
    const qsizetype wanted = index - block.start;
    if (wanted == block.count - 1)
        return block.last;
    // A run is stepped over whole: the rows of one read are one code.
    qint64 time = block.first;
    qsizetype i = 0;
    const char *p = block.codes.constData();
    const char *end = p + block.codes.size();
    while (i < wanted && p < end) {
        const quint64 code = takeNumber(p);
        if (code & 1) {
            i += qsizetype(code >> 1) + 1;
        } else {
            time += unzigzag(code >> 1);
            ++i;
        }
    }
    return time;
}

qint64 TimeColumn::last() const
{
    return m_blocks.empty() ? 0 : m_blocks.back().last;
}

void TimeColumn::flushRepeats(Block &block)
{
    if (block.tailRepeats > 0) {
        putNumber(block.codes, (quint64(block.tailRepeats - 1) << 1) | 1);
        block.tailRepeats = 0;
    }
}

void TimeColumn::addTo(Block &block, qint64 msecs, qsizetype count)
{
    if (count <= 0)
        return;
    if (block.count == 0) {
        block.first = block.last = msecs;
        block.count = 1;
        --count;
    } else if (msecs != block.last) {
        flushRepeats(block);
        putNumber(block.codes, zigzag(msecs - block.last) << 1);
        block.last = msecs;
        ++block.count;
        --count;
    }
    block.tailRepeats += count;
    block.count += count;
}

void TimeColumn::append(qint64 msecs, qsizetype count)
{
    while (count > 0) {
        if (m_blocks.empty() || m_blocks.back().count >= kBlockEntries) {
            if (!m_blocks.empty()) {
                flushRepeats(m_blocks.back());
                m_blocks.back().codes.squeeze();
            }
            Block block;
            block.start = m_size;
            m_blocks.push_back(std::move(block));
        }
        Block &block = m_blocks.back();
        const qsizetype n = std::min(count, kBlockEntries - block.count);
        addTo(block, msecs, n);
        m_size += n;
        count -= n;
    }
}

std::vector<qint64> TimeColumn::decode(const Block &block)
{
    std::vector<qint64> entries;
    entries.reserve(std::size_t(block.count));
    walk(block, [&](qsizetype, qint64 t) {
        entries.push_back(t);
        return true;
    });
    return entries;
}

// Codes `entries` afresh in place of block i, in as many blocks as they need.
void TimeColumn::replaceBlock(int i, const std::vector<qint64> &entries)
{
    std::vector<Block> made;
    for (std::size_t k = 0; k < entries.size();) {
        Block block;
        const std::size_t n = std::min<std::size_t>(entries.size() - k, std::size_t(kBlockEntries));
        for (std::size_t j = 0; j < n; ++j)
            addTo(block, entries[k + j], 1);
        flushRepeats(block);
        block.codes.squeeze();
        made.push_back(std::move(block));
        k += n;
    }
    m_blocks.erase(m_blocks.begin() + i);
    m_blocks.insert(m_blocks.begin() + i, std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
    renumber(i);
}

void TimeColumn::renumber(int from)
{
    qsizetype start = from > 0 ? m_blocks[std::size_t(from - 1)].start + m_blocks[std::size_t(from - 1)].count : 0;
    for (std::size_t k = std::size_t(std::max(0, from)); k < m_blocks.size(); ++k) {
        m_blocks[k].start = start;
        start += m_blocks[k].count;
    }
    m_size = start;
}

// Edits in the middle are rare (a user typing in the pane); the block that
// holds them is coded again.
void TimeColumn::insert(qsizetype index, qint64 msecs, qsizetype count)
{
    if (count <= 0)
        return;
    if (index >= m_size) {
        append(msecs, count);
        return;
    }
    index = std::max<qsizetype>(index, 0);
    const int i = blockOf(index);
    std::vector<qint64> entries = decode(m_blocks[std::size_t(i)]);
    entries.insert(entries.begin() + (index - m_blocks[std::size_t(i)].start), std::size_t(count), msecs);
    replaceBlock(i, entries);
}

void TimeColumn::erase(qsizetype index, qsizetype count)
{
    index = std::max<qsizetype>(index, 0);
    count = std::min(count, m_size - index);
    while (count > 0) {
        const int i = blockOf(index);
        const Block &block = m_blocks[std::size_t(i)];
        const qsizetype off = index - block.start;
        const qsizetype n = std::min(count, block.count - off);
        if (off == 0 && n == block.count) {
            m_blocks.erase(m_blocks.begin() + i);
            renumber(i);
        } else {
            std::vector<qint64> entries = decode(block);
            entries.erase(entries.begin() + off, entries.begin() + off + n);
            replaceBlock(i, entries);
        }
        count -= n;
    }
}

void TimeColumn::set(qsizetype index, qint64 msecs)
{
    if (index < 0 || index >= m_size || at(index) == msecs)
        return;
    if (index == m_size - 1) {
        Block &block = m_blocks.back();
        // The last entry is changed often (the time of a line that had no
        // byte yet); taking it off the end and adding it again is cheap.
        if (block.count == 1) {
            m_blocks.pop_back();
            m_size -= 1;
            append(msecs);
            return;
        }
        if (block.tailRepeats > 0) {
            --block.tailRepeats;
            --block.count;
            --m_size;
            append(msecs);
            return;
        }
    }
    const int i = blockOf(index);
    std::vector<qint64> entries = decode(m_blocks[std::size_t(i)]);
    entries[std::size_t(index - m_blocks[std::size_t(i)].start)] = msecs;
    replaceBlock(i, entries);
}

void TimeColumn::clear()
{
    std::vector<Block>().swap(m_blocks);
    m_size = 0;
}

qsizetype TimeColumn::memoryUsed() const
{
    qsizetype bytes = qsizetype(m_blocks.capacity() * sizeof(Block));
    for (const Block &block : m_blocks)
        bytes += block.codes.capacity();
    return bytes;
}
