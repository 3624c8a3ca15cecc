// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/ecma48.h"

#include <algorithm>

namespace ecma48 {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;

bool isIntermediate(unsigned char b)
{
    // Intermediate bytes: space and the punctuation 0x20 to 0x2F.
    return b >= 0x20 && b <= 0x2F;
}

bool isParameter(unsigned char b)
{
    return b >= 0x30 && b <= 0x3F;
}

bool isFinal(unsigned char b)
{
    return b >= 0x40 && b <= 0x7E;
}

// What a command string may hold besides its end: format effectors, the
// printable characters, and bytes of the 8-bit half (UTF-8 in a title).
bool isStringByte(unsigned char b)
{
    // Any other C0 byte inside a string, ESC and BEL aside, makes the string text again through
    // giveBack().
    return (b >= 0x08 && b <= 0x0D) || (b >= 0x20 && b <= 0x7E) || b >= 0x80;
}

void flushText(std::vector<Piece> &out, QByteArray &text)
{
    // An empty run pushes nothing, so take() never returns an empty Text piece.
    if (text.isEmpty())
        return;
    out.push_back({Piece::Kind::Text, text});
    text.clear();
}

} // namespace

// Text gathers in `text` and goes out as one Text piece before each sequence that completes, and
// again at the end of the call. A sequence still open at the end stays in m_sequence and goes on
// with the next call, so a sequence split across reads is still found.
std::vector<Piece> Splitter::take(const QByteArray &piece)
{
    std::vector<Piece> out;
    QByteArray text;
    for (const char b : piece) {
        step(static_cast<unsigned char>(b), out, text);
        // A sequence that has reached the longest one without its end can
        // never be one.
        if (m_sequence.size() >= kLongestSequence) {
            // The check follows every byte, so m_sequence never grows past kLongestSequence; the
            // held bytes become ordinary text.
            text += m_sequence;
            reset();
        }
    }
    flushText(out, text);
    return out;
}

std::vector<Piece> Splitter::finish()
{
    std::vector<Piece> out;
    // Gives back a sequence still open at the end of the stream as text, so none of the held bytes
    // is lost.
    if (!m_sequence.isEmpty())
        out.push_back({Piece::Kind::Text, m_sequence});
    reset();
    return out;
}

void Splitter::reset()
{
    m_sequence.clear();
    m_state = State::Ground;
}

void Splitter::giveBack(unsigned char byte, std::vector<Piece> &out, QByteArray &text)
{
    // The byte that broke the sequence is stepped again from Ground, so an ESC there starts a new
    // sequence. Example: ESC [ 1 ESC [ m gives the text ESC [ 1 and then the control sequence ESC
    // [ m.
    text += m_sequence;
    reset();
    step(byte, out, text);
}

void Splitter::complete(Piece::Kind kind, std::vector<Piece> &out, QByteArray &text)
{
    // Text gathered before the sequence goes out first, keeping the pieces in stream order.
    flushText(out, text);
    out.push_back({kind, m_sequence});
    reset();
}

void Splitter::step(unsigned char byte, std::vector<Piece> &out, QByteArray &text)
{
    if (m_state == State::Ground) {
        if (byte == kEsc) {
            m_sequence = QByteArray(1, char(kEsc));
            m_state = State::Escape;
        } else {
            text += char(byte);
        }
        return;
    }
    // An ESC has been seen inside a command string; ESC followed by a backslash is the string
    // terminator.
    if (m_state == State::StringEscape) {
        if (byte == '\\') {
            m_sequence += char(byte);
            complete(Piece::Kind::CommandString, out, text);
            return;
        }
        // The ESC did not end the string: the string is text, and the ESC
        // begins a sequence of its own.
        m_sequence.chop(1);
        text += m_sequence;
        reset();
        step(kEsc, out, text);
        step(byte, out, text);
        return;
    }
    // Ground and StringEscape are handled above and appear only so that the switch covers every
    // state.
    switch (m_state) {
    case State::Ground:
    case State::StringEscape:
        break;
    case State::Escape:
        // After ESC: '[' opens a control sequence; ']', 'P', 'X', '^' and '_' open the command
        // strings of ECMA-48 (OSC, DCS, SOS, PM, APC).
        if (byte == '[') {
            m_state = State::Parameters;
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
            m_state = State::String;
        } else if (isIntermediate(byte)) {
            m_state = State::EscapeIntermediates;
        } else if (byte >= 0x30 && byte <= 0x7E) {
            m_sequence += char(byte);
            complete(Piece::Kind::Escape, out, text);
            return;
        } else {
            giveBack(byte, out, text);
            return;
        }
        // The opener or intermediate is kept and the sequence waits for more bytes.
        m_sequence += char(byte);
        return;
    case State::Parameters:
    case State::Intermediates:
        if (isFinal(byte)) {
            m_sequence += char(byte);
            complete(Piece::Kind::ControlSequence, out, text);
        } else if (isIntermediate(byte)) {
            m_state = State::Intermediates;
            m_sequence += char(byte);
        } else if (isParameter(byte) && m_state == State::Parameters) {
            m_sequence += char(byte);
        } else {
            giveBack(byte, out, text);
        }
        return;
    case State::EscapeIntermediates:
        if (isIntermediate(byte)) {
            m_sequence += char(byte);
        } else if (byte >= 0x30 && byte <= 0x7E) {
            m_sequence += char(byte);
            complete(Piece::Kind::Escape, out, text);
        } else {
            giveBack(byte, out, text);
        }
        return;
    case State::String:
        if (byte == kEsc) {
            m_state = State::StringEscape;
            m_sequence += char(byte);
        } else if (byte == kBel && m_sequence.at(1) == ']') {
            m_sequence += char(byte);
            complete(Piece::Kind::CommandString, out, text);
        } else if (isStringByte(byte)) {
            m_sequence += char(byte);
        } else {
            giveBack(byte, out, text);
        }
        return;
    }
}

bool isSgr(const QByteArray &sequence)
{
    // Only digits, ';' and ':' may stand between "ESC [" and 'm', so a sequence with a private
    // marker such as '?' is not SGR; "ESC [ m" with nothing between passes.
    if (sequence.size() < 3 || !sequence.startsWith("\x1b[") || !sequence.endsWith('m'))
        return false;
    return std::all_of(sequence.begin() + 2, sequence.end() - 1,
                       [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

namespace {

// One parameter of an SGR sequence, with its ":" sub-parameters; an empty
// one counts as 0.
using Parameter = std::vector<unsigned>;

std::vector<Parameter> parameters(const QByteArray &sequence)
{
    // Begins with one parameter holding 0, so "ESC [ m" reads as a single 0, a full reset.
    std::vector<Parameter> out(1, Parameter(1, 0));
    for (qsizetype i = 2; i + 1 < sequence.size(); ++i) {
        const char c = sequence[i];
        if (c == ';')
            out.emplace_back(1, 0);
        else if (c == ':')
            out.back().push_back(0);
        else
            out.back().back() = std::min(out.back().back() * 10 + unsigned(c - '0'), 0xFFFFu);
    }
    return out;
}

// A colour of 38 or 48 from `values` (5, n or 2, r, g, b), or nothing when they do
// not make one.
bool colourFrom(const std::vector<unsigned> &values, Colour &colour)
{
    if (values.size() >= 2 && values[0] == 5) {
        if (values[1] > 255)
            return false;
        colour = {Colour::Kind::Indexed, values[1]};
        return true;
    }
    if (values.size() >= 4 && values[0] == 2) {
        // The colon form may carry a colour space before the components.
        const std::size_t at = values.size() >= 5 ? values.size() - 3 : 1;
        if (values[at] > 255 || values[at + 1] > 255 || values[at + 2] > 255)
            return false;
        // Packed as 0xRRGGBB.
        colour = {Colour::Kind::Rgb, values[at] << 16 | values[at + 1] << 8 | values[at + 2]};
        return true;
    }
    return false;
}

} // namespace

Style applySgr(Style style, const QByteArray &sequence)
{
    if (!isSgr(sequence))
        return style;
    const std::vector<Parameter> params = parameters(sequence);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const unsigned p = params[i][0];
        if (p == 38 || p == 48) {
            Colour &target = p == 38 ? style.foreground : style.background;
            std::vector<unsigned> values;
            // The colon form keeps its values inside this one parameter; a colour that cannot be
            // read leaves the old one and the loop goes on.
            if (params[i].size() > 1) {
                values.assign(params[i].begin() + 1, params[i].end());
                colourFrom(values, target);
            } else {
                // The ";" form takes the parameters that follow.
                const std::size_t wanted = i + 1 < params.size() && params[i + 1][0] == 5 ? 2 : 4;
                for (std::size_t k = i + 1; k < params.size() && values.size() < wanted; ++k)
                    values.push_back(params[k][0]);
                if (colourFrom(values, target))
                    i += values.size();
                else
                    i = params.size();
            }
        } else if (p == 0) {
            // Resets everything, colours set earlier in the same sequence included.
            style = Style();
        } else if (p == 1) {
            style.bold = true;
        } else if (p == 22) {
            style.bold = false;
        } else if (p >= 30 && p <= 37) {
            style.foreground = {Colour::Kind::Indexed, p - 30};
        } else if (p == 39) {
            style.foreground = {};
        } else if (p >= 40 && p <= 47) {
            style.background = {Colour::Kind::Indexed, p - 40};
        } else if (p == 49) {
            style.background = {};
        } else if (p >= 90 && p <= 97) {
            // Bright colours 90 to 97 and 100 to 107 are indexes 8 to 15; codes not listed leave
            // the style unchanged.
            style.foreground = {Colour::Kind::Indexed, p - 90 + 8};
        } else if (p >= 100 && p <= 107) {
            style.background = {Colour::Kind::Indexed, p - 100 + 8};
        }
    }
    return style;
}

} // namespace ecma48
