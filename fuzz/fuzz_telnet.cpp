// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The telnet and COM-PORT-OPTION parser a network port feeds with whatever a
// server sends: decoding must not depend on how the stream was cut into reads,
// must keep to its limits, and escaped data must come back unchanged. The
// input is also played again and again, as an endless server would, through
// the device's own read pass: one pass takes at most its bound of bytes and
// queues at most the bound of replies, and what the device tells (data, line
// news at their place in the data, why it dropped the connection) is the same
// however the stream was cut.
#include "port/serial/rfc2217_device.h"
#include "port/serial/telnet_codec.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The next chunk length from the seed, 1 to 23.
qsizetype nextLength(std::uint32_t &seed)
{
    seed = seed * 1103515245u + 12345u;
    return 1 + (seed >> 16) % 23;
}

// Chunk lengths come from the seed; no seed feeds the input in one go.
Decoded decodeInChunks(const QByteArray &input, std::optional<std::uint32_t> seed)
{
    Decoded out;
    Decoder decoder;
    qsizetype at = 0;
    while (at < input.size() && out.ok) {
        qsizetype length = input.size() - at;
        if (seed)
            length = std::min<qsizetype>(nextLength(*seed), length);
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

// The port fed by the fuzzer in place of a socket, turn after turn.
class FedDevice : public Rfc2217Device
{
public:
    FedDevice()
        : Rfc2217Device(QStringLiteral("rfc2217://fuzz:1"),
                        NetAddress{NetAddress::Protocol::Rfc2217, QStringLiteral("fuzz"), 1})
    {
        openWithoutSocket();
    }
    using NetDevice::turn;
};

// Why the device dropped the connection: it says so as a warning.
QString g_warning;

void keepWarning(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_warning = message;
}

struct Told
{
    QByteArray data;
    // For each piece of line news: the data told before it, the lines, the
    // counters of line errors and of line changes.
    std::vector<std::vector<qint64>> news;
    QString dropped;
    qsizetype replied = 0;
    bool ended = false;
};

// Plays `stream` to a fresh device. With a seed, the reads are cut into
// short pieces and now and then the socket has nothing more for this pass.
Told playToDevice(const QByteArray &stream, std::optional<std::uint32_t> seed)
{
    Told told;
    g_warning.clear();
    FedDevice device;
    QObject::connect(&device, &SerialDevice::readable, [&] {
        char buffer[4096];
        qint64 n = 0;
        while ((n = device.read(buffer, sizeof buffer)) > 0)
            told.data.append(buffer, n);
        told.ended = told.ended || n < 0;
    });
    QObject::connect(&device, &SerialDevice::lineEvent, [&] {
        const LineCounters c = device.counters().value_or(LineCounters{});
        told.news.push_back({static_cast<qint64>(told.data.size()), device.modemStatus(), c.cts, c.dsr,
                             c.ring, c.dcd, c.frame, c.overrun, c.brk});
    });
    qsizetype at = 0;
    const NetDevice::Receive receive = [&](char *data, qsizetype size) -> qint64 {
        if (at == stream.size()) {
            errno = EAGAIN;
            return -1;
        }
        qsizetype length = std::min(size, stream.size() - at);
        if (seed) {
            // One read in eight finds the socket empty for the moment.
            if (nextLength(*seed) % 8 == 0) {
                errno = EAGAIN;
                return -1;
            }
            // Short pieces and longer ones, so that the passes fall
            // anywhere in the stream.
            const qsizetype piece = nextLength(*seed);
            length = std::min(length, piece % 2 ? piece : 97 * nextLength(*seed));
        }
        std::memcpy(data, stream.constData() + at, static_cast<size_t>(length));
        at += length;
        return length;
    };
    // Every pass takes something until the stream is over or the device
    // has dropped it; empty passes in between come from the cutting.
    int idle = 0;
    while (!told.ended && idle < 64) {
        const NetDevice::Pass pass = device.turn(receive);
        if (pass.taken > NetDevice::kReadPass || pass.replied > Negotiation::kMaxReplyBytes)
            std::abort();
        told.replied += pass.replied;
        idle = pass.taken > 0 ? 0 : idle + 1;
        if (at == stream.size() && pass.taken == 0)
            break;
    }
    if (told.replied > Negotiation::kMaxReplyBytes)
        std::abort();
    told.dropped = g_warning;
    return told;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(keepWarning);
    return 0;
}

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
    // At most one answer of three bytes to each request, and a bounded
    // number of them in all.
    if (reply.size() - opening > 3 * static_cast<qsizetype>(negotiations) ||
        reply.size() - opening > Negotiation::kMaxReplyBytes)
        std::abort();

    // Data escaped on the way out comes back exactly, with nothing else.
    const Decoded back = decodeInChunks(escaped(input), bytes[0]);
    if (!back.ok || back.data != input || !back.items.empty())
        std::abort();

    // The input over and over, past several passes' worth.
    if (input.isEmpty())
        return 0;
    QByteArray endless;
    while (endless.size() <= 2 * NetDevice::kReadPass)
        endless += input;
    const Told straight = playToDevice(endless, std::nullopt);
    const Told cutUp = playToDevice(endless, bytes[0] | 0x100u);
    if (straight.data != cutUp.data || straight.news != cutUp.news || straight.dropped != cutUp.dropped ||
        straight.replied != cutUp.replied)
        std::abort();
    // Unless the device gave up on the server, every data byte came through.
    if (straight.dropped.isEmpty()) {
        const Decoded reference = decodeInChunks(endless, std::nullopt);
        if (reference.data != straight.data)
            std::abort();
    }
    return 0;
}
