// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/hex_rows.h"

#include "common/charset.h"
#include "common/utf8_stream.h"
#include "ui/pane/received_bytes.h"

#include <QDateTime>

#include <algorithm>

namespace hexrows {

namespace {

const char kDigits[] = "0123456789ABCDEF";

} // namespace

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
    if (byte < 0x20 || byte == 0x7F || charset::isUnassigned(byte))
        return '.';
    return byte;
}

QByteArray rowBytes(const ReceivedBytes &bytes, qint64 row, int from, int to)
{
    const qsizetype start = qsizetype(row) * kRowBytes;
    const int n = int(std::clamp<qsizetype>(bytes.size() - start, 0, kRowBytes));
    to = std::min(to, n);
    QByteArray out(kCharsCell - 1, ' ');
    char *o = out.data();
    // A pane holds at most 4 GiB, so eight digits take any offset.
    qsizetype offset = start;
    for (int k = 7; k >= 0; --k, offset >>= 4)
        o[k] = kDigits[offset & 0xF];
    for (int k = from; k < to; ++k) {
        const unsigned char b = bytes.at(start + k);
        o[hexCell(k)] = kDigits[b >> 4];
        o[hexCell(k) + 1] = kDigits[b & 0xF];
    }
    out.append('|');
    for (int k = 0; k < to; ++k)
        out.append(k < from ? ' ' : char(shownByte(bytes.at(start + k))));
    out.append('|');
    return out;
}

QString rowText(const ReceivedBytes &bytes, qint64 row, int from, int to, bool utf8)
{
    QString text = charset::toText(rowBytes(bytes, row, from, to));
    if (utf8) {
        const std::array<char32_t, kRowBytes> shown = utf8Characters(bytes, row);
        // One character a cell: one beyond the Basic Multilingual Plane
        // would take two.
        for (int k = std::max(from, 0); k < to && kCharsCell + k < text.size() - 1; ++k)
            text[kCharsCell + k] = shown[std::size_t(k)] > 0xFFFF ? QChar(0xFFFD) : QChar(char16_t(shown[std::size_t(k)]));
    }
    return text;
}

std::array<char32_t, kRowBytes> utf8Characters(const ReceivedBytes &bytes, qint64 row)
{
    std::array<char32_t, kRowBytes> out{};
    const qsizetype start = qsizetype(row) * kRowBytes;
    const auto window = [&bytes](qsizetype from, char *into) {
        int n = 0;
        for (; n < 4 && from + n < bytes.size(); ++n)
            into[n] = bytes.at(from + n);
        return n;
    };
    for (int k = 0; k < kRowBytes && start + k < bytes.size(); ++k) {
        const qsizetype pos = start + k;
        const auto byte = static_cast<unsigned char>(bytes.at(pos));
        out[std::size_t(k)] = '.';
        if (byte < 0x80) {
            out[std::size_t(k)] = shownByte(byte);
            continue;
        }
        // A continuation byte is '.', whether a character began before it or
        // it is stray.
        if (utf8::isContinuation(byte))
            continue;
        char four[4];
        const int n = window(pos, four);
        const utf8::Start at = utf8::decodeAt(four, four + n);
        if (at.unit.valid)
            out[std::size_t(k)] = at.unit.code;
    }
    return out;
}

QString timeText(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString copyText(const ReceivedBytes &bytes, qsizetype from, qsizetype to, bool times, bool utf8)
{
    from = std::clamp<qsizetype>(from, 0, bytes.size());
    to = std::clamp<qsizetype>(to, from, bytes.size());
    QString out;
    if (to <= from)
        return out;
    for (qint64 row = from / kRowBytes; row * kRowBytes < to; ++row) {
        const qsizetype start = qsizetype(row) * kRowBytes;
        if (times)
            out += timeText(bytes.rowTime(row)) + QLatin1Char('\t');
        out += rowText(bytes, row, int(std::max<qsizetype>(from - start, 0)),
                       int(std::min<qsizetype>(to - start, kRowBytes)), utf8);
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace hexrows
