// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/rfc2217_device.h"

#include "port/serial/port_error.h"

using namespace telnet;

namespace {

unsigned char parityValue(Parity parity)
{
    switch (parity) {
    case Parity::paNone:
        return 1;
    case Parity::paOdd:
        return 2;
    case Parity::paEven:
        return 3;
    case Parity::paMark:
        return 4;
    case Parity::paSpace:
        return 5;
    }
    return 1;
}

unsigned char stopsizeValue(Stopbits bits)
{
    switch (bits) {
    case Stopbits::sb1:
        return 1;
    case Stopbits::sb2:
        return 2;
    case Stopbits::sb15:
        return 3;
    }
    return 1;
}

unsigned char flowValue(FlowControl flow)
{
    switch (flow) {
    case FlowControl::None:
        return comport::kControlNoFlow;
    case FlowControl::XonXoff:
        return comport::kControlXonXoff;
    case FlowControl::RtsCts:
        return comport::kControlHardwareFlow;
    }
    return comport::kControlNoFlow;
}

bool isFlowValue(quint32 value)
{
    return value >= comport::kControlNoFlow && value <= comport::kControlHardwareFlow;
}

bool sameCounters(const LineCounters &a, const LineCounters &b)
{
    return a.cts == b.cts && a.dsr == b.dsr && a.ring == b.ring && a.dcd == b.dcd && a.frame == b.frame &&
           a.overrun == b.overrun && a.parity == b.parity && a.brk == b.brk && a.bufOverrun == b.bufOverrun;
}

constexpr unsigned char kSettingCommands[] = {comport::kSetBaudrate, comport::kSetDatasize,
                                              comport::kSetParity, comport::kSetStopsize};

} // namespace

// Starts the telnet negotiation and waits until it settles or the deadline passes. A lost
// connection is reported before a refused option. Without COM-PORT-OPTION accepted, the message
// tells a settled refusal apart from a timeout. Only then are the masks, purge and line drops
// queued, all in one flush.
void Rfc2217Device::negotiate(Clock::time_point deadline)
{
    queue(m_negotiation.start());
    flush();
    const bool settled = waitUntil([this] { return m_negotiation.settled(); }, deadline);
    if (gone())
        failGone();
    if (!m_negotiation.comPortAccepted()) {
        fail(settled ? QStringLiteral("the server does not take COM-PORT-OPTION")
                     : QStringLiteral("no answer to the telnet negotiation in time"));
    }
    // Modem lines and line errors as they change; parity is not checked on
    // this port, so its errors are not asked for.
    queue(comport::request(comport::kSetModemstateMask, 0xFF));
    queue(comport::request(comport::kSetLinestateMask,
                           comport::kLineOverrun | comport::kLineFraming | comport::kLineBreak));
    // Purges both of the server's buffers, so bytes left from before this connection never reach
    // the owner.
    queue(comport::request(comport::kPurgeData, comport::kPurgeBoth));
    // A server raises DTR and RTS when it opens its port; each open leaves
    // both inactive until the user drives them.
    queue(comport::request(comport::kSetControl, comport::kControlDtrOff));
    queue(comport::request(comport::kSetControl, comport::kControlRtsOff));
    flush();
}

// Each request's counter goes up before it is queued, so the answer it draws can be matched to it.
// Flow control is counted apart, because SET-CONTROL also answers DTR, RTS and break. All five
// requests leave in one flush.
void Rfc2217Device::sendSettings(const LineSettings &settings)
{
    const QByteArray values[] = {
        comport::baudrateValue(static_cast<quint32>(settings.baudrate)),
        QByteArray(1, static_cast<char>(dataBitCount(settings.databits))),
        QByteArray(1, static_cast<char>(parityValue(settings.parity))),
        QByteArray(1, static_cast<char>(stopsizeValue(settings.stopbits))),
    };
    // The loop goes by index because the values array is built in the same order as
    // kSettingCommands.
    for (int i = 0; i < 4; ++i) {
        ++m_outstanding[kSettingCommands[i]];
        queue(comport::request(kSettingCommands[i], values[i]));
    }
    ++m_flowOutstanding;
    queue(comport::request(comport::kSetControl, flowValue(settings.flowControl)));
    flush();
}

void Rfc2217Device::apply(const LineSettings &settings)
{
    // There is nothing to ask for what the protocol cannot carry.
    if (const QString refusal = dataBitsRefusal(settings); !refusal.isEmpty())
        fail(refusal);
    // A zero or negative rate is refused here, before the server is asked.
    if (settings.baudrate <= 0)
        fail(QStringLiteral("cannot run at %1 baud").arg(settings.baudrate));
    if (gone())
        failGone();
    sendSettings(settings);
    // Counts as answered only when every setting's counter and the flow counter are back to zero,
    // or it gives up after kAnswerTimeout.
    const bool answered = waitUntil(
        [this] {
            for (const unsigned char command : kSettingCommands) {
                if (m_outstanding[command] > 0)
                    return false;
            }
            return m_flowOutstanding == 0;
        },
        Clock::now() + kAnswerTimeout);
    if (gone())
        failGone();
    QString refused;
    // After a timeout the counters are zeroed, so a late answer is not matched to the next
    // request.
    if (!answered) {
        // Answers that come later are not taken for those of a later request.
        for (const unsigned char command : kSettingCommands)
            m_outstanding[command] = 0;
        m_flowOutstanding = 0;
        refused = QStringLiteral("gave no answer to the line settings in time");
    } else if (m_answer[comport::kSetBaudrate] != static_cast<quint32>(settings.baudrate)) {
        refused = QStringLiteral("refused %1 baud").arg(settings.baudrate);
    } else if (m_answer[comport::kSetDatasize] != static_cast<quint32>(dataBitCount(settings.databits))) {
        refused = QStringLiteral("refused %1").arg(describe(settings.databits));
    } else if (m_answer[comport::kSetParity] != parityValue(settings.parity)) {
        refused = QStringLiteral("refused %1").arg(describe(settings.parity));
    } else if (m_answer[comport::kSetStopsize] != stopsizeValue(settings.stopbits)) {
        refused = QStringLiteral("refused %1").arg(describe(settings.stopbits));
    } else if (m_flowAnswer != flowValue(settings.flowControl)) {
        refused = QStringLiteral("refused %1").arg(describe(settings.flowControl));
    }
    if (!refused.isEmpty()) {
        // A refused set leaves the line as it ran before, not half changed.
        if (m_accepted)
            sendSettings(*m_accepted);
        fail(refused);
    }
    m_accepted = settings;
    // The rate is the server's own answer, which has just been checked to match the request.
    setLineRate(static_cast<int>(m_answer[comport::kSetBaudrate]));
}

void Rfc2217Device::setBreak(bool on)
{
    if (gone())
        failGone();
    // Like DTR and RTS, not every server answers; none is awaited.
    queue(comport::request(comport::kSetControl, on ? comport::kControlBreakOn : comport::kControlBreakOff));
    flush();
}

int Rfc2217Device::modemStatus()
{
    return m_shown.status;
}

// Unlike apply, no counter is raised, so an answer that does come back matches no request and is
// dropped.
void Rfc2217Device::setOutputLine(OutputLine line, bool active)
{
    // Many servers never answer this (ser2net does not), so none is awaited.
    const unsigned char value = line == OutputLine::DTR
                                    ? (active ? comport::kControlDtrOn : comport::kControlDtrOff)
                                    : (active ? comport::kControlRtsOn : comport::kControlRtsOff);
    queue(comport::request(comport::kSetControl, value));
    flush();
}

std::optional<LineCounters> Rfc2217Device::counters()
{
    return m_shown.counters;
}

bool Rfc2217Device::hasModemLines()
{
    return true;
}

// The decoder passes each telnet item to handle, which may add to the reply. A decoder error is
// returned before the storm check, and an empty string means all went well.
QString Rfc2217Device::decode(const char *data, qsizetype size, QByteArray &received, QByteArray &reply)
{
    const bool ok =
        m_decoder.feed(data, size, received, [this, &reply](const Item &item) { handle(item, reply); });
    if (!ok)
        return m_decoder.error();
    if (m_negotiation.stormy()) {
        return QStringLiteral("the server sent a storm of telnet negotiations, more than %1 to answer")
            .arg(Negotiation::kMaxAnswers);
    }
    return {};
}

// A limit of news that may wait becomes a count of bytes. For example, 64 allowed with 60 queued
// leaves room 4, so 1 + 3 * 7 = 22 bytes. At 64 or more queued the room is 0 and reading stops.
// While waiting() is true, 256 pieces may queue instead.
qsizetype Rfc2217Device::inputRoom() const
{
    const qsizetype room =
        (waiting() ? kMaxWaitingNews : kMaxNews) - static_cast<qsizetype>(m_news.size());
    // The message that completes first may have begun in an earlier read and
    // need one byte more; each after it needs a whole message.
    return room <= 0 ? 0 : 1 + (room - 1) * kShortestNews;
}

void Rfc2217Device::encode(const char *data, qsizetype size, QByteArray &out)
{
    escape(data, size, out);
}

// Only COM-PORT subnegotiations are parsed, and one that does not parse is dropped. Every other
// item goes to the negotiation, which writes any answer into reply.
void Rfc2217Device::handle(const Item &item, QByteArray &reply)
{
    if (item.kind == Item::Kind::Subnegotiation) {
        if (item.code == kComPort) {
            if (const auto message = comport::parse(item.payload))
                handle(*message);
        }
        return;
    }
    m_negotiation.handle(item, reply);
}

// News starts as a copy of the newest news, so counters add up and unchanged fields carry over. It
// is stamped with the current data position, so it is told only once the data before it has been
// read.
void Rfc2217Device::handle(const comport::Message &message)
{
    News news = m_live;
    news.position = dataPosition();
    LineCounters &c = news.counters;
    switch (message.command) {
    // Each flagged error adds one to its counter per notification, however many times it happened
    // on the line.
    case comport::kNotifyLinestate:
        if (message.value & comport::kLineOverrun)
            ++c.overrun;
        if (message.value & comport::kLineFraming)
            ++c.frame;
        if (message.value & comport::kLineBreak)
            ++c.brk;
        addNews(news);
        return;
    case comport::kNotifyModemstate: {
        const quint32 v = message.value;
        // The delta bits and trailing ring move the counters, and the state bits give the new
        // status. A notification with only state bits still updates status.
        c.cts += (v & comport::kModemDeltaCts) ? 1 : 0;
        c.dsr += (v & comport::kModemDeltaDsr) ? 1 : 0;
        c.ring += (v & comport::kModemTrailingRing) ? 1 : 0;
        c.dcd += (v & comport::kModemDeltaDcd) ? 1 : 0;
        int status = 0;
        if (v & comport::kModemCts)
            status |= int(ModemLine::CTS);
        if (v & comport::kModemDsr)
            status |= int(ModemLine::DSR);
        if (v & comport::kModemRing)
            status |= int(ModemLine::RING);
        if (v & comport::kModemDcd)
            status |= int(ModemLine::RLSD);
        news.status = status;
        addNews(news);
        return;
    }
    case comport::kSetControl:
        // A SET-CONTROL answer counts only when its value is a flow value and a flow request is
        // waiting, so answers to DTR, RTS or break never pass for one.
        if (isFlowValue(message.value) && m_flowOutstanding > 0) {
            --m_flowOutstanding;
            m_flowAnswer = message.value;
        }
        return;
    default:
        // An answer: the newest value, for the request still waiting, if any.
        if (m_outstanding[message.command] > 0) {
            --m_outstanding[message.command];
            m_answer[message.command] = message.value;
        }
        return;
    }
}

// Drops news whose status and counters match the newest. Otherwise it becomes the newest and joins
// the queue.
void Rfc2217Device::addNews(const News &news)
{
    // News that changes nothing is no news.
    if (news.status == m_live.status && sameCounters(news.counters, m_live.counters))
        return;
    m_live = news;
    m_news.push_back(news);
}

qint64 Rfc2217Device::nextNewsAt() const
{
    // A result of -1 means no news waits. Otherwise it is the data position of the oldest piece,
    // so the owner tells it when reading reaches that point.
    return m_news.empty() ? -1 : m_news.front().position;
}

// Tells one piece at a time, oldest first. modemStatus and counters report m_shown, so they change
// only here, and one lineEvent follows each piece.
void Rfc2217Device::tellNews()
{
    if (m_news.empty())
        return;
    m_shown = m_news.front();
    m_news.pop_front();
    emit lineEvent();
}
