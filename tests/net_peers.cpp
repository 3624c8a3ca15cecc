// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "net_peers.h"

#include "port/serial/telnet_codec.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

using namespace telnet;

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

namespace {

// Whether a listening socket is bound to the port, read from the kernel's
// table rather than by connecting, which a server would take as a client.
bool isListening(quint16 port)
{
    const QByteArray needle = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // local address, remote address, state 0A for LISTEN
            if (fields.size() > 3 && fields[1].endsWith(needle) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

bool waitListening(const QList<quint16> &ports, QProcess &process)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        bool all = true;
        for (const quint16 port : ports)
            all = all && isListening(port);
        if (all)
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return false;
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

bool acceptsConnections(quint16 port)
{
    return isListening(port);
}

Ser2net::Ser2net(const QString &rawTty, const QString &rfc2217Tty)
    : m_rawTty(rawTty), m_rfc2217Tty(rfc2217Tty)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

Ser2net::~Ser2net()
{
    stop();
}

bool Ser2net::start()
{
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    m_found = !program.isEmpty();
    if (!m_found)
        return false;
    m_rawPort = freeLoopbackPort();
    m_rfc2217Port = freeLoopbackPort();
    while (m_rfc2217Port == m_rawPort)
        m_rfc2217Port = freeLoopbackPort();
    const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("%YAML 1.1\n"
                              "---\n"
                              "connection: &raw\n"
                              "  accepter: tcp,127.0.0.1,%1\n"
                              "  connector: serialdev,%2,9600n81,local\n"
                              "  options:\n"
                              "    kickolduser: true\n"
                              "connection: &rfc2217\n"
                              "  accepter: telnet(rfc2217),tcp,127.0.0.1,%3\n"
                              "  connector: serialdev,%4,9600n81,local\n"
                              "  options:\n"
                              "    kickolduser: true\n")
                   .arg(m_rawPort)
                   .arg(m_rawTty)
                   .arg(m_rfc2217Port)
                   .arg(m_rfc2217Tty)
                   .toUtf8());
    file.close();
    // -n: stay in the foreground; -u: no UUCP lock files outside the test's reach.
    m_process.start(program, {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                              QStringLiteral("-P"), m_dir.filePath(QStringLiteral("ser2net.pid"))});
    if (!m_process.waitForStarted(5000))
        return false;
    return waitListening({m_rawPort, m_rfc2217Port}, m_process);
}

void Ser2net::stop()
{
    stopProcess(m_process);
}

QString Ser2net::output() const
{
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}

QString Ser2net::failure() const
{
    if (!m_found)
        return QStringLiteral("ser2net is not installed: scripts/install-deps.sh installs it");
    return QStringLiteral("ser2net did not start listening: ") + output();
}

QString PyserialServer::scriptPath()
{
    return QStringLiteral("/usr/share/doc/python3-serial/examples/rfc2217_server.py");
}

PyserialServer::PyserialServer()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

PyserialServer::~PyserialServer()
{
    stopProcess(m_process);
}

bool PyserialServer::start()
{
    QFile original(scriptPath());
    if (!original.open(QIODevice::ReadOnly))
        return false;
    QByteArray script = original.readAll();
    // The example binds to every interface; the test's copy binds to loopback.
    const QByteArray any = "srv.bind(('', args.localport))";
    if (!script.contains(any))
        return false;
    script.replace(any, "srv.bind(('127.0.0.1', args.localport))");
    const QString copy = m_dir.filePath(QStringLiteral("rfc2217_server.py"));
    QFile file(copy);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(script);
    file.close();
    m_port = freeLoopbackPort();
    // Debian's own interpreter, the one its python3-serial is installed for.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    m_process.start(python, {copy, QStringLiteral("-p"), QString::number(m_port), QStringLiteral("loop://")});
    if (!m_process.waitForStarted(5000))
        return false;
    return waitListening({m_port}, m_process);
}

QString PyserialServer::output() const
{
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}

struct FakeServer::Parser
{
    Decoder decoder;
};

FakeServer::FakeServer(const QHostAddress &address)
    : m_server(new QTcpServer(this)), m_parser(std::make_unique<Parser>())
{
    m_server->listen(address, 0);
    connect(m_server, &QTcpServer::newConnection, this, &FakeServer::onConnection);
}

FakeServer::FakeServer() : FakeServer(QHostAddress(QHostAddress::LocalHost)) {}

bool FakeServer::listening() const
{
    return m_server->isListening();
}

FakeServer::~FakeServer() = default;

quint16 FakeServer::port() const
{
    return m_server->serverPort();
}

bool FakeServer::connected() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

void FakeServer::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_client) {
            socket->close();
            socket->deleteLater();
            continue;
        }
        m_client = socket;
        m_parser = std::make_unique<Parser>();
        connect(socket, &QTcpSocket::readyRead, this, &FakeServer::onReadable);
    }
}

void FakeServer::send(const QByteArray &bytes)
{
    if (m_client) {
        m_client->write(bytes);
        m_client->flush();
    }
}

void FakeServer::notify(unsigned char command, const QByteArray &value)
{
    send(comport::request(static_cast<unsigned char>(command + comport::kServerOffset), value));
}

void FakeServer::disconnectClient()
{
    if (m_client) {
        m_client->disconnectFromHost();
        m_client = nullptr;
    }
}

void FakeServer::onReadable()
{
    if (!m_client)
        return;
    const QByteArray bytes = m_client->readAll();
    raw += bytes;
    if (silent)
        return;
    QByteArray reply;
    m_parser->decoder.feed(bytes.constData(), bytes.size(), data, [this, &reply](const Item &item) {
        auto answerOption = [&reply](unsigned char verb, unsigned char option) {
            reply.append(char(kIac));
            reply.append(char(verb));
            reply.append(char(option));
        };
        switch (item.kind) {
        case Item::Kind::Will: {
            const bool agree = item.code == kBinary || item.code == kSuppressGoAhead ||
                               (item.code == kComPort && !plainTelnet);
            answerOption(agree ? kDo : kDont, item.code);
        } break;
        case Item::Kind::Do:
            answerOption(item.code == kBinary || item.code == kSuppressGoAhead ? kWill : kWont, item.code);
            break;
        case Item::Kind::Subnegotiation: {
            if (item.code != kComPort || item.payload.isEmpty())
                break;
            const Request request{static_cast<unsigned char>(item.payload[0]), item.payload.mid(1)};
            requests << request;
            if (requested)
                requested(request);
            const std::optional<QByteArray> value =
                answer ? answer(request.command, request.value) : request.value;
            if (value) {
                reply += comport::request(
                    static_cast<unsigned char>(request.command + comport::kServerOffset), *value);
            }
            break;
        }
        default:
            break;
        }
    });
    send(reply);
}
