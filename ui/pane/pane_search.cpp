// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/pane_search.h"

#include "common/byte_text.h"
#include "common/charset.h"

#include <QList>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace panesearch {

namespace {

// Each byte's lower-case partner in the character set, or the byte itself.
const std::array<unsigned char, 256> &foldTable()
{
    // The table is built on the first call and then shared by every Needle.
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const QChar lower = charset::toChar(static_cast<unsigned char>(b)).toLower();
            const unsigned char back = charset::toByte(lower);
            // A byte maps to its lower-case partner only when that lower-case character turns back
            // into a byte that gives the same character again. Bytes whose lower-case form has no
            // byte in the character set map to themselves.
            t[std::size_t(b)] = charset::toChar(back) == lower ? back : static_cast<unsigned char>(b);
        }
        return t;
    }();
    return table;
}

// Clips `length` at the haystack's end, then walks the runs that `span` returns one after another,
// appending each. A start past the end leaves `length` negative and gives an empty array.
QByteArray copyOut(const Haystack &hay, qsizetype pos, qsizetype length)
{
    length = std::min(length, hay.size - pos);
    QByteArray out;
    out.reserve(std::max<qsizetype>(length, 0));
    while (length > 0) {
        const auto [data, avail] = hay.span(pos);
        const qsizetype n = std::min(avail, length);
        out.append(data, n);
        pos += n;
        length -= n;
    }
    return out;
}

} // namespace

// Case is folded into the needle once, here, so `findIn` only has to fold the haystack side.
Needle::Needle(const QByteArray &bytes, bool foldCase) : m_bytes(bytes), m_fold(foldCase)
{
    const auto &fold = foldTable();
    if (m_fold) {
        for (char &c : m_bytes)
            c = char(fold[static_cast<unsigned char>(c)]);
    }
    const qsizetype m = m_bytes.size();
    // This is the Horspool shift table. A byte that is not among the needle's first m-1 bytes
    // moves the window the whole needle length. The floor of 1 keeps an empty needle from
    // stalling. For example, "abc" gives a skip of 2 for 'a', 1 for 'b', and 3 for every other
    // byte, 'c' included.
    std::fill(std::begin(m_skip), std::end(m_skip), std::max<qsizetype>(m, 1));
    // The last byte is left out, so no shift is ever zero. Later occurrences overwrite earlier
    // ones, so each byte keeps its smallest distance to the end.
    for (qsizetype i = 0; i + 1 < m; ++i)
        m_skip[static_cast<unsigned char>(m_bytes[i])] = m - 1 - i;
    if (m_fold) {
        // Both cases of a letter move the window alike.
        for (int b = 0; b < 256; ++b)
            m_skip[b] = m_skip[fold[std::size_t(b)]];
    }
}

// Without folding, the search is left to memmem. With folding, each window compares its last byte
// first, then the rest from right to left, and then moves by the skip of the raw haystack byte at
// the window's end.
qsizetype Needle::findIn(const char *data, qsizetype length) const
{
    const qsizetype m = m_bytes.size();
    // An empty needle never matches, so searches and counts with it find nothing rather than a
    // match at every position.
    if (m == 0 || length < m)
        return -1;
    if (!m_fold) {
        const void *at = memmem(data, std::size_t(length), m_bytes.constData(), std::size_t(m));
        return at ? static_cast<const char *>(at) - data : -1;
    }
    const auto &fold = foldTable();
    const auto *needle = reinterpret_cast<const unsigned char *>(m_bytes.constData());
    const auto *hay = reinterpret_cast<const unsigned char *>(data);
    const unsigned char last = needle[m - 1];
    // `i + m <= length` keeps every window inside `data`. For example, with length 10 and m 3, the
    // last window tried starts at 7.
    for (qsizetype i = 0; i + m <= length;) {
        const unsigned char tail = hay[i + m - 1];
        if (fold[tail] == last) {
            qsizetype k = m - 2;
            while (k >= 0 && fold[hay[i + k]] == needle[k])
                --k;
            if (k < 0)
                return i;
        }
        i += m_skip[tail];
    }
    return -1;
}

// Any comma selects the decimal list, and an exception thrown while parsing it means no result.
// Otherwise each whitespace-separated word must be one hex digit or an even count of digits, read
// in pairs. So "1 0a0b" gives 01 0A 0B, and "abc" fails on its odd length.
std::optional<QByteArray> parseBytes(const QString &typed)
{
    const QByteArray text = typed.trimmed().toLatin1();
    if (text.isEmpty())
        return std::nullopt;
    if (text.contains(',')) {
        try {
            return bytetext::bytesFromDecimalList(text);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    QByteArray out;
    // `simplified` collapses runs of whitespace, so the split yields no empty words.
    for (const QByteArray &word : text.simplified().split(' ')) {
        if (word.size() % 2 != 0 && word.size() != 1)
            return std::nullopt;
        for (qsizetype i = 0; i < word.size(); i += word.size() == 1 ? 1 : 2) {
            bool ok = false;
            const int value = word.mid(i, word.size() == 1 ? 1 : 2).toInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out.append(char(value));
        }
    }
    return out;
}

// No start is tried that leaves fewer than m bytes. With m 4 and a run [0, 100), starts 0..96 are
// searched in place over 100 bytes. Then bytes [97, 103) are copied to cover starts 97, 98 and 99,
// whose matches cross into the next run.
qsizetype findFirst(const Haystack &hay, const Needle &needle, qsizetype from, qsizetype to)
{
    const qsizetype m = needle.size();
    to = std::min(to, hay.size - m + 1);
    from = std::max<qsizetype>(from, 0);
    qsizetype pos = from;
    while (pos < to) {
        const auto [data, avail] = hay.span(pos);
        // Starts whose whole match lies in this run are searched in place.
        const qsizetype inPlace = std::min(to - pos, avail - m + 1);
        if (inPlace > 0) {
            const qsizetype at = needle.findIn(data, inPlace + m - 1);
            if (at >= 0)
                return pos + at;
        }
        const qsizetype runEnd = pos + avail;
        // Matches that reach into the next run are looked for in a copy of
        // the bytes around the seam.
        const qsizetype seam = std::max(pos, runEnd - m + 1);
        // The last run has nothing beyond it, so no seam copy is needed there.
        if (seam < to && runEnd < hay.size) {
            const QByteArray around = copyOut(hay, seam, (std::min(to, runEnd) - seam) + m - 1);
            const qsizetype at = needle.findIn(around.constData(), around.size());
            if (at >= 0)
                return seam + at;
        }
        pos = runEnd;
    }
    return -1;
}

// Works backwards in windows of 65536 starts. Inside a window, repeated `findFirst` calls keep the
// last hit. The first window that has any hit gives the answer, because every window after it was
// already found empty.
qsizetype findLast(const Haystack &hay, const Needle &needle, qsizetype from, qsizetype to)
{
    constexpr qsizetype kWindow = qsizetype(1) << 16;
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, hay.size - needle.size() + 1);
    while (to > from) {
        const qsizetype start = std::max(from, to - kWindow);
        qsizetype found = -1;
        for (qsizetype at = findFirst(hay, needle, start, to); at >= 0; at = findFirst(hay, needle, at + 1, to))
            found = at;
        if (found >= 0)
            return found;
        to = start;
    }
    return -1;
}

// Matches may overlap, because each search resumes one byte after the previous match's start. So
// "aa" occurs 4 times in "aaaaa".
qsizetype count(const Haystack &hay, const Needle &needle, qsizetype from, qsizetype to)
{
    qsizetype n = 0;
    if (needle.isEmpty())
        return 0;
    for (qsizetype at = findFirst(hay, needle, from, to); at >= 0; at = findFirst(hay, needle, at + 1, to))
        ++n;
    return n;
}

} // namespace panesearch
