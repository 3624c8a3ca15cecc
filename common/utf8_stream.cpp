// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/utf8_stream.h"

#include "common/charset.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace utf8 {
namespace {

// The range the second byte must fall in after a lead byte, which keeps out
// overlong forms, surrogates and code points beyond U+10FFFF; later
// continuation bytes are always 0x80 to 0xBF.
struct Lead
{
    int length;
    unsigned char low;
    unsigned char high;
};

// Classifies a lead byte by its length: 1 for ASCII, 2 to 4 for a multi-byte lead, 0 for a byte
// that can never begin a sequence (0x80 to 0xC1, 0xF5 to 0xFF). The narrowed second-byte ranges
// turn away, for example, E0 80 80 (overlong), ED A0 80 (a surrogate) and F4 90 80 80 (past
// U+10FFFF).
Lead lead(unsigned char byte)
{
    if (byte < 0x80)
        return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2, 0x80, 0xBF};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3, 0x80, 0xBF};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4, 0x80, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// A stray unit keeps the byte's value as its code; since every byte below 0x80 is valid, strays
// are always 0x80 to 0xFF.
Unit stray(unsigned char byte)
{
    return {byte, 1, false};
}

} // namespace

Start decodeAt(const char *at, const char *end);

namespace {

// Appends the units of [at, end) and returns where it stopped: at the end, or
// where `waitAtIncomplete` holds back a sequence that may still be completed.
const char *decodeInto(const char *at, const char *end, std::vector<Unit> &units, bool waitAtIncomplete)
{
    // At most one unit per byte, so this reserve covers the worst case.
    units.reserve(units.size() + std::size_t(end - at));
    while (at < end) {
        const Start start = decodeAt(at, end);
        // The held-back bytes are left unread; the returned pointer tells the caller where they
        // begin.
        if (start.incomplete && waitAtIncomplete)
            break;
        units.push_back(start.unit);
        at += start.unit.length;
    }
    return at;
}

} // namespace

Start decodeAt(const char *at, const char *end)
{
    const auto first = static_cast<unsigned char>(*at);
    const Lead l = lead(first);
    if (l.length == 1)
        return {{first, 1, true}, false};
    if (l.length == 0)
        return {stray(first), false};
    // Keeps the lead's payload bits: for a 3-byte lead 0xFF >> 4 = 0x0F. E2 82 AC gives 0x2, then
    // 0x82, then 0x20AC.
    char32_t code = first & (0xFF >> (l.length + 1));
    for (int i = 1; i < l.length; ++i) {
        // The stream ends with every byte so far fitting: only the lead is stray, and without
        // waiting the loop then reads the following continuation bytes as strays of their own.
        if (at + i == end)
            return {stray(first), true};
        const auto next = static_cast<unsigned char>(at[i]);
        // Only the first continuation byte has the lead's narrowed range; the later ones need only
        // the 10xxxxxx form.
        const bool fits = i == 1 ? next >= l.low && next <= l.high : isContinuation(next);
        // The bytes taken so far are a maximal subpart: only the lead is
        // stray here, and the rest is read again on its own.
        if (!fits)
            return {stray(first), false};
        code = (code << 6) | (next & 0x3F);
    }
    return {{code, l.length, true}, false};
}

std::vector<Unit> decode(const QByteArray &bytes)
{
    std::vector<Unit> units;
    decodeInto(bytes.constData(), bytes.constData() + bytes.size(), units, false);
    return units;
}

// Each UTF-16 unit yields at least one byte, so the reserve is a lower bound. A high surrogate
// with no low one after it, or a lone low one, becomes U+FFFD.
QByteArray encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(char16_t(code), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(code)) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

int strayByte(QChar ch)
{
    const char16_t code = ch.unicode();
    // Only U+F780 to U+F7FF count, matching the stray bytes 0x80 to 0xFF.
    return code >= kStrayBase + 0x80 && code <= kStrayBase + 0xFF ? code - kStrayBase : -1;
}

QString toFieldText(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    const char *at = bytes.constData();
    for (const Unit &unit : decode(bytes)) {
        const char *from = at;
        at += unit.length;
        // A character that is itself one of the stray bytes' stand-ins, or
        // one of the pictures the field shows control bytes as, is kept as
        // its bytes, so that it comes back as it came and not as one byte.
        const bool standIn = unit.valid && unit.code >= kStrayBase + 0x80u && unit.code <= kStrayBase + 0xFFu;
        // Pictures are looked up only for code points a single QChar can hold.
        const bool picture = unit.valid && unit.code <= 0xFFFFu && charset::pictureByte(QChar(char16_t(unit.code))) >= 0;
        if (standIn || picture) {
            for (const char *b = from; b < at; ++b)
                text += QChar(char16_t(kStrayBase + static_cast<unsigned char>(*b)));
        } else if (!unit.valid) {
            text += QChar(char16_t(kStrayBase + unit.code));
        } else if (unit.code < 0x80) {
            // ASCII goes through charset's own field mapping one byte at a time.
            text += charset::toFieldText(QByteArray(1, char(unit.code)));
        } else {
            // Code points above U+FFFF become a surrogate pair here.
            text += QString::fromUcs4(&unit.code, 1);
        }
    }
    return text;
}

QByteArray fromFieldText(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Runs of characters go through the encoder; stray bytes and control
    // pictures stand for their own byte.
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        int byte = strayByte(text[i]);
        if (byte < 0)
            byte = charset::pictureByte(text[i]);
        if (byte < 0)
            continue;
        // Encodes the run since the previous special character, then adds its byte: "a" followed
        // by U+F7C3 gives "a" then 0xC3.
        bytes += encode(text.mid(from, i - from));
        bytes += char(byte);
        from = i + 1;
    }
    bytes += encode(text.mid(from));
    return bytes;
}

std::vector<Unit> StreamDecoder::take(const QByteArray &piece)
{
    // A sequence held back from the previous piece is completed here: a piece ending E2 82 keeps
    // them, and a next piece starting AC yields U+20AC.
    const QByteArray bytes = m_pending + piece;
    std::vector<Unit> units;
    const char *end = bytes.constData() + bytes.size();
    const char *stopped = decodeInto(bytes.constData(), end, units, true);
    m_pending = QByteArray(stopped, end - stopped);
    return units;
}

std::vector<Unit> StreamDecoder::finish()
{
    // Without waiting, whatever is left comes out as stray bytes.
    std::vector<Unit> units = decode(m_pending);
    m_pending.clear();
    return units;
}

namespace {

void appendStray(QByteArray &out, unsigned char byte)
{
    const char16_t code = char16_t(kStrayBase + byte);
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
}

bool isStandIn(char32_t code)
{
    return code >= kStrayBase + 0x80u && code <= kStrayBase + 0xFFu;
}

// Appends [at, end) in a pane's well-formed bytes and returns where it
// stopped: at the end, or where `wait` holds back a sequence that may still
// be completed.
const char *paneBytesInto(const char *at, const char *end, QByteArray &out, bool wait, Anchors *anchors = nullptr)
{
    // Anchor offsets on the input side are measured from here.
    const char *begin = at;
    out.reserve(out.size() + (end - at));
    while (at < end) {
        // Plain ASCII goes over as it is.
        const char *ascii = at;
        while (ascii < end && static_cast<unsigned char>(*ascii) < 0x80)
            ++ascii;
        out.append(at, ascii - at);
        at = ascii;
        if (at == end)
            break;
        const Start start = decodeAt(at, end);
        if (start.incomplete && wait)
            break;
        if (start.unit.valid && !isStandIn(start.unit.code)) {
            out.append(at, start.unit.length);
        } else {
            for (int i = 0; i < start.unit.length; ++i)
                appendStray(out, static_cast<unsigned char>(at[i]));
        }
        at += start.unit.length;
        // An anchor pairs the input and output offsets after each span that grew, as each stray
        // byte grows from one byte to three. For "A\xC3B" the anchor is (2, 4).
        if (anchors && !(start.unit.valid && !isStandIn(start.unit.code)))
            anchors->emplace_back(at - begin, out.size());
    }
    return at;
}

} // namespace

QByteArray toPaneBytes(const QByteArray &bytes, Anchors *anchors)
{
    QByteArray out;
    paneBytesInto(bytes.constData(), bytes.constData() + bytes.size(), out, false, anchors);
    return out;
}

qsizetype movedPosition(const Anchors &anchors, qsizetype position)
{
    // Anchors rise in both offsets as they are built, so upper_bound finds the first one past
    // `position`; the one before it is the last growth at or before it, and bytes after it map one
    // to one. With anchor (2, 4), position 2 ("B") maps to 4, and position 1 stays 1.
    const auto after = std::upper_bound(anchors.begin(), anchors.end(), position,
                                        [](qsizetype p, const auto &anchor) { return p < anchor.first; });
    if (after == anchors.begin())
        return position;
    const auto &[from, to] = *std::prev(after);
    return to + (position - from);
}

int paneStrayAt(const char *at, const char *end)
{
    if (end - at < 3 || static_cast<unsigned char>(at[0]) != 0xEF)
        return -1;
    const Start start = decodeAt(at, end);
    return start.unit.valid && isStandIn(start.unit.code) ? int(start.unit.code - kStrayBase) : -1;
}

QByteArray fromPaneBytes(const QByteArray &bytes, Anchors *anchors)
{
    QByteArray out;
    out.reserve(bytes.size());
    const char *at = bytes.constData();
    const char *end = at + bytes.size();
    while (at < end) {
        const char *ef = static_cast<const char *>(std::memchr(at, 0xEF, std::size_t(end - at)));
        if (!ef) {
            out.append(at, end - at);
            break;
        }
        out.append(at, ef - at);
        if (const int stray = paneStrayAt(ef, end); stray >= 0) {
            out += char(stray);
            at = ef + 3;
            if (anchors)
                anchors->emplace_back(at - bytes.constData(), out.size());
        } else {
            out += *ef;
            at = ef + 1;
        }
    }
    return out;
}

QString paneCopyText(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    copy.replace("\r\n", "\n");
    QString text = QString::fromUtf8(copy);
    for (QChar &ch : text) {
        if (strayByte(ch) >= 0)
            ch = QChar(char16_t(0xFFFD));
    }
    return text;
}

QByteArray StreamDecoder::takePaneBytes(const QByteArray &piece)
{
    QByteArray out;
    // With nothing pending, the piece is read directly, without joining it to an empty buffer. The
    // pending bytes are the same ones take() uses.
    if (m_pending.isEmpty()) {
        const char *end = piece.constData() + piece.size();
        const char *stopped = paneBytesInto(piece.constData(), end, out, true);
        m_pending = QByteArray(stopped, end - stopped);
        return out;
    }
    const QByteArray bytes = m_pending + piece;
    const char *end = bytes.constData() + bytes.size();
    const char *stopped = paneBytesInto(bytes.constData(), end, out, true);
    m_pending = QByteArray(stopped, end - stopped);
    return out;
}

QByteArray StreamDecoder::finishPaneBytes()
{
    QByteArray out = toPaneBytes(m_pending);
    m_pending.clear();
    return out;
}

} // namespace utf8
