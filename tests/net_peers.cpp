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

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace telnet;

quint16 freeLoopbackPort()
{
    // The kernel picks an unused port for a bind to port 0. The probe closes when it goes out of
    // scope, so the port is free only at the moment of asking, and another socket may take it
    // before the caller binds. QTcpServer::serverPort gives 0 if the listen failed.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

namespace {

// Whether a listening socket is bound to the port, read from the kernel's
// table rather than by connecting, which a server would take as a client.
bool isListening(quint16 port)
{
    // /proc/net/tcp shows a local address as hex address, a colon, then the port as four
    // upper-case hex digits. Port 8080 gives the needle ":1F90", and it is matched against the end
    // of the local-address field.
    const QByteArray needle = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    // IPv4 and IPv6 listeners sit in separate tables, so both are read. A table that cannot be
    // opened is skipped.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // simplified() collapses the runs of spaces that align the columns. In a row such as
            // "0: 0100007F:1F90 00000000:0000 0A ...", field 1 is the local address and field 3
            // the state. The header row's field 3 is "st", so it never matches.
            const QList<QByteArray> fields = line.simplified().split(' ');
            // local address, remote address, state 0A for LISTEN
            if (fields.size() > 3 && fields[1].endsWith(needle) && fields[3] == "0A")
                return true;
        }
    }
    // This is also the answer when neither table could be read.
    return false;
}

bool waitListening(const QList<quint16> &ports, QProcess &process)
{
    // The loop re-checks every port about every 40 ms for up to ten seconds. An empty list counts
    // as all listening and returns true at once.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        bool all = true;
        for (const quint16 port : ports)
            all = all && isListening(port);
        if (all)
            return true;
        // A child that exited will never listen, so this ends the wait early instead of running
        // out the ten seconds.
        if (process.state() == QProcess::NotRunning)
            return false;
        // This keeps the QProcess's state and buffered output current while no event loop runs.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return false;
}

void stopProcess(QProcess &process)
{
    // A process that was never started or has already ended needs nothing, so the destructors may
    // call this unconditionally.
    if (process.state() == QProcess::NotRunning)
        return;
    // A polite terminate comes first. The kill after three seconds bounds how long a test can hang
    // on a child that ignores it.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

bool acceptsConnections(quint16 port)
{
    // The check reads the kernel's tables, so it never opens a connection that the server would
    // count as a client.
    return isListening(port);
}

int occurrences(const QByteArray &haystack, const QByteArray &needle)
{
    int n = 0;
    // Each search restarts one byte after the last match rather than after its end, so overlaps
    // count: "aa" is found twice in "aaa".
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1))
        ++n;
    return n;
}


Ser2net::Ser2net(const QString &rawTty, const QString &rfc2217Tty)
    : m_rawTty(rawTty), m_rfc2217Tty(rfc2217Tty)
{
    // stderr is merged into stdout, so output() and failure() carry ser2net's error messages too.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

Ser2net::~Ser2net()
{
    // The destructor stops the child so that it never outlives the test that started it.
    stop();
}

bool Ser2net::start()
{
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    // This remembers whether the program exists, so failure() can tell a missing install from a
    // start that never listened.
    m_found = !program.isEmpty();
    if (!m_found)
        return false;
    m_rawPort = freeLoopbackPort();
    // The first probe is closed before the second one asks, so the kernel may hand out the same
    // port again. The loop below draws again until the two ports differ.
    m_rfc2217Port = freeLoopbackPort();
    while (m_rfc2217Port == m_rawPort)
        m_rfc2217Port = freeLoopbackPort();
    // The configuration file lives in the temporary directory and goes away with the object.
    const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // There are two connections, each a loopback TCP accepter in front of its tty at 9600 baud,
    // 8N1. The second one speaks telnet with RFC 2217. kickolduser lets a new client take a port
    // from an old one.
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
    // A started process has not yet opened its ports, so listening is checked separately below.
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
    // readAll consumes QProcess's buffer, hence the const_cast. Each call returns only what came
    // since the previous call.
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}

QString Ser2net::failure() const
{
    // A not-installed result always comes first. Otherwise the message carries whatever ser2net
    // printed that has not been read yet.
    if (!m_found)
        return QStringLiteral("ser2net is not installed: scripts/install-deps.sh installs it");
    return QStringLiteral("ser2net did not start listening: ") + output();
}

QString PyserialServer::scriptPath()
{
    // This is the fixed location where the python3-serial package puts its example server.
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
    // If the expected bind line is absent, the server is not started at all, rather than started
    // with a binding that is not known.
    if (!script.contains(any))
        return false;
    script.replace(any, "srv.bind(('127.0.0.1', args.localport))");
    const QString copy = m_dir.filePath(QStringLiteral("rfc2217_server.py"));
    QFile file(copy);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(script);
    file.close();
    // The port is chosen only now, just before the child needs it. This keeps the window in which
    // another socket could take it short.
    m_port = freeLoopbackPort();
    // Debian's own interpreter, the one its python3-serial is installed for.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    m_process.start(python, {copy, QStringLiteral("-p"), QString::number(m_port), QStringLiteral("loop://")});
    if (!m_process.waitForStarted(5000))
        return false;
    // The wait ends as soon as the port listens, or as soon as python exits, which happens for
    // example when the serial module is missing.
    return waitListening({m_port}, m_process);
}

QString PyserialServer::output() const
{
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}

struct FakeServer::Parser
{
    // The Decoder keeps its state between feeds, so a telnet sequence split across two reads still
    // decodes whole.
    Decoder decoder;
};

FakeServer::FakeServer(const QHostAddress &address)
    : m_server(new QTcpServer(this)), m_parser(std::make_unique<Parser>())
{
    // If listen fails, listening() reports false and port() reports 0. The constructor itself does
    // not signal it.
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
    // Only one client is served at a time. Further connections are closed at once while one is
    // held.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_client) {
            socket->close();
            socket->deleteLater();
            continue;
        }
        m_client = socket;
        // A fresh decoder keeps a sequence left half-decoded by an earlier client from running
        // into the new client's bytes.
        m_parser = std::make_unique<Parser>();
        connect(socket, &QTcpSocket::readyRead, this, &FakeServer::onReadable);
    }
}

void FakeServer::send(const QByteArray &bytes)
{
    if (m_client) {
        m_client->write(bytes);
        // flush writes at once instead of waiting for the event loop. With no client, the bytes
        // are dropped.
        m_client->flush();
    }
}

void FakeServer::notify(unsigned char command, const QByteArray &value)
{
    // A server-side answer or notification uses the client command's number plus kServerOffset.
    // With an offset of 100, command 1 goes out as 101.
    send(comport::request(static_cast<unsigned char>(command + comport::kServerOffset), value));
}

void FakeServer::disconnectClient()
{
    if (m_client) {
        m_client->disconnectFromHost();
        // The socket is only told to disconnect; clearing the pointer is what lets onConnection
        // take the next client.
        m_client = nullptr;
    }
}

void FakeServer::onReadable()
{
    if (!m_client)
        return;
    const QByteArray bytes = m_client->readAll();
    // raw keeps every byte, even when silent. The decoder appends the data bytes to the public
    // data member and calls back once per telnet command.
    raw += bytes;
    if (silent)
        return;
    // All replies for one read are gathered here and written in one send after decoding.
    QByteArray reply;
    m_parser->decoder.feed(bytes.constData(), bytes.size(), data, [this, &reply](const Item &item) {
        auto answerOption = [&reply](unsigned char verb, unsigned char option) {
            reply.append(char(kIac));
            reply.append(char(verb));
            reply.append(char(option));
        };
        switch (item.kind) {
        case Item::Kind::Will: {
            // The server offers to take BINARY and SUPPRESS-GO-AHEAD, and COM-PORT-OPTION unless
            // plainTelnet. Anything else gets DONT.
            const bool agree = item.code == kBinary || item.code == kSuppressGoAhead ||
                               (item.code == kComPort && !plainTelnet);
            answerOption(agree ? kDo : kDont, item.code);
        } break;
        case Item::Kind::Do:
            // The server agrees to perform only BINARY and SUPPRESS-GO-AHEAD itself. A DO for
            // COM-PORT-OPTION or any other option gets WONT.
            answerOption(item.code == kBinary || item.code == kSuppressGoAhead ? kWill : kWont, item.code);
            break;
        case Item::Kind::Subnegotiation: {
            if (item.code != kComPort || item.payload.isEmpty())
                break;
            // The first payload byte is the command and the rest is its value. A payload of 05 03
            // gives command 5 with the one-byte value 03.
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

namespace {

using SteadyClock = std::chrono::steady_clock;

// Everything of `bytes` onto a non-blocking socket, waiting a little for room
// each time; false when the peer is gone.
bool sendAll(int fd, const QByteArray &bytes, const std::function<bool()> &giveUp)
{
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. giveUp is asked
    // before every attempt. An empty buffer returns true without calling it.
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (giveUp())
            return false;
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // When the socket buffer is full, the loop waits up to 10 ms for room, then tries
            // again.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

HostileServer::HostileServer(Opening opening, Attack attack)
    : m_opening(opening), m_attack(std::move(attack)), m_end(SteadyClock::now() + std::chrono::milliseconds(kLifetimeMs))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // The thread starts last, so run() sees the listening socket and the port already set.
    m_thread = std::thread([this] { run(); });
}

HostileServer::~HostileServer()
{
    // m_stop ends the attack's over() loops and m_quit ends run(). Joining before the close keeps
    // the thread from polling a closed descriptor.
    m_stop = true;
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

QByteArray HostileServer::dataSent() const
{
    // The server thread appends under the same mutex, so readers get a consistent copy.
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataSent;
}

QByteArray HostileServer::received() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void HostileServer::run()
{
    // Connections are served one after another: serve() returns only when one ends, so a second
    // client waits in the backlog. The 20 ms poll keeps m_quit and the deadline checked often.
    while (!m_quit && SteadyClock::now() < m_end) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // Only the first connection gets the configured opening, the answer function and the
        // attack.
        const bool first = m_connections++ == 0;
        serve(fd, first);
    }
}

bool HostileServer::Peer::over() const
{
    return m_gone || m_server->m_stop || m_server->m_quit || SteadyClock::now() >= m_server->m_end;
}

void HostileServer::Peer::take()
{
    // take() drains everything readable without blocking. End of stream or a hard error marks the
    // peer gone, and an empty buffer just returns.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            const std::lock_guard<std::mutex> lock(m_server->m_mutex);
            m_server->m_received.append(buffer, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            m_gone = true;
        return;
    }
}

bool HostileServer::Peer::send(const QByteArray &raw)
{
    if (m_gone)
        return false;
    // The client's answers are taken as they come, so that its side never
    // waits for this one to read.
    const bool sent = sendAll(m_fd, raw, [this] {
        take();
        // This is the giveUp check for sendAll. It drains the client on every try, so the client's
        // side never fills up while this side waits for room.
        return m_gone || m_server->m_quit || SteadyClock::now() >= m_server->m_end;
    });
    if (sent)
        m_server->m_rawSent += raw.size();
    else
        m_gone = true;
    return sent;
}

bool HostileServer::Peer::sendData(const QByteArray &data)
{
    // Doubling makes one data byte 0xFF two raw bytes. dataSent records the undoubled data, and
    // only after the whole send has succeeded.
    const QByteArray raw = escaped(data);
    if (!send(raw))
        return false;
    const std::lock_guard<std::mutex> lock(m_server->m_mutex);
    m_server->m_dataSent += data;
    return true;
}

bool HostileServer::Peer::delivered()
{
    while (!m_gone && !m_server->m_quit && SteadyClock::now() < m_server->m_end) {
        int unacknowledged = 0;
        // SIOCOUTQ gives the bytes still in the send queue, that is, not yet acknowledged by the
        // client's kernel. If the query fails, the answer is false rather than a guess.
        if (::ioctl(m_fd, SIOCOUTQ, &unacknowledged) != 0)
            return false;
        if (unacknowledged == 0)
            return true;
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void HostileServer::Peer::reset()
{
    // SO_LINGER with a zero timeout makes close() drop unsent data and send RST.
    const linger abort{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(m_fd);
    // m_fd of -1 tells serve() that the descriptor is already closed, so serve() returns without
    // closing it again.
    m_fd = -1;
    m_gone = true;
}

void HostileServer::serve(int fd, bool first)
{
    const Opening opening = first ? m_opening : Opening::Normal;
    // shutdown sends FIN but keeps the read side. The loop reads until the client closes too, hits
    // a hard error, or the server is quitting.
    if (opening == Opening::CloseAtOnce) {
        // A hang-up, not a reset: what the client sends meanwhile is read
        // until it lets go too.
        ::shutdown(fd, SHUT_WR);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || m_quit ||
                SteadyClock::now() >= m_end)
                break;
        }
        ::close(fd);
        return;
    }
    // Room in the kernel for a burst, so that a whole one can wait there
    // before the client looks.
    const int room = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    Peer peer;
    peer.m_server = this;
    peer.m_fd = fd;
    Decoder decoder;
    QByteArray data;
    QByteArray trickle;
    auto lastTrickle = SteadyClock::now();
    // attacked starts true on later connections or when there is no attack, so the attack runs at
    // most once and only on the first connection.
    bool attacked = !first || !m_attack;
    bool settingsAnswered = false;
    auto quitting = [this] { return m_quit || SteadyClock::now() >= m_end; };
    while (!quitting()) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // The peer closing, or any error but a would-block or an interrupt, ends the connection.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        if (n > 0) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_received.append(buffer, n);
            }
            // A Silent opening still records what arrives but never replies.
            if (opening == Opening::Silent)
                continue;
            QByteArray reply;
            bool resetNow = false;
            decoder.feed(buffer, n, data, [&](const Item &item) {
                auto option = [&reply](unsigned char verb, unsigned char code) {
                    reply.append(char(kIac));
                    reply.append(char(verb));
                    reply.append(char(code));
                };
                // This negotiates as FakeServer does, except that COM-PORT-OPTION is always
                // accepted.
                if (item.kind == Item::Kind::Will)
                    option(item.code == kBinary || item.code == kSuppressGoAhead || item.code == kComPort
                               ? kDo
                               : kDont,
                           item.code);
                else if (item.kind == Item::Kind::Do)
                    option(item.code == kBinary || item.code == kSuppressGoAhead ? kWill : kWont, item.code);
                if (item.kind != Item::Kind::Subnegotiation || item.code != kComPort || item.payload.isEmpty())
                    return;
                const auto command = static_cast<unsigned char>(item.payload[0]);
                QByteArray value = item.payload.mid(1);
                // m_resetRate of 0 turns the reset off. A matching rate marks the reset, which
                // happens only after the whole read is decoded, so no reply goes out for it.
                if (command == comport::kSetBaudrate && m_resetRate != 0 &&
                    value == comport::baudrateValue(m_resetRate))
                    resetNow = true;
                // The answer function applies only to the first connection. It always yields a
                // value, so every setting is answered.
                if (first && answer)
                    value = answer(command, value);
                reply += comport::request(static_cast<unsigned char>(command + comport::kServerOffset), value);
                // The attack waits for the SET-STOPSIZE answer, taken as the end of the port's
                // first settings.
                if (command == comport::kSetStopsize)
                    settingsAnswered = true;
            });
            if (resetNow) {
                peer.reset();
                return;
            }
            // A Trickle opening queues every reply; the block below releases one byte a second.
            if (opening == Opening::Trickle)
                trickle += reply;
            else if (!sendAll(fd, reply, quitting))
                break;
        }
        if (!trickle.isEmpty() && SteadyClock::now() - lastTrickle >= std::chrono::seconds(1)) {
            lastTrickle = SteadyClock::now();
            if (!sendAll(fd, trickle.left(1), quitting))
                break;
            trickle.remove(0, 1);
        }
        // The attack runs on this thread and blocks the receive loop. Peer::send and delivered
        // keep draining the client meanwhile.
        if (!attacked && settingsAnswered && m_go) {
            attacked = true;
            m_attacking = true;
            m_attack(peer);
            m_attacking = false;
            m_attackDone = true;
            // After reset() the descriptor is already closed, so return without closing it again.
            // A gone peer breaks out to the close.
            if (peer.m_fd < 0)
                return;
            if (peer.m_gone)
                break;
        }
    }
    ::close(fd);
}

namespace hostile {

QByteArray command(unsigned char verb, unsigned char option)
{
    // The result is three raw bytes, IAC verb option, and is not escaped.
    QByteArray bytes(1, char(kIac));
    bytes += char(verb);
    bytes += char(option);
    return bytes;
}

namespace {

QByteArray notification(unsigned char which, unsigned char value)
{
    // The notification carries a one-byte value under the server-side code for `which`.
    return comport::request(static_cast<unsigned char>(which + comport::kServerOffset), value);
}

} // namespace

HostileServer::Attack attack(Attack which, Tally &tally, qint64 streamSize, StreamByte streamByte)
{
    // The returned lambdas capture tally by reference, so it must outlive the attack. streamSize
    // and streamByte matter only for FullSpeed. No match returns an empty Attack, which serve()
    // treats as no attack.
    switch (which) {
    case EndlessSubnegotiation:
        return [](HostileServer::Peer &peer) {
            // A subnegotiation is opened and never closed with IAC SE. Filler then streams until
            // over.
            peer.sendData("before");
            peer.send(QByteArray("\xff\xfa\x2c\x01", 4));
            while (!peer.over() && peer.send(QByteArray(4096, 'z'))) {
            }
        };
    case IacFlood:
        return [](HostileServer::Peer &peer) {
            // Lines of IAC, as text a pane shows.
            QByteArray lines;
            // 78 IAC bytes plus CRLF make 80-byte lines; 205 lines make 16400 bytes. Doubled on
            // the wire, that is 32390 bytes per send.
            while (lines.size() < 16384)
                lines += QByteArray(78, '\xff') + "\r\n";
            while (!peer.over() && peer.sendData(lines)) {
            }
            peer.sendData("after");
        };
    case SameRequests:
        return [](HostileServer::Peer &peer) {
            // What holds already, an option nobody wants, and the refusal of
            // one that is off: none of it is news after the first time.
            QByteArray block;
            // Each round holds nine three-byte commands, so the block is 13500 bytes. Every block
            // is followed by one data "s", so counting "s" shows how many blocks got through.
            for (int i = 0; i < 500; ++i) {
                block += command(kWill, kBinary) + command(kDo, kBinary) + command(kWill, kSuppressGoAhead) +
                         command(kDo, kSuppressGoAhead) + command(kDo, kComPort) + command(kWill, 99) +
                         command(kDo, 99) + command(kWont, 77) + command(kDont, 77);
            }
            while (!peer.over() && peer.send(block) && peer.sendData("s")) {
            }
            peer.sendData("after");
        };
    case Renegotiation:
        return [](HostileServer::Peer &peer) {
            peer.sendData("before");
            QByteArray block;
            // The block is 100 pairs of DONT then DO BINARY, 600 bytes, each pair switching the
            // option off and on again.
            for (int i = 0; i < 100; ++i)
                block += command(kDont, kBinary) + command(kDo, kBinary);
            while (!peer.over() && peer.send(block)) {
            }
        };
    case NopFlood:
        return [](HostileServer::Peer &peer) {
            QByteArray block;
            // The block is 8192 IAC NOP pairs, 16384 bytes, each followed by one data "n".
            for (int i = 0; i < 8192; ++i)
                block += QByteArray("\xff\xf1", 2);
            while (!peer.over() && peer.send(block) && peer.sendData("n")) {
            }
            peer.sendData("after");
        };
    case Notifications:
        return [&tally](HostileServer::Peer &peer) {
            // Every line and every delta at once, then all off again.
            peer.sendData("a");
            peer.send(notification(comport::kNotifyModemstate, 0xFF));
            peer.send(notification(comport::kNotifyModemstate, 0x00));
            QByteArray block;
            // Each round sends two modem-state notifications around a raw 'x'. Since 'x' goes out
            // through send, dataSent holds only "a" and "after".
            for (int i = 0; i < kTogglesPerBlock; ++i) {
                block += notification(comport::kNotifyModemstate, 0x11);
                block += 'x';
                block += notification(comport::kNotifyModemstate, 0x01);
            }
            // Every line-state bit, answers nobody asked for, values of the
            // wrong length, commands that do not exist.
            block += notification(comport::kNotifyLinestate, 0xFF);
            block += notification(comport::kSetBaudrate, 0);
            block += notification(comport::kSetDatasize, 200);
            block += comport::request(comport::kServerOffset + comport::kSetBaudrate, QByteArray(2, '\x01'));
            block += comport::request(comport::kServerOffset + comport::kNotifyModemstate, QByteArray(3, '\x10'));
            block += comport::request(0xFE, QByteArray(1, 'q'));
            block += comport::request(comport::kServerOffset + comport::kSignature, QByteArray(300, '\xff'));
            while (!peer.over() && peer.send(block))
                ++tally.blocks;
            peer.sendData("after");
        };
    case FullSpeed:
        return [streamSize, streamByte](HostileServer::Peer &peer) {
            QByteArray chunk(65536, Qt::Uninitialized);
            for (qint64 at = 0; at < streamSize; at += chunk.size()) {
                // Chunks are 64 KiB, the last one shorter: streamSize 100000 gives 65536 then
                // 34464 bytes.
                const qsizetype size = static_cast<qsizetype>(std::min<qint64>(chunk.size(), streamSize - at));
                chunk.resize(size);
                for (qsizetype i = 0; i < size; ++i)
                    chunk[i] = streamByte(at + i);
                // The stream goes through send, not sendData, so it is counted in rawSent but not
                // in dataSent. The first failed send ends the attack.
                if (!peer.send(escaped(chunk)))
                    return;
            }
        };
    }
    return {};
}

} // namespace hostile
