// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The telnet and COM-PORT-OPTION parser a network port feeds with whatever a
// server sends: decoding must not depend on how the stream was cut into reads,
// must keep to its limits, and escaped data must come back unchanged.
#include "port/serial/telnet_codec.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace telnet;

namespace {

struct Decoded
{
    QByteArray data;
    std::vector<Item> items;
    bool ok = true;
};

bool sameItems(const std::vector<Item> &a, const std::vector<Item> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].code != b[i].code || a[i].payload != b[i].payload)
            return false;
    }
    return true;
}

// Chunk lengths come from the seed; no seed feeds the input in one go.
Decoded decodeInChunks(const QByteArray &input, std::optional<std::uint32_t> seed)
{
    Decoded out;
    Decoder decoder;
    qsizetype at = 0;
    while (at < input.size() && out.ok) {
        qsizetype length = input.size() - at;
        if (seed) {
            *seed = *seed * 1103515245u + 12345u;
            length = std::min<qsizetype>(1 + (*seed >> 16) % 23, length);
        }
        const qsizetype before = out.data.size();
        out.ok = decoder.feed(input.constData() + at, length, out.data,
                              [&out](const Item &item) { out.items.push_back(item); });
        // Data never grows in decoding.
        if (out.data.size() - before > length)
            std::abort();
        at += length;
    }
    if (!out.ok && decoder.error().isEmpty())
        std::abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(bytes + 1), static_cast<qsizetype>(size - 1));

    const Decoded whole = decodeInChunks(input, std::nullopt);
    const Decoded cut = decodeInChunks(input, bytes[0]);
    if (whole.ok != cut.ok || whole.data != cut.data || !sameItems(whole.items, cut.items))
        std::abort();

    Negotiation negotiation;
    QByteArray reply = negotiation.start();
    const qsizetype opening = reply.size();
    std::size_t negotiations = 0;
    for (const Item &item : whole.items) {
        if (item.kind == Item::Kind::Subnegotiation) {
            if (item.payload.size() > kMaxSubnegotiation)
                std::abort();
            if (const auto message = comport::parse(item.payload)) {
                if (message->command >= comport::kCommands)
                    std::abort();
            }
        } else if (item.kind != Item::Kind::Command) {
            ++negotiations;
        }
        negotiation.handle(item, reply);
    }
    // At most one answer of three bytes to each request, never more.
    if (reply.size() - opening > 3 * static_cast<qsizetype>(negotiations))
        std::abort();

    // Data escaped on the way out comes back exactly, with nothing else.
    const Decoded back = decodeInChunks(escaped(input), bytes[0]);
    if (!back.ok || back.data != input || !back.items.empty())
        std::abort();
    return 0;
}
