// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/net_device.h"

#include "port/serial/port_error.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Only ASCII letters, digits, '-', '.' and '_' pass; bracketed IPv6 hosts never reach this check.
bool isHostNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
           c == QLatin1Char('.') || c == QLatin1Char('_');
}

// A name lookup that may take as long as the resolver likes, done by a thread
// of its own so that the window is never held up. The thread owns a share of
// the result, so a lookup given up on finishes and frees itself.
struct Lookup
{
    // The lookup thread writes one byte to pipe[1] when it is done, which wakes the notifier on
    // pipe[0]; the destructor closes both ends.
    int pipe[2] = {-1, -1};
    // Guards done, error and result, which the lookup thread writes and the opening thread reads.
    std::mutex mutex;
    bool done = false;
    int error = 0;
    // Owned by the Lookup and freed with freeaddrinfo when the last share goes, whichever thread
    // that is.
    addrinfo *result = nullptr;

    ~Lookup()
    {
        if (result)
            ::freeaddrinfo(result);
        for (const int fd : pipe) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

} // namespace

NetAddress parseNetAddress(const QString &path)
{
    auto bad = [&path](const QString &why) {
        return std::invalid_argument(
            QStringLiteral(
                "invalid network port '%1': %2; expected rfc2217://HOST:PORT or socket://HOST:PORT, "
                "HOST a name, an IPv4 address or [IPv6], PORT from 1 to 65535")
                .arg(path, why)
                .toStdString());
    };
    NetAddress address;
    QString rest;
    if (path.startsWith(QLatin1String(NetAddress::kRfc2217Scheme))) {
        address.protocol = NetAddress::Protocol::Rfc2217;
        rest = path.mid(static_cast<qsizetype>(std::strlen(NetAddress::kRfc2217Scheme)));
    } else if (path.startsWith(QLatin1String(NetAddress::kRawScheme))) {
        rest = path.mid(static_cast<qsizetype>(std::strlen(NetAddress::kRawScheme)));
    } else {
        throw bad(QStringLiteral("unknown scheme"));
    }

    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw bad(QStringLiteral("the IPv6 address has no closing bracket"));
        address.host = rest.mid(1, close - 1);
        in6_addr ip6{};
        if (::inet_pton(AF_INET6, address.host.toLatin1().constData(), &ip6) != 1)
            throw bad(QStringLiteral("'%1' is not an IPv6 address").arg(address.host));
        // mid returns an empty string past the end, so "[::1]" with no port fails here.
        if (rest.mid(close + 1, 1) != QLatin1String(":"))
            throw bad(QStringLiteral("the port number is missing"));
        port = rest.mid(close + 2);
    } else {
        // The split is at the last colon, so an unbracketed "::1:80" leaves host "::1", which the
        // colon check below rejects.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            throw bad(QStringLiteral("the port number is missing"));
        address.host = rest.left(colon);
        port = rest.mid(colon + 1);
        if (address.host.isEmpty())
            throw bad(QStringLiteral("the host is missing"));
        if (address.host.contains(QLatin1Char(':')))
            throw bad(QStringLiteral("an IPv6 address needs brackets"));
        for (const QChar c : address.host) {
            if (!isHostNameCharacter(c))
                throw bad(QStringLiteral("'%1' is not a host name").arg(address.host));
        }
        // Digits and dots alone are an IPv4 address, and must be a whole one.
        bool numeric = true;
        for (const QChar c : address.host)
            numeric = numeric && (c.isDigit() || c == QLatin1Char('.'));
        in_addr ip4{};
        if (numeric && ::inet_pton(AF_INET, address.host.toLatin1().constData(), &ip4) != 1)
            throw bad(QStringLiteral("'%1' is not an IPv4 address").arg(address.host));
    }
    // At most five digits keeps toInt far from overflow; "65536" passes the digit check but fails
    // the range, and "0", "+80" or an empty port are refused.
    bool digits = !port.isEmpty() && port.size() <= 5;
    for (const QChar c : port)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int number = digits ? port.toInt() : 0;
    if (!digits || number < 1 || number > 65535)
        throw bad(port.isEmpty() ? QStringLiteral("the port number is missing")
                                 : QStringLiteral("'%1' is not a port number").arg(port));
    address.port = static_cast<quint16>(number);
    return address;
}

// Gives callers a yes-or-no answer with the parsed address, without exceptions.
std::optional<NetAddress> netAddress(const QString &path)
{
    // Any other scheme is refused by the parser as well.
    try {
        return parseNetAddress(path);
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

NetDevice::NetDevice(const QString &path, const NetAddress &address, QObject *parent)
    : SerialDevice(parent), m_path(path), m_address(address)
{
}

NetDevice::~NetDevice()
{
    closeSocket();
}

QString NetDevice::path() const
{
    return m_path;
}

QString NetDevice::goneReason() const
{
    return m_dropReason.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(m_path, m_dropReason);
}

void NetDevice::fail(const QString &what) const
{
    throw PortError(QStringLiteral("%1: %2").arg(m_path, what));
}

void NetDevice::failGone() const
{
    fail(m_dropReason.isEmpty() ? QStringLiteral("the connection is gone") : m_dropReason);
}

// kOpenTimeout bounds lookup, connect and negotiation together. m_open is set before negotiate
// because queue() and read() do nothing while closed. Any failure closes the device before
// rethrowing.
void NetDevice::open()
{
    if (m_open)
        return;
    const auto deadline = Clock::now() + kOpenTimeout;
    reset();
    try {
        connectSocket(deadline);
        m_open = true;
        negotiate(deadline);
        // Negotiation may lose the link without throwing; that still makes open fail.
        if (m_gone)
            failGone();
    } catch (...) {
        close();
        throw;
    }
}

// m_rxTaken counts bytes read since open and is compared against nextNewsAt, so it restarts here.
void NetDevice::reset()
{
    m_gone = false;
    m_dropReason.clear();
    m_rx.clear();
    m_rxTaken = 0;
    m_tx.clear();
}

// The device is open with empty buffers but m_fd stays -1, so flush and waitWritable find nothing
// to do.
void NetDevice::openWithoutSocket()
{
    close();
    reset();
    m_open = true;
}

void NetDevice::connectSocket(Clock::time_point deadline)
{
    // The thread keeps its own share, so if open gives up at the deadline, the thread still writes
    // into a live Lookup and the last owner frees it.
    auto lookup = std::make_shared<Lookup>();
    if (::pipe2(lookup->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fail(QStringLiteral("cannot look up %1: %2").arg(m_address.host, systemError(errno)));
    // host and service are copied into the lambda so the thread never touches this object.
    std::thread([lookup, host = m_address.host.toUtf8(), service = QByteArray::number(m_address.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo *result = nullptr;
        const int error = ::getaddrinfo(host.constData(), service.constData(), &hints, &result);
        {
            const std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->error = error;
            lookup->result = result;
            lookup->done = true;
        }
        const char byte = 1;
        // The result is not checked: the waiter decides by done, read under the mutex, and the
        // byte only wakes it.
        [[maybe_unused]] const ssize_t n = ::write(lookup->pipe[1], &byte, 1);
    }).detach();

    bool looked = false;
    {
        // The notifier lives only for this wait; its activation calls wake, which quits the loop
        // only once done holds.
        QSocketNotifier resolved(lookup->pipe[0], QSocketNotifier::Read);
        connect(&resolved, &QSocketNotifier::activated, this, [this] { wake(); });
        looked = waitUntil(
            [&lookup] {
                const std::lock_guard<std::mutex> lock(lookup->mutex);
                return lookup->done;
            },
            deadline);
    }
    if (!looked)
        fail(QStringLiteral("no answer from the name lookup of %1 in time").arg(m_address.host));
    const std::lock_guard<std::mutex> lock(lookup->mutex);
    if (lookup->error != 0) {
        fail(QStringLiteral("cannot look up %1: %2")
                 .arg(m_address.host, QString::fromLocal8Bit(::gai_strerror(lookup->error))));
    }

    // The error reported if no address gives a more specific one.
    int lastError = ECONNREFUSED;
    // Resolved addresses are tried in order; the first to connect becomes the device's socket.
    for (addrinfo *ai = lookup->result; ai; ai = ai->ai_next) {
        const int fd =
            ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            error = errno;
            // A non-blocking connect signals its end by writability, on success or failure;
            // SO_ERROR then tells which.
            if (error == EINPROGRESS) {
                bool ready = false;
                {
                    QSocketNotifier connected(fd, QSocketNotifier::Write);
                    connect(&connected, &QSocketNotifier::activated, this, [this, &ready] {
                        ready = true;
                        wake();
                    });
                    waitUntil([&ready] { return ready; }, deadline);
                }
                socklen_t length = sizeof error;
                if (!ready)
                    error = ETIMEDOUT;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
        if (error != 0) {
            ::close(fd);
            lastError = error;
            // A timeout means the shared deadline is spent, so later addresses would fail at once;
            // trying stops.
            if (error == ETIMEDOUT)
                break;
            continue;
        }
        // Keystrokes and single bytes go out at once, not gathered.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The read notifier runs from the start; the write notifier stays off until flush leaves
        // bytes pending.
        m_fd = fd;
        m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_writeNotifier->setEnabled(false);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &NetDevice::onSocketReadable);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &NetDevice::onSocketWritable);
        return;
    }
    fail(QStringLiteral("cannot connect: %1").arg(systemError(lastError)));
}

// Safe to call twice: the notifier pointers are cleared and m_fd is set to -1.
void NetDevice::closeSocket()
{
    // A notifier may be the one whose signal is running; it goes once that is over.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = m_writeNotifier = nullptr;
    if (m_fd < 0)
        return;
    // Output still in the kernel is dropped, as closing a tty drops what has
    // not left yet: an abortive close, where there is anything to abort.
    int unsent = 0;
    // SIOCOUTQ reports bytes still in the send queue; linger {1, 0} makes close reset the
    // connection and discard them.
    if (::ioctl(m_fd, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(m_fd);
    m_fd = -1;
}

// Quitting a running nested loop makes the waiting operation return. m_dropReason is kept, so
// goneReason still reports why the link ended.
void NetDevice::close()
{
    if (m_loop)
        m_loop->quit();
    closeSocket();
    m_open = false;
    m_gone = false;
    m_rx.clear();
    m_tx.clear();
}

bool NetDevice::isOpen() const
{
    return m_open;
}

// This class negotiates nothing, so open only connects.
void NetDevice::negotiate(Clock::time_point) {}

// Copies bytes unchanged, leaves reply empty and never reports an error.
QString NetDevice::decode(const char *data, qsizetype size, QByteArray &received, QByteArray &)
{
    received.append(data, size);
    return {};
}

void NetDevice::encode(const char *data, qsizetype size, QByteArray &out)
{
    out.append(data, size);
}

// Only the rate is kept; lineRate reports it while open and 0 otherwise.
void NetDevice::apply(const LineSettings &settings)
{
    m_rate = settings.baudrate;
}

int NetDevice::lineRate() const
{
    return m_open ? m_rate : 0;
}

// Always throws, since raw TCP has no way to express a break.
void NetDevice::setBreak(bool)
{
    fail(QStringLiteral("a raw TCP port cannot carry a break"));
}

// With no modem lines, status reads as 0, output lines are ignored and there are no counters.
int NetDevice::modemStatus()
{
    return 0;
}

void NetDevice::setOutputLine(OutputLine, bool) {}

std::optional<LineCounters> NetDevice::counters()
{
    return std::nullopt;
}

bool NetDevice::hasModemLines()
{
    return false;
}

// Returns whether done holds at the end. Waits only one level deep: if a loop is already running,
// it returns false without waiting. ceil turns a remaining 0.2 ms into 1 ms rather than 0, which
// would give up at once. On return the normal buffer bound is back, so reading is rearmed.
bool NetDevice::waitUntil(const std::function<bool()> &done, Clock::time_point deadline)
{
    if (done() || m_gone)
        return done();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero() || m_loop)
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(left);
    m_loop = &loop;
    m_done = done;
    // Clicks and keys wait until the operation has decided; painting and
    // timers go on.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_loop = nullptr;
    m_done = nullptr;
    rearmReading();
    // What came in meanwhile is told from the event loop, not from inside the
    // operation that waited.
    scheduleAnnounce();
    return done();
}

// Quits the nested loop only when its condition holds, the link is gone, or there is no condition.
void NetDevice::wake()
{
    if (m_loop && (m_gone || !m_done || m_done()))
        m_loop->quit();
}

// Bytes queued while closed or gone are dropped silently.
void NetDevice::queue(const QByteArray &bytes)
{
    if (m_open && !m_gone)
        m_tx.append(bytes);
}

// Sends until the kernel stops taking bytes. MSG_NOSIGNAL turns a broken pipe into an error
// instead of SIGPIPE, and a send of 0 counts as broken with EPIPE. Returns false once the link is
// gone.
bool NetDevice::flush()
{
    while (!m_tx.isEmpty() && m_fd >= 0) {
        const ssize_t n =
            ::send(m_fd, m_tx.constData(), static_cast<size_t>(m_tx.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_tx.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        drop(QStringLiteral("the connection broke: %1").arg(systemError(n < 0 ? errno : EPIPE)));
        return false;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_tx.isEmpty());
    return !m_gone;
}

// A pass ends at kReadPass bytes, when the buffer reaches its bound, when inputRoom is exhausted,
// on EAGAIN, or when a decode error or a socket error drops the link.
NetDevice::Pass NetDevice::readPass(const Receive &receive, QByteArray &reply)
{
    // While an operation waits, nobody reads, yet the answer it waits for may
    // be behind data; the buffer may then hold more, up to a bound.
    const qsizetype cap = m_loop ? kWaitingBuffer : kReceiveBuffer;
    Pass pass;
    char chunk[16384];
    while (!m_gone && pass.taken < kReadPass && m_rx.size() < cap) {
        // Data never grows in decoding, so the buffer keeps to its size.
        const qsizetype room = std::min({static_cast<qsizetype>(sizeof chunk), cap - m_rx.size(),
                                         kReadPass - pass.taken, inputRoom()});
        if (room <= 0)
            break;
        const qint64 n = receive(chunk, room);
        if (n > 0) {
            pass.taken += n;
            const QString error = decode(chunk, n, m_rx, reply);
            if (!error.isEmpty())
                drop(error);
            continue;
        }
        // recv returning 0 is the peer's orderly shutdown.
        if (n == 0) {
            drop(QStringLiteral("the server closed the connection"));
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        drop(QStringLiteral("the connection broke: %1").arg(systemError(errno)));
    }
    pass.replied = reply.size();
    return pass;
}

// Replies are queued and flushed before the owner is told; inside a wait only the loop is woken,
// and telling is left to waitUntil's scheduled announce.
NetDevice::Pass NetDevice::turn(const Receive &receive)
{
    // Replies go out once per pass, after what the pass decoded, so that a
    // pass that is cut short by a bound leaves nothing half answered.
    QByteArray reply;
    const Pass pass = readPass(receive, reply);
    queue(reply);
    flush();
    rearmReading();
    if (m_loop)
        wake();
    else
        announce();
    return pass;
}

// Turning the level-triggered notifier off while the buffer is full keeps it from firing without
// end; read() turns it back on.
void NetDevice::rearmReading()
{
    if (!m_readNotifier)
        return;
    const qsizetype cap = m_loop ? kWaitingBuffer : kReceiveBuffer;
    m_readNotifier->setEnabled(!m_gone && m_rx.size() < cap && inputRoom() > 0);
}

// Only the first reason is kept; later drops return at once.
void NetDevice::drop(const QString &reason)
{
    if (m_gone)
        return;
    m_gone = true;
    m_dropReason = reason;
    m_tx.clear();
    // The socket goes at once, so that a closed connection is not looked at
    // again and again; what was received before stays to be read.
    closeSocket();
    if (m_open)
        qWarning("%s: %s", qPrintable(m_path), qPrintable(reason));
    wake();
    scheduleAnnounce();
}

void NetDevice::onSocketReadable()
{
    // The notifier is level-triggered: what one pass leaves in the socket
    // brings the next pass, after the event loop has had its turn.
    turn([this](char *data, qsizetype size) -> qint64 {
        return ::recv(m_fd, data, static_cast<size_t>(size), MSG_DONTWAIT);
    });
}

// writable() is emitted only outside a wait, with nothing pending, and only while the owner
// watches.
void NetDevice::onSocketWritable()
{
    flush();
    if (!m_loop && !m_gone && m_tx.isEmpty() && m_watchWritable)
        emit writable();
}

// Data stops at the next news position, so news is told in stream order. For example, with
// m_rxTaken 100, news at 130 and 50 bytes buffered, 30 are readable.
qint64 NetDevice::readableNow() const
{
    const qint64 news = nextNewsAt();
    return news < 0 ? m_rx.size() : std::min<qint64>(m_rx.size(), news - m_rxTaken);
}

void NetDevice::announce()
{
    tellDue();
    // What was read and told makes room for more.
    rearmReading();
}

// Alternates between news that is due and readable() until neither moves. tellNews and the owner
// may close the device, which ends the loop. A final readable() with the link gone and the buffer
// empty lets the owner's read return -1.
void NetDevice::tellDue()
{
    if (m_loop || !m_open)
        return;
    for (;;) {
        const qint64 news = nextNewsAt();
        if (news >= 0 && news <= m_rxTaken) {
            tellNews();
            if (!m_open)
                return;
            continue;
        }
        if (readableNow() > 0) {
            if (!m_watchReadable)
                return;
            const qint64 before = m_rxTaken;
            emit readable();
            // The owner reads once it is free to; until then the rest waits.
            if (!m_open || m_rxTaken == before)
                return;
            continue;
        }
        break;
    }
    if (m_gone && m_rx.isEmpty() && m_watchReadable)
        emit readable();
}

// Several requests before the event loop runs collapse into one announce.
void NetDevice::scheduleAnnounce()
{
    if (m_announcePending)
        return;
    m_announcePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_announcePending = false;
            announce();
        },
        Qt::QueuedConnection);
}

// Returns 0 when nothing is readable yet, and -1 only when the link is gone, the buffer is empty
// and no news is left.
qint64 NetDevice::read(char *data, qint64 maxSize)
{
    if (!m_open)
        return -1;
    const qint64 n = std::min<qint64>(maxSize, readableNow());
    if (n <= 0)
        return m_gone && m_rx.isEmpty() && nextNewsAt() < 0 ? -1 : 0;
    std::memcpy(data, m_rx.constData(), static_cast<size_t>(n));
    m_rx.remove(0, n);
    m_rxTaken += n;
    rearmReading();
    return n;
}

// Takes at most kSendChunk bytes, and only once earlier bytes have reached the kernel; otherwise
// it returns 0 and the caller keeps the rest.
qint64 NetDevice::write(const char *data, qint64 size)
{
    if (!m_open || m_gone)
        return -1;
    if (!flush())
        return -1;
    // Bytes are taken only once the last ones are with the kernel, so that
    // what waits here stays small and the port's own queue does the queueing.
    if (!m_tx.isEmpty())
        return 0;
    const qint64 taken = std::min<qint64>(size, kSendChunk);
    encode(data, taken, m_tx);
    if (!flush())
        return -1;
    return taken;
}

// Blocks the calling thread in poll for up to timeout, without the event loop, then sends what it
// can.
void NetDevice::waitWritable(std::chrono::milliseconds timeout)
{
    if (m_fd < 0 || m_tx.isEmpty())
        return;
    pollfd p{m_fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(timeout.count()));
    flush();
}

void NetDevice::watchReadable(bool on)
{
    m_watchReadable = on;
    // Something may already be waiting, so telling is scheduled rather than left for the next
    // socket event.
    if (on && (!m_rx.isEmpty() || m_gone || nextNewsAt() >= 0))
        scheduleAnnounce();
}

void NetDevice::watchWritable(bool on)
{
    m_watchWritable = on;
    // The check is repeated when the queued call runs, since the state may have changed by then.
    if (on && m_tx.isEmpty() && !m_gone)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_loop && m_watchWritable && m_tx.isEmpty() && !m_gone)
                    emit writable();
            },
            Qt::QueuedConnection);
}
