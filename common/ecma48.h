// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>

#include <vector>

// Escape sequences in received text, as ECMA-48 forms them: a control
// sequence is ESC "[", parameter bytes 0x30 to 0x3F, intermediate bytes 0x20
// to 0x2F and one final byte 0x40 to 0x7E; a command string (ESC "]" OSC, and
// ESC "P", "X", "^", "_") ends at ESC "\", an OSC at BEL too; any other escape
// is ESC, intermediate bytes and one final byte 0x30 to 0x7E. Any other byte,
// or a sequence longer than kLongestSequence, ends a sequence unfinished: its
// bytes are text again, so that one stray ESC never hides a stream.
namespace ecma48 {

inline constexpr int kLongestSequence = 256;

struct Piece
{
    enum class Kind { Text, ControlSequence, CommandString, Escape };
    Kind kind;
    QByteArray bytes;

    bool operator==(const Piece &o) const { return kind == o.kind && bytes == o.bytes; }
};

// Splits a stream that arrives in pieces cut anywhere, so that what the
// pieces give, then finish(), is what the pieces joined give at once (text
// pieces aside, which may be cut where the stream was). A sequence still open
// at the end of a piece waits for the next.
class Splitter
{
public:
    std::vector<Piece> take(const QByteArray &piece);
    // The end of the stream: a sequence still open is text.
    std::vector<Piece> finish();
    // The bytes of a sequence still open: fewer than kLongestSequence.
    const QByteArray &pending() const { return m_sequence; }
    void reset();

private:
    enum class State { Ground, Escape, Parameters, Intermediates, EscapeIntermediates, String, StringEscape };
    void step(unsigned char byte, std::vector<Piece> &out, QByteArray &text);
    // The open sequence becomes text, and `byte` is read again from the start.
    void giveBack(unsigned char byte, std::vector<Piece> &out, QByteArray &text);
    void complete(Piece::Kind kind, std::vector<Piece> &out, QByteArray &text);

    State m_state = State::Ground;
    QByteArray m_sequence;
};

// A colour chosen by SGR: the default, one of the 256 indexed colours (the
// first 16 the named ones), or a 24-bit colour 0xRRGGBB.
struct Colour
{
    enum class Kind : unsigned char { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    unsigned value = 0;

    bool operator==(const Colour &o) const { return kind == o.kind && value == o.value; }
    bool operator!=(const Colour &o) const { return !(*this == o); }
};

// What SGR sets of the text that follows it.
struct Style
{
    Colour foreground;
    Colour background;
    bool bold = false;

    bool operator==(const Style &o) const
    {
        return foreground == o.foreground && background == o.background && bold == o.bold;
    }
    bool operator!=(const Style &o) const { return !(*this == o); }
};

// Whether a control sequence is SGR: ESC "[", digits, ";" and ":", then "m".
bool isSgr(const QByteArray &sequence);
// The style after the SGR sequence `sequence`: the 16 colours (30-37, 40-47,
// 90-97, 100-107), 256 colours and 24-bit colours (38/48 with 5;n or 2;r;g;b,
// by ";" or ":"), the defaults (39, 49), bold (1, 22) and reset (0 or none).
// Other attributes are passed over.
Style applySgr(Style style, const QByteArray &sequence);

} // namespace ecma48
