// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The standard integer conversion against a plain reference reading of the
// same rules: both must agree on every input, value and error message alike.
#include "common/byte_text.h"
#include "common/charset.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// Reads the same rules plainly: leading spaces are skipped, then an optional prefix, then at least
// one digit; nullopt stands for the cases where toInt must throw.
std::optional<int> reference(const QByteArray &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const QByteArray rest = text.mid(i);
    int base = 10;
    qsizetype digits = 0;
    bool negative = false;
    // Hex takes "0x", "0X", "$", "x" or "X"; a sign is only read for decimal, so "-0x1" fails on
    // the 'x'.
    if (rest.startsWith("0x") || rest.startsWith("0X")) {
        base = 16;
        digits = 2;
    } else if (rest.startsWith('$') || rest.startsWith('x') || rest.startsWith('X')) {
        base = 16;
        digits = 1;
    } else if (rest.startsWith('+') || rest.startsWith('-')) {
        negative = rest.startsWith('-');
        digits = 1;
    }
    // A prefix with no digits after it, such as "$" or "-", is not a number.
    const QByteArray number = rest.mid(digits);
    if (number.isEmpty())
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : number) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + d;
        // Checked after every digit, so the running value stays below 0xFFFFFFFF * 16 + 15 and
        // cannot wrap.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    // Hex covers all 32 bits as a pattern: "0xFFFFFFFF" gives -1.
    if (base == 16)
        return static_cast<int>(static_cast<uint32_t>(value));
    // Decimal allows -2147483648 but rejects 2147483648 without a sign.
    if (negative ? value > 2147483648ull : value > 2147483647ull)
        return std::nullopt;
    // Negating in long long keeps 2147483648 from overflowing int before the cast.
    return negative ? static_cast<int>(-static_cast<long long>(value)) : static_cast<int>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<int> expected = reference(text);
    try {
        const int value = bytetext::toInt(text);
        if (!expected || *expected != value)
            std::abort();
        // A value written back in decimal reads as itself.
        if (bytetext::toInt(bytetext::decimal(value)) != value)
            std::abort();
    } catch (const bytetext::ConversionError &e) {
        if (expected)
            std::abort();
        // The expected message quotes the input through the charset, with each NUL byte shown as
        // its visible character.
        const QString quoted = charset::toText(text).replace(QChar(0), charset::toVisibleChar(0));
        const QString message = QStringLiteral("'%1' is not a valid integer value").arg(quoted);
        if (QString::fromUtf8(e.what()) != message)
            std::abort();
    }
    return 0;
}
