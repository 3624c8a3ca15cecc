// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers

// Received bytes read as UTF-8: however the stream is cut, the characters and
// stray bytes are those of the whole stream; every byte is in exactly one
// unit; a well-formed text reads as Qt reads it; a field gives any bytes back.
#include "common/utf8_stream.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the cuts; the rest is the received stream.
    std::uint32_t seed = data[0];
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    utf8::StreamDecoder stream;
    std::vector<utf8::Unit> cut;
    qsizetype at = 0;
    while (at < input.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>((seed >> 16) % 7, input.size() - at);
        for (const utf8::Unit &unit : stream.take(input.mid(at, length)))
            cut.push_back(unit);
        at += length;
        if (stream.pending().size() > 3)
            std::abort();
    }
    for (const utf8::Unit &unit : stream.finish())
        cut.push_back(unit);
    const std::vector<utf8::Unit> whole = utf8::decode(input);
    if (cut != whole)
        std::abort();

    // Each unit is its own bytes again, in order.
    QByteArray again;
    bool wellFormed = true;
    for (const utf8::Unit &unit : whole) {
        if (!unit.valid) {
            wellFormed = false;
            if (unit.length != 1 || unit.code < 0x80 || unit.code > 0xFF)
                std::abort();
            again += char(unit.code);
            continue;
        }
        const QByteArray bytes = utf8::encode(QString::fromUcs4(&unit.code, 1));
        if (bytes.size() != unit.length)
            std::abort();
        again += bytes;
    }
    if (again != input)
        std::abort();
    if (wellFormed && QString::fromUtf8(input).toUcs4().size() != qsizetype(whole.size()))
        std::abort();

    // A field shows any bytes and gives them back.
    if (utf8::fromFieldText(utf8::toFieldText(input)) != input)
        std::abort();
    return 0;
}
