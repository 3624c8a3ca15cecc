#include "common/line_breaks.h"

#include <cstring>

namespace linebreaks {

QByteArray normalizeAppended(char previousLast, const QByteArray &added)
{
    const char *in = added.constData();
    const char *end = in + added.size();

    // Most chunks of received text hold no break at all; hand them back
    // without copying.
    if (previousLast != '\r' && !std::memchr(in, '\r', added.size()) && !std::memchr(in, '\n', added.size()))
        return added;

    // Every byte can at most double, plus the LF owed to a trailing CR.
    QByteArray out(added.size() * 2 + 1, Qt::Uninitialized);
    char *o = out.data();
    if (previousLast == '\r') {
        *o++ = '\n';
        if (in < end && *in == '\n')
            ++in;
    }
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

QByteArray normalize(const QByteArray &text)
{
    return normalizeAppended(0, text);
}

} // namespace linebreaks
