// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The Integer field's list: every accepted list gives one byte per piece, the
// piece's value modulo 256; a list written from bytes reads back as them.
#include "common/byte_text.h"

#include <QByteArrayList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // Any bytes, written as a list, come back unchanged.
    if (bytetext::bytesFromDecimalList(bytetext::decimalList(input)) != input)
        std::abort();

    // Any text: accepted exactly when every piece converts.
    QByteArrayList pieces = input.split(',');
    if (input.endsWith(','))
        pieces.removeLast();
    bool allConvert = !input.isEmpty();
    QByteArray expected;
    if (input.isEmpty())
        pieces.clear();
    for (const QByteArray &piece : pieces) {
        try {
            expected.append(static_cast<char>(bytetext::toInt(piece) & 0xFF));
        } catch (const bytetext::ConversionError &) {
            allConvert = false;
            break;
        }
    }
    try {
        const QByteArray bytes = bytetext::bytesFromDecimalList(input);
        if (!input.isEmpty() && (!allConvert || bytes != expected))
            std::abort();
        if (input.isEmpty() && !bytes.isEmpty())
            std::abort();
    } catch (const bytetext::ConversionError &) {
        if (allConvert)
            std::abort();
    }
    return 0;
}
