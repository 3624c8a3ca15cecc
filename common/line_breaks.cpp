// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/line_breaks.h"

#include <cstring>

namespace linebreaks {

QByteArray normalize(const QByteArray &text)
{
    const char *in = text.constData();
    const char *end = in + text.size();

    // Most chunks of received text hold no break at all; hand them back
    // without copying.
    if (!std::memchr(in, '\r', text.size()) && !std::memchr(in, '\n', text.size()))
        return text;

    // Every byte can at most double.
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char *o = out.data();
    while (in < end) {
        const char *run = in;
        while (in < end && *in != '\r' && *in != '\n')
            ++in;
        std::memcpy(o, run, in - run);
        o += in - run;
        if (in == end)
            break;
        const bool cr = *in++ == '\r';
        *o++ = '\r';
        *o++ = '\n';
        if (cr && in < end && *in == '\n')
            ++in;
    }
    out.resize(o - out.constData());
    return out;
}

QByteArray StreamNormalizer::take(const QByteArray &piece) const
{
    if (m_afterCr && piece.startsWith('\n'))
        return normalize(piece.mid(1));
    return normalize(piece);
}

void StreamNormalizer::took(const QByteArray &piece)
{
    if (!piece.isEmpty())
        m_afterCr = piece.back() == '\r';
}

} // namespace linebreaks
