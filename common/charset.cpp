// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/charset.h"

#include <array>

namespace charset {
namespace {

// Windows-1252 from 0x80 to 0x9F; the unassigned bytes keep their own number.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Control bytes 0x00 to 0x1F map to consecutive code points from this one, so byte 0x0A is drawn
// as U+240A; pictureByte() subtracts it again to get the byte back.
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;
// U+FFFD, the Unicode replacement character, is what toVisibleChar() draws for each of the five
// unassigned bytes.
constexpr char16_t kUnassignedPicture = 0xFFFD;

// Each byte as `character` gives it, and each CR LF pair as one "\n".
QString withLineBreaks(const QByteArray &bytes, QChar (*character)(unsigned char))
{
    // One unit per byte is reserved; each CR LF pair only shrinks the result, so the reserve is
    // never too small.
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // A CR joins only an LF that directly follows it in this same array; a lone CR, or one
        // that ends the array, goes through `character` like any other byte.
        if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += QLatin1Char('\n');
            ++i;
        } else {
            out += character(byte);
        }
    }
    return out;
}

} // namespace

// Bytes 0 to 31 come back from U+2400 to U+241F and 0x7F from U+2421; every other character gives
// -1, so callers test the result with >= 0.
int pictureByte(QChar ch)
{
    const char16_t code = ch.unicode();
    if (code >= kControlPictures && code < kControlPictures + 0x20)
        return code - kControlPictures;
    if (code == kDeletePicture)
        return 0x7F;
    return -1;
}

bool isUnassigned(unsigned char byte)
{
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// Only 0x80 to 0x9F go through the table; every other byte is the Unicode code point of the same
// number.
QChar toChar(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(kHighControls[byte - 0x80]);
    return QChar(char16_t(byte));
}

unsigned char toByte(QChar ch)
{
    const char16_t code = ch.unicode();
    // Code points below 0x80 and from 0xA0 to 0xFF are their own byte; anything else is looked up
    // in the table, and a code point the table does not hold becomes '?'.
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<unsigned char>(code);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == code)
            return static_cast<unsigned char>(0x80 + i);
    }
    return '?';
}

QString toText(const QByteArray &bytes)
{
    // Exactly one QChar per byte, so the string is sized up front and filled through a raw
    // pointer.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (char b : bytes)
        *out++ = toChar(static_cast<unsigned char>(b));
    return text;
}

QByteArray fromText(const QString &text)
{
    // Sized for one byte per UTF-16 unit; a surrogate pair writes one byte for two units, so the
    // array is cut to what was written at the end.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // A high surrogate without a low one after it falls through to toByte(), which also gives
        // '?'. Pictures are tested before toByte() so that U+240A comes back as 0x0A rather than
        // '?'.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            *out++ = '?';
            ++i;
        } else if (const int picture = pictureByte(ch); picture >= 0) {
            *out++ = static_cast<char>(picture);
        } else {
            *out++ = static_cast<char>(toByte(ch));
        }
    }
    bytes.resize(out - bytes.constData());
    return bytes;
}

QChar toVisibleChar(unsigned char byte)
{
    // Tab, CR and LF keep their own character, so a pane still lays them out as white space and
    // line breaks.
    if (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n')
        return QChar(char16_t(kControlPictures + byte));
    if (byte == 0x7F)
        return QChar(kDeletePicture);
    if (isUnassigned(byte))
        return QChar(kUnassignedPicture);
    return toChar(byte);
}

QString toVisibleText(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (char b : bytes)
        *out++ = toVisibleChar(static_cast<unsigned char>(b));
    return text;
}

QString toCopyText(const QByteArray &bytes)
{
    return withLineBreaks(bytes, toChar);
}

namespace {

// Each byte from 0x80 on in UTF-8: two bytes, or three for some of 0x80-0x9F.
struct Utf8
{
    unsigned char length;
    char bytes[3];
};

// Runs at compile time; each high byte takes the code point toChar() gives it and is encoded in
// UTF-8. Example: 0xE9 stays U+00E9, below 0x800, so it becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
// 0xA9.
constexpr std::array<Utf8, 128> makeHighUtf8()
{
    std::array<Utf8, 128> table{};
    for (int b = 0x80; b < 0x100; ++b) {
        const char16_t code = b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b);
        Utf8 &u = table[b - 0x80];
        if (code < 0x800) {
            u = {2, {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F)), 0}};
        } else {
            u = {3, {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))}};
        }
    }
    return table;
}

constexpr std::array<Utf8, 128> kHighUtf8 = makeHighUtf8();

} // namespace

// Starts at one output byte per input byte, adds each high byte's extra UTF-8 bytes and takes one
// off for each CR that pairs with an LF. Example: a piece holding only CR, with nextByte '\n',
// gives 0.
qsizetype copyUtf8Size(const char *bytes, qsizetype size, int nextByte)
{
    qsizetype length = size;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80)
            length += kHighUtf8[byte - 0x80].length - 1;
        else if (byte == '\r' && (i + 1 < size ? bytes[i + 1] == '\n' : nextByte == '\n'))
            --length;
    }
    return length;
}

// Must be given the same bytes and nextByte as copyUtf8Size(), which tells how much room `out`
// needs; it then writes exactly that many bytes.
char *writeCopyUtf8(const char *bytes, qsizetype size, int nextByte, char *out)
{
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            const Utf8 &u = kHighUtf8[byte - 0x80];
            out[0] = u.bytes[0];
            out[1] = u.bytes[1];
            // The third slot is copied only for three-byte codes.
            if (u.length == 3)
                out[2] = u.bytes[2];
            out += u.length;
        } else if (byte != '\r' || (i + 1 < size ? bytes[i + 1] != '\n' : nextByte != '\n')) {
            // A CR LF pair is the clipboard's "\n": its LF alone.
            *out++ = char(byte);
        }
    }
    return out;
}

QString toFieldText(const QByteArray &bytes)
{
    // Unlike toVisibleChar(), tab, CR and LF become pictures too and the unassigned bytes keep
    // their own character, so fromText() maps every byte of the result back to the byte it came
    // from.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        if (byte < 0x20)
            *out++ = QChar(char16_t(kControlPictures + byte));
        else if (byte == 0x7F)
            *out++ = QChar(kDeletePicture);
        else
            *out++ = toChar(byte);
    }
    return text;
}

QString toDisplayText(const QByteArray &bytes)
{
    return withLineBreaks(bytes, toVisibleChar);
}

} // namespace charset
