// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The telnet framing a COM-PORT-OPTION server speaks, as plain values and
// functions: doubling and undoubling of IAC, the command and subnegotiation
// parser, and the client's side of the option negotiation. Nothing here does
// any I/O, so all of it can be fed arbitrary bytes on its own.
namespace telnet {

inline constexpr unsigned char kSe = 240;
inline constexpr unsigned char kNop = 241;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kIac = 255;

inline constexpr unsigned char kBinary = 0;
inline constexpr unsigned char kSuppressGoAhead = 3;
inline constexpr unsigned char kComPort = 44;

// A subnegotiation longer than this is taken as a broken or hostile server.
inline constexpr qsizetype kMaxSubnegotiation = 4096;

// Appends the bytes with every IAC doubled, so that each passes as data.
void escape(const char *data, qsizetype size, QByteArray &out);
QByteArray escaped(const QByteArray &data);

// One thing other than data that the peer sent.
struct Item
{
    enum class Kind { Will, Wont, Do, Dont, Subnegotiation, Command };
    Kind kind = Kind::Command;
    // The option for negotiations and subnegotiations, the command byte otherwise.
    unsigned char code = 0;
    // A subnegotiation's bytes after its option, with IAC undoubled.
    QByteArray payload;
};

// Splits a telnet stream into data and items, however it was cut into reads.
class Decoder
{
public:
    // Undoubled data goes to `data`; each complete item to `sink`. Returns
    // false, for good, when the stream broke a limit; error() says how.
    template <typename Sink> bool feed(const char *bytes, qsizetype size, QByteArray &data, Sink &&sink);
    const QString &error() const { return m_error; }

private:
    enum class State { Data, Iac, Option, SbOption, SbData, SbIac, Broken };
    // Returns an item when the byte completes one.
    std::optional<Item> step(unsigned char byte, QByteArray &data);
    void appendSubnegotiation(unsigned char byte);
    static qsizetype plainRun(const char *bytes, qsizetype size);

    State m_state = State::Data;
    unsigned char m_verb = 0;
    unsigned char m_sbOption = 0;
    QByteArray m_sb;
    QString m_error;
};

template <typename Sink> bool Decoder::feed(const char *bytes, qsizetype size, QByteArray &data, Sink &&sink)
{
    qsizetype i = 0;
    while (i < size && m_state != State::Broken) {
        if (m_state == State::Data) {
            // Data up to the next IAC goes over in one piece.
            const qsizetype run = plainRun(bytes + i, size - i);
            data.append(bytes + i, run);
            i += run;
            if (i == size)
                break;
        }
        if (auto item = step(static_cast<unsigned char>(bytes[i]), data))
            sink(*item);
        ++i;
    }
    return m_state != State::Broken;
}

// COM-PORT-OPTION commands as the client sends them; the server answers with
// the same number plus kServerOffset.
namespace comport {
inline constexpr unsigned char kSignature = 0;
inline constexpr unsigned char kSetBaudrate = 1;
inline constexpr unsigned char kSetDatasize = 2;
inline constexpr unsigned char kSetParity = 3;
inline constexpr unsigned char kSetStopsize = 4;
inline constexpr unsigned char kSetControl = 5;
inline constexpr unsigned char kNotifyLinestate = 6;
inline constexpr unsigned char kNotifyModemstate = 7;
inline constexpr unsigned char kSetLinestateMask = 10;
inline constexpr unsigned char kSetModemstateMask = 11;
inline constexpr unsigned char kPurgeData = 12;
inline constexpr unsigned char kCommands = 13;
inline constexpr unsigned char kServerOffset = 100;

inline constexpr unsigned char kControlNoFlow = 1;
inline constexpr unsigned char kControlXonXoff = 2;
inline constexpr unsigned char kControlHardwareFlow = 3;
inline constexpr unsigned char kControlBreakOn = 5;
inline constexpr unsigned char kControlBreakOff = 6;
inline constexpr unsigned char kControlDtrOn = 8;
inline constexpr unsigned char kControlDtrOff = 9;
inline constexpr unsigned char kControlRtsOn = 11;
inline constexpr unsigned char kControlRtsOff = 12;
inline constexpr unsigned char kPurgeBoth = 3;

inline constexpr unsigned char kLineOverrun = 0x02;
inline constexpr unsigned char kLineParity = 0x04;
inline constexpr unsigned char kLineFraming = 0x08;
inline constexpr unsigned char kLineBreak = 0x10;

inline constexpr unsigned char kModemDeltaCts = 0x01;
inline constexpr unsigned char kModemDeltaDsr = 0x02;
inline constexpr unsigned char kModemTrailingRing = 0x04;
inline constexpr unsigned char kModemDeltaDcd = 0x08;
inline constexpr unsigned char kModemCts = 0x10;
inline constexpr unsigned char kModemDsr = 0x20;
inline constexpr unsigned char kModemRing = 0x40;
inline constexpr unsigned char kModemDcd = 0x80;

// IAC SB COM-PORT-OPTION command value IAC SE, with the value escaped.
QByteArray request(unsigned char command, const QByteArray &value);
QByteArray request(unsigned char command, unsigned char value);
// The four big-endian bytes of SET-BAUDRATE.
QByteArray baudrateValue(quint32 rate);

// A server's COM-PORT-OPTION message: the command in the client's numbering
// and its value, checked for the length the command has.
struct Message
{
    unsigned char command = 0;
    quint32 value = 0;
};
// Nothing for a message that is not a server's, has an unknown command or a
// value of the wrong length: such a message is ignored.
std::optional<Message> parse(const QByteArray &payload);
} // namespace comport

// The client's side of the option negotiation: asks for BINARY both ways,
// SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION on its own side, agrees to
// nothing else, and answers each request at most once per change of state (a
// request for what already holds is not answered again, and an option it does
// not want is refused once), so that a flood of requests cannot make it send a
// flood back.
class Negotiation
{
public:
    // More answers than this in one connection are a storm, not a negotiation:
    // a server that keeps switching an option on and off, or asks about every
    // option there is. A real one needs a handful.
    static constexpr int kMaxAnswers = 100;
    // All that handle() ever appends in one connection, at most.
    static constexpr qsizetype kMaxReplyBytes = 3 * kMaxAnswers;

    // What the client sends first.
    QByteArray start();
    // Answers a negotiation item; what to send back is appended to `reply`.
    // Returns false, for good, once the server asked for more answers than
    // kMaxAnswers; nothing is answered after that.
    bool handle(const Item &item, QByteArray &reply);
    bool stormy() const { return m_answers > kMaxAnswers; }
    // Every request of start() has had its answer.
    bool settled() const;
    // The server agreed to take COM-PORT-OPTION commands.
    bool comPortAccepted() const { return m_ours[kComPort].enabled; }

private:
    struct Side
    {
        bool enabled = false;
        bool asked = false;
        bool refusedOnce = false;
    };
    static bool wantOurs(unsigned char option);
    static bool wantTheirs(unsigned char option);

    std::array<Side, 256> m_ours{};
    std::array<Side, 256> m_theirs{};
    int m_answers = 0;
};

} // namespace telnet
