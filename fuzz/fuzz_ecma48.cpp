// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers

// Escape sequences in received text: however the stream is cut, the text and
// the sequences are those of the whole stream, and so are the styles they
// set; no byte is lost or doubled; an open sequence never holds back more
// than the longest sequence, so a stray ESC hides a bounded number of bytes.
#include "common/ecma48.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Adjacent text pieces joined: where the stream was cut may split the text.
std::vector<ecma48::Piece> joined(const std::vector<ecma48::Piece> &pieces)
{
    std::vector<ecma48::Piece> out;
    for (const ecma48::Piece &piece : pieces) {
        if (piece.bytes.isEmpty())
            std::abort();
        if (piece.kind == ecma48::Piece::Kind::Text && !out.empty() && out.back().kind == piece.kind)
            out.back().bytes += piece.bytes;
        else
            out.push_back(piece);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::uint32_t seed = data[0];
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    ecma48::Splitter stream;
    std::vector<ecma48::Piece> cut;
    qsizetype at = 0;
    while (at < input.size()) {
        seed = seed * 1103515245u + 12345u;
        // Now and then a long piece, so that the bound on a sequence is met.
        const qsizetype longest = (seed >> 28) == 0 ? 600 : 9;
        const qsizetype length = std::min<qsizetype>((seed >> 16) % longest, input.size() - at);
        for (ecma48::Piece &piece : stream.take(input.mid(at, length)))
            cut.push_back(std::move(piece));
        at += length;
        if (stream.pending().size() >= ecma48::kLongestSequence)
            std::abort();
    }
    for (ecma48::Piece &piece : stream.finish())
        cut.push_back(std::move(piece));

    ecma48::Splitter once;
    std::vector<ecma48::Piece> whole = once.take(input);
    for (ecma48::Piece &piece : once.finish())
        whole.push_back(std::move(piece));
    const std::vector<ecma48::Piece> a = joined(cut);
    const std::vector<ecma48::Piece> b = joined(whole);
    if (a != b)
        std::abort();

    QByteArray again;
    ecma48::Style style;
    for (const ecma48::Piece &piece : b) {
        again += piece.bytes;
        if (piece.kind == ecma48::Piece::Kind::Text)
            continue;
        if (piece.bytes.size() > ecma48::kLongestSequence || piece.bytes[0] != '\x1b')
            std::abort();
        // A sequence read alone is that one sequence.
        ecma48::Splitter alone;
        const std::vector<ecma48::Piece> itself = alone.take(piece.bytes);
        if (itself.size() != 1 || !(itself[0] == piece) || !alone.pending().isEmpty())
            std::abort();
        style = ecma48::applySgr(style, piece.bytes);
    }
    if (again != input)
        std::abort();
    if (style.foreground.kind == ecma48::Colour::Kind::Indexed && style.foreground.value > 255)
        std::abort();
    return 0;
}
