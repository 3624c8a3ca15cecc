// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>

// Line-break normalisation of a pane's text: a CR LF pair stays, and every CR
// or LF that is not part of such a pair becomes CR LF.
namespace linebreaks {

// Normalises a whole text at once.
QByteArray normalize(const QByteArray &text);

// Normalises a stream that arrives in pieces cut anywhere, so that the pieces'
// results joined equal normalize() of the pieces joined. A CR that ends a
// piece is shown as a line break at once; an LF that starts the next piece is
// then its pair, not a second break.
class StreamNormalizer
{
public:
    QByteArray take(const QByteArray &piece) const;
    // Records that `piece` went in after the result of take() was used.
    void took(const QByteArray &piece);
    // Forgets a pending CR, as when the text it ended was changed or cleared.
    void reset() { m_afterCr = false; }
    bool afterCr() const { return m_afterCr; }

private:
    bool m_afterCr = false;
};

} // namespace linebreaks
