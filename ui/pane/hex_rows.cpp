// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/hex_rows.h"

#include "common/charset.h"
#include "ui/pane/received_bytes.h"

#include <QDateTime>

#include <algorithm>

namespace hexrows {

namespace {

// The nibble-to-character table for upper-case hex.
const char kDigits[] = "0123456789ABCDEF";

} // namespace

// Maps a cell of a row to the byte it shows. Cells from kCharsCell - 1 on map by their distance
// into the character column, and cells left of the first hex pair map to byte 0.
int byteAtCell(int cell)
{
    if (cell >= kCharsCell - 1)
        return std::clamp(cell - kCharsCell, 0, kRowBytes - 1);
    const int c = cell - hexCell(0);
    if (c <= 0)
        return 0;
    // The second group of eight starts one cell further right.
    const int k = c >= hexCell(8) - hexCell(0) ? (c - 1) / 3 : c / 3;
    return std::clamp(k, 0, kRowBytes - 1);
}

unsigned char shownByte(unsigned char byte)
{
    // Control bytes, DEL and bytes the charset leaves unassigned are shown as '.', so every byte
    // takes exactly one character.
    if (byte < 0x20 || byte == 0x7F || charset::isUnassigned(byte))
        return '.';
    return byte;
}

QByteArray rowBytes(const ReceivedBytes &bytes, qint64 row, int from, int to)
{
    // `to` is limited to the bytes the row holds, because the last row may be short. Hex cells
    // outside [from, to) stay blank.
    const qsizetype start = qsizetype(row) * kRowBytes;
    const int n = int(std::clamp<qsizetype>(bytes.size() - start, 0, kRowBytes));
    to = std::min(to, n);
    // The row starts as kCharsCell - 1 spaces, and the offset and hex digits are written over them
    // by position.
    QByteArray out(kCharsCell - 1, ' ');
    char *o = out.data();
    // A pane holds at most 4 GiB, so eight digits take any offset.
    qsizetype offset = start;
    // Digits are written right to left, taking four bits at a time. Worked: offset 0x1A0 gives
    // "000001A0".
    for (int k = 7; k >= 0; --k, offset >>= 4)
        o[k] = kDigits[offset & 0xF];
    for (int k = from; k < to; ++k) {
        const unsigned char b = bytes.at(start + k);
        o[hexCell(k)] = kDigits[b >> 4];
        o[hexCell(k) + 1] = kDigits[b & 0xF];
    }
    out.append('|');
    // In the character column, bytes before `from` are spaces, so a partial first row still lines
    // up under the hex pairs.
    for (int k = 0; k < to; ++k)
        out.append(k < from ? ' ' : char(shownByte(bytes.at(start + k))));
    out.append('|');
    return out;
}

QString rowText(const ReceivedBytes &bytes, qint64 row, int from, int to)
{
    return charset::toText(rowBytes(bytes, row, from, to));
}

// The time is formatted in local time, with milliseconds.
QString timeText(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The range is clamped to the bytes held, and an empty range gives an empty string. Each row from
// the one holding `from` to the one holding the byte before `to` is copied. Worked: from =
// kRowBytes + 3 starts at row 1, with its first three bytes left blank.
QString copyText(const ReceivedBytes &bytes, qsizetype from, qsizetype to, bool times)
{
    from = std::clamp<qsizetype>(from, 0, bytes.size());
    to = std::clamp<qsizetype>(to, from, bytes.size());
    QString out;
    if (to <= from)
        return out;
    for (qint64 row = from / kRowBytes; row * kRowBytes < to; ++row) {
        const qsizetype start = qsizetype(row) * kRowBytes;
        // With `times`, each line starts with its row's time and a tab.
        if (times)
            out += timeText(bytes.rowTime(row)) + QLatin1Char('\t');
        out += rowText(bytes, row, int(std::max<qsizetype>(from - start, 0)),
                       int(std::min<qsizetype>(to - start, kRowBytes)));
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace hexrows
