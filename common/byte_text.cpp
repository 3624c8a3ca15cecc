// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/byte_text.h"

#include "common/charset.h"

#include <cstdint>
#include <string>

namespace bytetext {
namespace {

std::string conversionMessage(const QByteArray &text)
{
    // what() ends at a zero byte, so a zero in the text is quoted as the
    // symbol the panes show for it rather than cutting the message short.
    QString quoted = charset::toText(text);
    quoted.replace(QChar(0), charset::toVisibleChar(0));
    return "'" + quoted.toUtf8().toStdString() + "' is not a valid integer value";
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the digits from `pos` to the end in `base`, refusing an empty run, a
// stray character and any value above `limit`.
bool readDigits(const QByteArray &text, int pos, int base, std::int64_t limit, std::int64_t &value)
{
    if (pos >= text.size())
        return false;
    value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = hexDigit(text.at(pos));
        if (digit < 0 || digit >= base)
            return false;
        value = value * base + digit;
        // Checked per digit, so that any number of leading zeros is harmless
        // and a long run cannot overflow the accumulator.
        if (value > limit)
            return false;
    }
    return true;
}

} // namespace

ConversionError::ConversionError(const QByteArray &text) : std::runtime_error(conversionMessage(text)) {}

int toInt(const QByteArray &text)
{
    int pos = 0;
    while (pos < text.size() && text.at(pos) == ' ')
        ++pos;

    std::int64_t value = 0;
    const QByteArray rest = text.mid(pos);
    if (rest.startsWith('$') || rest.startsWith('x') || rest.startsWith('X')) {
        if (!readDigits(text, pos + 1, 16, 0xFFFFFFFF, value))
            throw ConversionError(text);
    } else if (rest.startsWith("0x") || rest.startsWith("0X")) {
        if (!readDigits(text, pos + 2, 16, 0xFFFFFFFF, value))
            throw ConversionError(text);
    } else {
        const bool negative = rest.startsWith('-');
        if (negative || rest.startsWith('+'))
            ++pos;
        const std::int64_t limit = negative ? std::int64_t(2147483648) : std::int64_t(2147483647);
        if (!readDigits(text, pos, 10, limit, value))
            throw ConversionError(text);
        return static_cast<int>(negative ? -value : value);
    }
    // Hexadecimal from 80000000 up stands for the negative 32-bit values.
    return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

QByteArray decimal(int value)
{
    return QByteArray::number(value);
}

QByteArray decimalList(const QByteArray &bytes)
{
    QByteArray list;
    list.reserve(bytes.size() * 4);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            list += ',';
        list += QByteArray::number(static_cast<unsigned char>(bytes.at(i)));
    }
    return list;
}

QByteArray bytesFromDecimalList(const QByteArray &list)
{
    QByteArray bytes;
    int start = 0;
    while (start < list.size()) {
        int comma = list.indexOf(',', start);
        if (comma < 0)
            comma = list.size();
        const int value = toInt(list.mid(start, comma - start));
        bytes += static_cast<char>(value & 0xFF);
        start = comma + 1;
    }
    return bytes;
}

QByteArray bitString(int value)
{
    QByteArray bits(8, '0');
    for (int bit = 0; bit < 8; ++bit) {
        if (value & (1 << bit))
            bits[7 - bit] = '1';
    }
    return bits;
}

} // namespace bytetext
