// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// Searching a pane's bytes where they lie, in chunks, matches across chunk
// boundaries included.
namespace panesearch {

// The bytes to search: the contiguous run of bytes from a position (a
// pointer to it and how many follow in memory), and their number.
struct Haystack
{
    std::function<std::pair<const char *, qsizetype>(qsizetype)> span;
    qsizetype size = 0;
};

// What is looked for: bytes, with letters of the pane's character set
// matching either case when `foldCase` is set.
class Needle
{
public:
    Needle() = default;
    Needle(const QByteArray &bytes, bool foldCase);
    qsizetype size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    const QByteArray &bytes() const { return m_bytes; }
    bool foldsCase() const { return m_fold; }
    // The first match in data[0, length), or -1.
    qsizetype findIn(const char *data, qsizetype length) const;

private:
    QByteArray m_bytes;
    bool m_fold = false;
    // How far a mismatch at the window's last byte lets the window move.
    qsizetype m_skip[256] = {};
};

// A byte sequence typed as hex pairs ("01 03 00", "010300") or as a decimal
// list ("1,3,0"); nothing when it is neither.
std::optional<QByteArray> parseBytes(const QString &typed);

// The first match that starts in [from, to), or -1.
qsizetype findFirst(const Haystack &hay, const Needle &needle, qsizetype from, qsizetype to);
// The last match that starts in [from, to), or -1.
qsizetype findLast(const Haystack &hay, const Needle &needle, qsizetype from, qsizetype to);
// The matches that start in [from, to).
qsizetype count(const Haystack &hay, const Needle &needle, qsizetype from, qsizetype to);

} // namespace panesearch
