// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Received bytes read as UTF-8: each well-formed sequence is one character,
// and every byte that is not part of one stands for itself, as the
// Unicode standard's "maximal subpart" practice cuts them.
namespace utf8 {

// One character or one stray byte of the stream.
struct Unit
{
    // The code point, or for a stray byte the byte's value.
    char32_t code;
    // How many bytes of the stream it took: 1 to 4, always 1 for a stray byte.
    int length;
    bool valid;

    bool operator==(const Unit &o) const { return code == o.code && length == o.length && valid == o.valid; }
};

// What the bytes from `at` begin with. `incomplete` is set, and nothing is
// decided, where they end before a sequence that could still be well formed
// is complete.
struct Start
{
    Unit unit;
    bool incomplete;
};
Start decodeAt(const char *at, const char *end);

// The units of a whole text; a sequence cut off by its end gives stray bytes.
std::vector<Unit> decode(const QByteArray &bytes);

// Whether `byte` can begin a unit: anything but a continuation byte (0x80 to
// 0xBF). A continuation byte begins one only where it is stray.
inline bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The UTF-8 bytes of `text`; a lone surrogate becomes U+FFFD.
QByteArray encode(const QString &text);

// A one-line field that holds bytes read as UTF-8: each character as itself,
// each control byte as the picture the 8-bit field shows for it, and each
// stray byte as a private-use character (U+F700 plus the byte) that the field
// draws as a boxed hex pair, so that any bytes go in and come back unchanged.
QString toFieldText(const QByteArray &bytes);
QByteArray fromFieldText(const QString &text);
inline constexpr char16_t kStrayBase = 0xF700;
// The stray byte a field character stands for, or -1.
int strayByte(QChar ch);

// Decodes a stream that arrives in pieces cut anywhere, so that the units of
// the pieces, then of finish(), equal decode() of the pieces joined. A
// sequence still open at the end of a piece waits for the next one.
class StreamDecoder
{
public:
    std::vector<Unit> take(const QByteArray &piece);
    // The end of the stream: what waits becomes stray bytes.
    std::vector<Unit> finish();
    // The bytes of a sequence still open, at most three.
    const QByteArray &pending() const { return m_pending; }

private:
    QByteArray m_pending;
};

} // namespace utf8
