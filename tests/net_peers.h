// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// Peers for the network ports, all on loopback: ser2net and pyserial's RFC 2217
// server as real ones, a small scripted RFC 2217 server for what neither of
// them does, and a hostile one that floods from a thread of its own.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QHostAddress;
class QTcpServer;
class QTcpSocket;

// A loopback TCP port that nothing listens on at the moment of asking.
quint16 freeLoopbackPort();
// Whether something accepts connections there now.
bool acceptsConnections(quint16 port);
// How often `needle` is found in what a peer sent, overlaps included.
int occurrences(const QByteArray &haystack, const QByteArray &needle);

// ser2net in the foreground, with a configuration written for the test: a raw
// accepter and a telnet(rfc2217) accepter, each in front of a tty.
class Ser2net
{
public:
    Ser2net(const QString &rawTty, const QString &rfc2217Tty);
    ~Ser2net();
    bool start();
    void stop();
    quint16 rawPort() const { return m_rawPort; }
    quint16 rfc2217Port() const { return m_rfc2217Port; }
    QString output() const;
    // Why start() failed, for the test's message.
    QString failure() const;

private:
    QTemporaryDir m_dir;
    QString m_rawTty, m_rfc2217Tty;
    bool m_found = true;
    quint16 m_rawPort = 0, m_rfc2217Port = 0;
    QProcess m_process;
};

// pyserial's example RFC 2217 server, serving its loop:// device, bound to
// 127.0.0.1 only. It reports the modem lines once a second.
class PyserialServer
{
public:
    static QString scriptPath();
    PyserialServer();
    ~PyserialServer();
    bool start();
    quint16 port() const { return m_port; }
    QString output() const;

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

// A scripted RFC 2217 server: agrees to the options, answers each setting with
// what was asked unless told otherwise, and keeps what the client sent.
class FakeServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        unsigned char command;
        QByteArray value;
    };

    explicit FakeServer(const QHostAddress &address);
    FakeServer();
    ~FakeServer() override;
    bool listening() const;
    quint16 port() const;

    // Accept and then say nothing at all.
    bool silent = false;
    // A plain telnet server: COM-PORT-OPTION declined.
    bool plainTelnet = false;
    // The answer to a setting: given the command and the asked value, the
    // value to answer, or nothing for no answer.
    std::function<std::optional<QByteArray>(unsigned char command, const QByteArray &value)> answer;
    // Called when a setting request comes in, before it is answered.
    std::function<void(const Request &)> requested;

    void send(const QByteArray &raw);
    // IAC SB COM-PORT-OPTION (command + 100) value IAC SE, escaped.
    void notify(unsigned char command, const QByteArray &value);
    void disconnectClient();
    bool connected() const;

    QByteArray data; // the client's data bytes, IAC undoubled
    QByteArray raw;  // everything the client sent
    QList<Request> requests;

private:
    void onConnection();
    void onReadable();

    QTcpServer *m_server;
    QPointer<QTcpSocket> m_client;
    struct Parser;
    std::unique_ptr<Parser> m_parser;
};

// A scripted RFC 2217 server on a thread of its own, so that it sends as fast
// as the kernel takes bytes while the test's event loop runs the port. It
// answers the opening negotiation and the settings as a well-behaved server
// does, except as `opening` says; once the port's first settings are answered
// on the first connection and the test says go, it runs `attack`; later
// connections are served well, so that a test can show that Open works again. Bounded in time: it
// stops serving after kLifetime, and every wait of its own is short.
class HostileServer
{
public:
    static constexpr int kLifetimeMs = 60000;

    enum class Opening {
        Normal,
        // Accepts and never says a word.
        Silent,
        // Accepts and closes at once.
        CloseAtOnce,
        // Answers, one byte a second.
        Trickle,
    };

    // What the attack sees: the connection, and whether to go on.
    class Peer
    {
    public:
        // Sends raw bytes, waiting for room as long as the test goes on;
        // false once the client is gone or the test has seen enough.
        bool send(const QByteArray &raw);
        // Sends data, IAC doubled, and keeps it as what the client must get.
        bool sendData(const QByteArray &data);
        // The test has seen enough, the client went, or time is up.
        bool over() const;
        // Resets the connection (RST, not FIN).
        void reset();
        // Waits until the client's kernel has acknowledged every byte sent:
        // all of it is there to be read. False if that did not come.
        bool delivered();

    private:
        friend class HostileServer;
        HostileServer *m_server = nullptr;
        int m_fd = -1;
        bool m_gone = false;
        void take();
    };
    using Attack = std::function<void(Peer &peer)>;

    explicit HostileServer(Opening opening, Attack attack = {});
    ~HostileServer();
    quint16 port() const { return m_port; }

    // Lets the attack begin, once the port is open.
    void go() { m_go = true; }
    // Tells the attack that the test has seen enough.
    void stop() { m_stop = true; }
    // A SET-BAUDRATE request for this rate resets the connection instead of
    // being answered.
    void resetOnRate(quint32 rate) { m_resetRate = rate; }
    // Answers to settings on the first connection: given the command and
    // the asked value, the value to answer instead.
    std::function<QByteArray(unsigned char command, const QByteArray &value)> answer;

    // Raw bytes the attack sent, and the data bytes among them.
    qint64 rawSent() const { return m_rawSent; }
    QByteArray dataSent() const;
    // Everything the clients sent, each connection's after the last's.
    QByteArray received() const;
    bool attackRunning() const { return m_attacking; }
    bool attackDone() const { return m_attackDone; }
    int connections() const { return m_connections; }

private:
    void run();
    void serve(int fd, bool first);

    Opening m_opening;
    Attack m_attack;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_attacking{false};
    std::atomic<bool> m_attackDone{false};
    std::atomic<int> m_connections{0};
    std::atomic<qint64> m_rawSent{0};
    std::atomic<quint32> m_resetRate{0};
    mutable std::mutex m_mutex;
    QByteArray m_dataSent;
    QByteArray m_received;
    std::chrono::steady_clock::time_point m_end;
    std::thread m_thread;
};

// The hostile servers' attacks, which the tests and the benchmark share.
namespace hostile {

enum Attack {
    EndlessSubnegotiation,
    IacFlood,
    SameRequests,
    Renegotiation,
    NopFlood,
    Notifications,
    FullSpeed,
};

// How many blocks of notifications a Notifications attack sent in full.
struct Tally
{
    std::atomic<int> blocks{0};
};
inline constexpr int kTogglesPerBlock = 500;

// IAC verb option.
QByteArray command(unsigned char verb, unsigned char option);
// The byte at each offset of a FullSpeed stream.
using StreamByte = char (*)(qint64 at);
// A FullSpeed attack sends `streamSize` bytes made by `streamByte`, escaped.
HostileServer::Attack attack(Attack which, Tally &tally, qint64 streamSize = 0, StreamByte streamByte = nullptr);

} // namespace hostile
