// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// Peers for the network ports, all on loopback: ser2net and pyserial's RFC 2217
// server as real ones, and a small scripted RFC 2217 server for what neither
// of them does.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

class QHostAddress;
class QTcpServer;
class QTcpSocket;

// A loopback TCP port that nothing listens on at the moment of asking.
quint16 freeLoopbackPort();
// Whether something accepts connections there now.
bool acceptsConnections(quint16 port);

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
