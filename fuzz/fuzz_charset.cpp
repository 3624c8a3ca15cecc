// The byte <-> character mapping: one-to-one over all bytes, '?' for any
// character outside the set, and one visible character per byte.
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

    // The same input read as UTF-16 characters typed by a user.
    const QString typed(reinterpret_cast<const QChar *>(data), static_cast<qsizetype>(size / 2));
    const QByteArray typedBytes = charset::fromText(typed);
    if (typedBytes.size() != typed.size())
        std::abort();
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar back = charset::toChar(static_cast<unsigned char>(typedBytes[i]));
        if (back != typed[i] && typedBytes[i] != '?')
            std::abort();
    }
    return 0;
}
