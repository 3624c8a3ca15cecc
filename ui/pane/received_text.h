// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "common/ecma48.h"
#include "common/utf8_stream.h"

#include <QByteArray>

#include <vector>

// What a pane's text view makes of received bytes under its choices: with
// colours, escape sequences are taken out and SGR tells the style of the text
// that follows; with UTF-8, the text is decoded into the pane's well-formed
// bytes. Both hold back a sequence still open at the end of a read, so the
// result never depends on how the stream was cut.
class ReceivedText
{
public:
    struct Piece
    {
        // Text, or else the style from here on.
        bool isText;
        QByteArray bytes;
        ecma48::Style style;
    };

    void setUtf8(bool on);
    bool utf8() const { return m_utf8; }
    void setColours(bool on);
    bool colours() const { return m_colours; }
    // Neither choice: the bytes are the text as they are.
    bool passesThrough() const { return !m_utf8 && !m_colours; }

    std::vector<Piece> take(const QByteArray &bytes);
    // What is held back, as text, as before a choice changes.
    std::vector<Piece> flush();
    // Forgets what is held back and the style, as a clear does.
    void reset();

private:
    void text(const QByteArray &bytes, std::vector<Piece> &out);
    void endOfCharacters(std::vector<Piece> &out);

    bool m_utf8 = false;
    bool m_colours = false;
    utf8::StreamDecoder m_decoder;
    ecma48::Splitter m_splitter;
    ecma48::Style m_style;
};
