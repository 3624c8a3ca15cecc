// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/received_text.h"

void ReceivedText::setUtf8(bool on)
{
    m_utf8 = on;
}

void ReceivedText::setColours(bool on)
{
    m_colours = on;
}

void ReceivedText::text(const QByteArray &bytes, std::vector<Piece> &out)
{
    // With UTF-8 the decoder may keep back the bytes of an unfinished character, so this read's
    // result can be empty and then adds no piece.
    QByteArray shown = m_utf8 ? m_decoder.takePaneBytes(bytes) : bytes;
    if (!shown.isEmpty())
        out.push_back({true, std::move(shown), {}});
}

// An escape sequence ends a character still open: ESC is no continuation byte.
void ReceivedText::endOfCharacters(std::vector<Piece> &out)
{
    if (!m_decoder.pending().isEmpty())
        out.push_back({true, m_decoder.finishPaneBytes(), {}});
}

std::vector<ReceivedText::Piece> ReceivedText::take(const QByteArray &bytes)
{
    std::vector<Piece> out;
    // Without colours, escape sequences stay in the text as bytes.
    if (!m_colours) {
        text(bytes, out);
        return out;
    }
    for (const ecma48::Piece &piece : m_splitter.take(bytes)) {
        if (piece.kind == ecma48::Piece::Kind::Text) {
            text(piece.bytes, out);
            continue;
        }
        // Any sequence, SGR or not, first closes an open character so its bytes are not joined
        // across the escape.
        endOfCharacters(out);
        // Sequences other than SGR are dropped from the result.
        if (piece.kind == ecma48::Piece::Kind::ControlSequence && ecma48::isSgr(piece.bytes)) {
            const ecma48::Style next = ecma48::applySgr(m_style, piece.bytes);
            // A style piece appears only when the SGR changes the style; a repeated reset adds
            // none.
            if (next != m_style) {
                m_style = next;
                out.push_back({false, {}, m_style});
            }
        }
    }
    return out;
}

std::vector<ReceivedText::Piece> ReceivedText::flush()
{
    std::vector<Piece> out;
    // What the splitter still held, even an unfinished sequence, is given out as text.
    for (const ecma48::Piece &piece : m_splitter.finish())
        text(piece.bytes, out);
    endOfCharacters(out);
    return out;
}

void ReceivedText::reset()
{
    // The decoder's held bytes are discarded, not returned.
    m_decoder.finish();
    m_splitter.reset();
    m_style = {};
}
