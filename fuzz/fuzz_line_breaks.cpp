// The data pane's raw append: appending chunk after chunk, each normalised on
// its own, must give what normalising the whole text again gives after each
// append, and the pane's store must hold exactly that.
#include "common/line_breaks.h"
#include "common/pane_text.h"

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
    // The first byte picks the chunk lengths; the rest is the received data.
    std::uint32_t seed = data[0];
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    PaneText pane(64);
    QByteArray whole;
    qsizetype at = 0;
    while (at < input.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(1 + (seed >> 16) % 17, input.size() - at);
        const QByteArray chunk = input.mid(at, length);
        at += length;

        const QByteArray appended = linebreaks::normalizeAppended(whole.isEmpty() ? 0 : whole.back(), chunk);
        const QByteArray again = linebreaks::normalize(whole + chunk);
        whole += appended;
        if (whole != again || !isNormalised(whole))
            std::abort();
        pane.append(appended.constData(), appended.size());
    }
    if (pane.toByteArray() != whole || pane.size() != whole.size())
        std::abort();
    return 0;
}
