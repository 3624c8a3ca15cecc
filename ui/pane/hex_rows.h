// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QString>

class ReceivedBytes;

// The rows of the hex view, laid out as `hexdump -C` lays them out: offset,
// sixteen bytes in two-digit hex in two groups of eight, and the same bytes
// between bars in the pane's character set, with '.' for each byte the text
// view draws as a picture or a boxed pair.
namespace hexrows {

constexpr int kRowBytes = 16;
// Cells of a full row: "00000000  00 … 00  00 … 00  |…16…|".
constexpr int kRowCells = 78;
constexpr int kCharsCell = 61;

// The cell where byte k (0 to 15) of a row has its first hex digit.
constexpr int hexCell(int k)
{
    return 10 + 3 * k + (k >= 8 ? 1 : 0);
}

// The byte of a row whose hex digits or character lie at or nearest `cell`.
int byteAtCell(int cell);

// The character column's byte for `byte`: itself, or '.'.
unsigned char shownByte(unsigned char byte);

// Row `row` as bytes of the character set, showing only its bytes [from, to)
// (0 to 16); the others are blank, and the character column ends after the
// last byte shown.
QByteArray rowBytes(const ReceivedBytes &bytes, qint64 row, int from = 0, int to = kRowBytes);
QString rowText(const ReceivedBytes &bytes, qint64 row, int from = 0, int to = kRowBytes);

// "HH:MM:SS.mmm" in local time.
QString timeText(qint64 msecs);

// What Copy gives in the hex view: the rows of the bytes [from, to), each
// ending in "\n", each after its time and a tab when `times` is set.
QString copyText(const ReceivedBytes &bytes, qsizetype from, qsizetype to, bool times);

} // namespace hexrows
