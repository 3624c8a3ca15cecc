// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The byte <-> character mapping: one-to-one over all bytes, '?' for any
// character outside the set, one visible character per byte, and a field's
// text that gives its bytes back.
#include "common/charset.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = charset::toText(bytes);
    if (text.size() != bytes.size() || charset::fromText(text) != bytes)
        std::abort();
    const QString visible = charset::toVisibleText(bytes);
    if (visible.size() != bytes.size())
        std::abort();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool shownAsIs = b >= 0x20 || b == '\t' || b == '\r' || b == '\n';
        if (shownAsIs && b != 0x7F && visible[i] != text[i] && charset::toByte(visible[i]) == b)
            std::abort();
    }

    // A field shows any bytes and gives them back.
    const QString field = charset::toFieldText(bytes);
    if (field.size() != bytes.size() || charset::fromText(field) != bytes)
        std::abort();
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool control = b < 0x20 || b == 0x7F;
        if (control ? !field[i].isPrint() || field[i].isSpace() : field[i] != text[i])
            std::abort();
    }

    // The same input read as UTF-16 characters typed by a user: one byte per
    // character, a surrogate pair being one character.
    const QString typed(reinterpret_cast<const QChar *>(data), static_cast<qsizetype>(size / 2));
    const QByteArray typedBytes = charset::fromText(typed);
    qsizetype at = 0;
    for (qsizetype i = 0; i < typed.size(); ++i, ++at) {
        if (at >= typedBytes.size())
            std::abort();
        const auto byte = static_cast<unsigned char>(typedBytes[at]);
        if (typed[i].isHighSurrogate() && i + 1 < typed.size() && typed[i + 1].isLowSurrogate()) {
            ++i;
            if (byte != '?')
                std::abort();
            continue;
        }
        const QChar back = charset::toChar(byte);
        const bool picture = charset::toFieldText(QByteArray(1, char(byte))).at(0) == typed[i];
        if (back != typed[i] && byte != '?' && !picture)
            std::abort();
    }
    if (at != typedBytes.size())
        std::abort();
    return 0;
}
