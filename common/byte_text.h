// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>

#include <stdexcept>

// Byte strings: every character of a field, a send, a receive or a log line is
// one byte 0..255 in the program's 8-bit character set (common/charset.h).
namespace bytetext {

// A text that the standard integer conversion does not take. The message is
// UTF-8 and quotes the offending text.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QByteArray &text);
};

// Optional leading blanks, then [+-]decimal in the 32-bit range, or one of
// "$", "x", "X", "0x", "0X" and up to FFFFFFFF hexadecimal digits read as
// two's complement. Anything else throws ConversionError.
int toInt(const QByteArray &text);

// Plain decimal without leading zeros; a minus sign for negative values.
QByteArray decimal(int value);

// "72,105,33" for the bytes of "Hi!"; empty for no bytes.
QByteArray decimalList(const QByteArray &bytes);

// The bytes a comma-separated list of integers stands for, each value taken
// modulo 256. A trailing comma is allowed; an empty piece or any piece that
// toInt() refuses throws ConversionError with that piece. Zero bytes are kept:
// truncating at the first one is the caller's business.
QByteArray bytesFromDecimalList(const QByteArray &list);

// Eight characters '1' or '0', bit 7 first. Only the low 8 bits count.
QByteArray bitString(int value);

} // namespace bytetext
