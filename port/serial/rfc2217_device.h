// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/net_device.h"
#include "port/serial/telnet_codec.h"

#include <array>
#include <deque>

// rfc2217:// : a network port that carries the line settings, the modem lines
// and the line errors of the serial port behind the server, by telnet's
// COM-PORT-OPTION. Each setting is read back from the server's answer, as a
// tty's settings are read back from the driver.
class Rfc2217Device : public NetDevice
{
    Q_OBJECT
public:
    // How long a server has to answer a setting.
    static constexpr std::chrono::milliseconds kAnswerTimeout{1000};

    using NetDevice::NetDevice;

    void apply(const LineSettings &settings) override;
    int modemStatus() override;
    void setOutputLine(OutputLine line, bool active) override;
    std::optional<LineCounters> counters() override;
    bool hasModemLines() override;
    void setBreak(bool on) override;

protected:
    void negotiate(Clock::time_point deadline) override;
    QString decode(const char *data, qsizetype size, QByteArray &received, QByteArray &reply) override;
    qsizetype inputRoom() const override;
    void encode(const char *data, qsizetype size, QByteArray &out) override;
    qint64 nextNewsAt() const override;
    void tellNews() override;

private:
    // The lines and error counters as the server told them, with the data
    // position they came at.
    struct News
    {
        qint64 position = 0;
        int status = 0;
        LineCounters counters;
    };
    // Pieces of news not yet told, at most; reading waits until they are,
    // as it waits for data to be read, so that none is merged into another
    // and what is told never depends on how the stream came in. More may
    // wait while an operation waits for its answer behind them.
    static constexpr qsizetype kMaxNews = 64;
    static constexpr qsizetype kMaxWaitingNews = 4 * kMaxNews;
    // The shortest message that makes news: IAC SB option command value IAC SE.
    static constexpr qsizetype kShortestNews = 7;

    void handle(const telnet::Item &item, QByteArray &reply);
    void handle(const telnet::comport::Message &message);
    void addNews(const News &news);
    // Sends the four settings, counting the answers still to come.
    void sendSettings(const LineSettings &settings);

    telnet::Decoder m_decoder;
    telnet::Negotiation m_negotiation;
    std::array<int, telnet::comport::kCommands> m_outstanding{};
    std::array<quint32, telnet::comport::kCommands> m_answer{};
    // SET-CONTROL answers DTR, RTS and break too; only a flow-control value
    // answers a flow-control request.
    int m_flowOutstanding = 0;
    quint32 m_flowAnswer = 0;
    std::optional<LineSettings> m_accepted;
    // The newest news, what the owner sees, and what is still to be told.
    News m_live;
    News m_shown;
    std::deque<News> m_news;
};
