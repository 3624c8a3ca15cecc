// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The data pane's raw append: however the received stream is cut, appending
// the pieces one by one must give what appending the whole stream gives, and
// the pane's store must hold exactly that.
#include "common/line_breaks.h"
#include "ui/pane/pane_text.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool isNormalised(const QByteArray &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the cuts; the rest is the received stream.
    std::uint32_t seed = data[0];
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    PaneText pane(64);
    linebreaks::StreamNormalizer stream;
    QByteArray shown;
    qsizetype at = 0;
    while (at < input.size()) {
        seed = seed * 1103515245u + 12345u;
        // Empty pieces too: a read that found nothing changes nothing.
        const qsizetype length = std::min<qsizetype>((seed >> 16) % 18, input.size() - at);
        const QByteArray piece = input.mid(at, length);
        at += length;

        const QByteArray appended = stream.take(piece);
        stream.took(piece);
        shown += appended;
        pane.append(appended.constData(), appended.size());
    }
    const QByteArray once = linebreaks::normalize(input);
    if (shown != once || !isNormalised(shown))
        std::abort();
    if (pane.toByteArray() != shown || pane.size() != shown.size())
        std::abort();
    return 0;
}
