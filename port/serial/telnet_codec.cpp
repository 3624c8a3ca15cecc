// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/telnet_codec.h"

#include <cstring>

namespace telnet {

// Appends to `out` without clearing it, so callers can build a frame in place. Each 0xFF byte goes
// out twice: for example, 41 FF becomes 41 FF FF.
void escape(const char *data, qsizetype size, QByteArray &out)
{
    for (qsizetype i = 0; i < size; ++i) {
        out.append(data[i]);
        if (static_cast<unsigned char>(data[i]) == kIac)
            out.append(data[i]);
    }
}

QByteArray escaped(const QByteArray &data)
{
    QByteArray out;
    // The data size is only a lower bound, since each IAC adds one byte; the array grows past it
    // when needed.
    out.reserve(data.size());
    escape(data.constData(), data.size(), out);
    return out;
}

qsizetype Decoder::plainRun(const char *bytes, qsizetype size)
{
    // Returns the offset of the first IAC, or `size` when there is none, so feed() can copy the
    // whole run at once. For example, "ab" followed by FF gives 2.
    const void *iac = std::memchr(bytes, kIac, static_cast<size_t>(size));
    return iac ? static_cast<const char *>(iac) - bytes : size;
}

void Decoder::appendSubnegotiation(unsigned char byte)
{
    // The payload may hold exactly kMaxSubnegotiation bytes. The byte after that breaks the
    // decoder for good: Broken ignores every later byte and feed() returns false. squeeze() frees
    // the buffer.
    if (m_sb.size() < kMaxSubnegotiation) {
        m_sb.append(static_cast<char>(byte));
        return;
    }
    m_state = State::Broken;
    m_sb.clear();
    m_sb.squeeze();
    m_error = QStringLiteral("the server sent a subnegotiation longer than %1 bytes").arg(kMaxSubnegotiation);
}

std::optional<Item> Decoder::step(unsigned char byte, QByteArray &data)
{
    switch (m_state) {
    case State::Data:
        if (byte == kIac)
            m_state = State::Iac;
        else
            data.append(static_cast<char>(byte));
        return std::nullopt;
    case State::Iac:
        // Going back to Data first covers the doubled IAC and plain commands. Only the verbs and
        // SB set another state below.
        m_state = State::Data;
        switch (byte) {
        case kIac:
            data.append(static_cast<char>(byte));
            return std::nullopt;
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            // The verb is kept for the Option state, where the next byte is the option number.
            m_verb = byte;
            m_state = State::Option;
            return std::nullopt;
        case kSb:
            m_state = State::SbOption;
            return std::nullopt;
        default: {
            // NOP, GA, DM, AYT and the rest, known or not: none carries data.
            Item item;
            item.kind = Item::Kind::Command;
            item.code = byte;
            return item;
        }
        }
    case State::Option: {
        m_state = State::Data;
        Item item;
        // Only the four verbs ever lead to the Option state, so falling through to Dont takes no
        // other value.
        item.kind = m_verb == kWill   ? Item::Kind::Will
                    : m_verb == kWont ? Item::Kind::Wont
                    : m_verb == kDo   ? Item::Kind::Do
                                      : Item::Kind::Dont;
        item.code = byte;
        return item;
    }
    case State::SbOption:
        m_sbOption = byte;
        // Starting with an empty buffer keeps the bytes of an earlier, dropped subnegotiation out
        // of this one.
        m_sb.clear();
        m_state = State::SbData;
        return std::nullopt;
    case State::SbData:
        if (byte == kIac) {
            m_state = State::SbIac;
            return std::nullopt;
        }
        appendSubnegotiation(byte);
        return std::nullopt;
    case State::SbIac:
        // IAC IAC inside a subnegotiation stands for one 0xFF payload byte.
        if (byte == kIac) {
            m_state = State::SbData;
            appendSubnegotiation(byte);
            return std::nullopt;
        }
        if (byte == kSe) {
            m_state = State::Data;
            Item item;
            item.kind = Item::Kind::Subnegotiation;
            item.code = m_sbOption;
            // Swapping with the item's empty payload hands the bytes over and leaves m_sb empty
            // for the next subnegotiation.
            item.payload.swap(m_sb);
            return item;
        }
        // A command inside a subnegotiation cuts it off; the unfinished
        // subnegotiation is dropped and the command read as one.
        m_sb.clear();
        m_state = State::Iac;
        // The byte is read again as the one after IAC. For example, IAC WILL inside SB starts a
        // Will. The Iac case never recurses, so this goes only one level deep.
        return step(byte, data);
    case State::Broken:
        return std::nullopt;
    }
    return std::nullopt;
}

namespace comport {

// For example, request(kSetDatasize, 8) gives FF FA 2C 02 08 FF F0.
QByteArray request(unsigned char command, const QByteArray &value)
{
    QByteArray out;
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(kSb));
    out.append(static_cast<char>(kComPort));
    out.append(static_cast<char>(command));
    escape(value.constData(), value.size(), out);
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(kSe));
    return out;
}

QByteArray request(unsigned char command, unsigned char value)
{
    return request(command, QByteArray(1, static_cast<char>(value)));
}

QByteArray baudrateValue(quint32 rate)
{
    QByteArray value(4, '\0');
    // Most significant byte first: 9600 (0x2580) gives 00 00 25 80.
    for (int i = 0; i < 4; ++i)
        value[i] = static_cast<char>((rate >> (8 * (3 - i))) & 0xFF);
    return value;
}

std::optional<Message> parse(const QByteArray &payload)
{
    if (payload.isEmpty())
        return std::nullopt;
    const auto code = static_cast<unsigned char>(payload[0]);
    // Only codes 100 to 112 are accepted, mapped back to 0 to 12. For example, payload 65 00 00 25
    // 80 gives command 1 with value 9600.
    if (code < kServerOffset || code >= kServerOffset + kCommands)
        return std::nullopt;
    Message message;
    message.command = static_cast<unsigned char>(code - kServerOffset);
    const QByteArray value = payload.mid(1);
    // The signature is free text, which this client has no use for.
    if (message.command == kSignature)
        return message;
    // SET-BAUDRATE carries four bytes and every other command one. The bytes are then folded in
    // big-endian order.
    const qsizetype expected = message.command == kSetBaudrate ? 4 : 1;
    if (value.size() != expected)
        return std::nullopt;
    for (const char c : value)
        message.value = (message.value << 8) | static_cast<unsigned char>(c);
    return message;
}

} // namespace comport

bool Negotiation::wantOurs(unsigned char option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

bool Negotiation::wantTheirs(unsigned char option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

QByteArray Negotiation::start()
{
    QByteArray out;
    // Marking the side as asked lets handle() take the server's matching verb as the answer, not
    // as a new request to reply to.
    auto ask = [&out](unsigned char verb, unsigned char option, Side &side) {
        side.asked = true;
        out.append(static_cast<char>(kIac));
        out.append(static_cast<char>(verb));
        out.append(static_cast<char>(option));
    };
    ask(kWill, kBinary, m_ours[kBinary]);
    ask(kDo, kBinary, m_theirs[kBinary]);
    ask(kWill, kSuppressGoAhead, m_ours[kSuppressGoAhead]);
    ask(kDo, kSuppressGoAhead, m_theirs[kSuppressGoAhead]);
    ask(kWill, kComPort, m_ours[kComPort]);
    return out;
}

bool Negotiation::handle(const Item &item, QByteArray &reply)
{
    if (stormy())
        return false;
    auto send = [this, &reply](unsigned char verb, unsigned char option) {
        // Every answer is counted, even one that is then not sent, so the count passes kMaxAnswers
        // and stormy() turns true. At most kMaxAnswers answers of three bytes each are appended,
        // which is kMaxReplyBytes.
        if (++m_answers > kMaxAnswers)
            return;
        reply.append(static_cast<char>(kIac));
        reply.append(static_cast<char>(verb));
        reply.append(static_cast<char>(option));
    };
    const unsigned char option = item.code;
    // A request to enable: agree once if wanted, refuse once otherwise.
    auto enable = [&](Side &side, bool wanted, unsigned char agree, unsigned char refuse) {
        if (!wanted) {
            // A repeated request for an unwanted option gets no second refusal.
            if (!side.refusedOnce)
                send(refuse, option);
            side.refusedOnce = true;
            return;
        }
        // When the client asked first, the server's message is the answer and needs no reply. For
        // example, after start() sends WILL BINARY, a DO BINARY sends nothing and enables the
        // option.
        if (!side.enabled && !side.asked)
            send(agree, option);
        side.enabled = true;
        side.asked = false;
    };
    // A demand to disable is always obeyed, and acknowledged if it was news.
    auto disable = [&](Side &side, unsigned char acknowledge) {
        // When the client asked and the server refuses, asked is cleared without sending an
        // acknowledgement, so settled() can turn true.
        if (side.enabled && !side.asked)
            send(acknowledge, option);
        side.enabled = false;
        side.asked = false;
    };
    switch (item.kind) {
    case Item::Kind::Do:
        // DO and DONT concern the client's side, WILL and WONT the server's. An unsigned char
        // always indexes the 256-entry arrays in range.
        enable(m_ours[option], wantOurs(option), kWill, kWont);
        break;
    case Item::Kind::Dont:
        disable(m_ours[option], kWont);
        break;
    case Item::Kind::Will:
        enable(m_theirs[option], wantTheirs(option), kDo, kDont);
        break;
    case Item::Kind::Wont:
        disable(m_theirs[option], kDont);
        break;
    case Item::Kind::Subnegotiation:
    case Item::Kind::Command:
        break;
    }
    // Returns false when this item's answers crossed the limit.
    return !stormy();
}

bool Negotiation::settled() const
{
    for (const Side &side : m_ours) {
        if (side.asked)
            return false;
    }
    for (const Side &side : m_theirs) {
        if (side.asked)
            return false;
    }
    return true;
}

} // namespace telnet
