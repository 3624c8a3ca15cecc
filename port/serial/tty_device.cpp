// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/tty_device.h"

#include "port/serial/port_error.h"

#include <QSocketNotifier>

// termios2 comes from the kernel's headers; glibc's <termios.h> must stay out
// of this file, since both define struct termios.
#include <asm/termbits.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A rate the driver rounds to within this share still counts as taken, as a
// UART's divisor can rarely hit a rate exactly.
constexpr double kRateTolerance = 0.03;

bool isGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

// Unix98 pseudo-terminal slaves, and the BSD-style ones before them.
bool isPseudoTerminalMajor(unsigned int number)
{
    return (number >= 136 && number <= 143) || number == 3;
}

tcflag_t sizeFlag(Databits bits)
{
    switch (bits) {
    case Databits::db5:
        return CS5;
    case Databits::db6:
        return CS6;
    case Databits::db7:
        return CS7;
    default:
        return CS8;
    }
}

} // namespace

TtyDevice::TtyDevice(const QString &path, QObject *parent) : SerialDevice(parent), m_path(path) {}

TtyDevice::~TtyDevice()
{
    close();
}

QString TtyDevice::path() const
{
    return m_path;
}

void TtyDevice::fail(const QString &what, int error) const
{
    throw PortError(
        QStringLiteral("%1 %2: %3").arg(what, m_path, QString::fromLocal8Bit(std::strerror(error))));
}

void TtyDevice::failOpen(int error) const
{
    struct stat st;
    const group *owners = nullptr;
    if ((error == EACCES || error == EPERM) && ::stat(m_path.toLocal8Bit().constData(), &st) == 0 &&
        (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && st.st_gid != 0)
        owners = ::getgrgid(st.st_gid);
    if (!owners)
        fail(QStringLiteral("Cannot open"), error);
    throw PortError(QStringLiteral("Cannot open %1: %2. Members of the group %3 may open it: join that group "
                                   "and log in again.")
                        .arg(m_path, QString::fromLocal8Bit(std::strerror(error)),
                             QString::fromLocal8Bit(owners->gr_name)));
}

void TtyDevice::open()
{
    if (m_fd >= 0)
        return;
    // Opening a UART raises its DTR and RTS, so a port that another program
    // has is refused before anything reaches it.
    if (const auto holder = m_holders.find(m_path))
        throw PortError(PortHolders::describe(m_path, *holder));
    // O_NONBLOCK: a device whose carrier is down must not hold up the open.
    const int fd = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        throw PortError(PortHolders::describeExclusiveMark(m_path));
    if (fd < 0)
        failOpen(errno);
    auto giveUp = [&](const QString &message) {
        ::close(fd);
        throw PortError(message);
    };
    auto found = std::make_unique<termios2>();
    if (::ioctl(fd, TCGETS2, found.get()) != 0)
        giveUp(QStringLiteral("Not a serial device: %1: %2")
                   .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
    // flock holds against every other program that asks, root included;
    // TIOCEXCL keeps out unprivileged ones that do not ask.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const auto holder = m_holders.find(m_path, fd);
        giveUp(holder ? PortHolders::describe(m_path, *holder)
                      : QStringLiteral("Port in use: %1: %2")
                            .arg(m_path, QString::fromLocal8Bit(std::strerror(EBUSY))));
    }
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        // Nobody else has it open, so the mark is left from a program that
        // ended without closing it: a pseudo-terminal keeps it for as long as
        // its other end lives.
        if (const auto holder = m_holders.findOpenFile(m_path, fd))
            giveUp(PortHolders::describe(m_path, *holder));
        ::ioctl(fd, TIOCNXCL);
    }
    ::ioctl(fd, TIOCEXCL);
    try {
        m_lockFile = m_holders.writeLockFile(m_path);
    } catch (const PortError &error) {
        ::ioctl(fd, TIOCNXCL);
        giveUp(QString::fromUtf8(error.what()));
    }
    m_fd = fd;
    m_found = std::move(found);

    // Linux raises DTR and RTS inside open(); drop them at once so that each
    // open leaves both lines inactive until the user drives them. A device
    // without modem lines refuses, which is no fault here.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(m_fd, TIOCMBIC, &lines);

    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SerialDevice::readable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SerialDevice::writable);
    // Where the driver can wait for a modem-line change, a thread waits in
    // it, so that a change is seen at once rather than at the next look.
    // Should the waiter not start, the look alone still sees every change.
    if (hasModemLines()) {
        m_modemWaiter.start(
            [fd = m_fd] { return ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD); },
            this, [this] { emit lineEvent(); });
    }
}

void TtyDevice::close()
{
    if (m_fd < 0)
        return;
    m_modemWaiter.stop();
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = m_writeNotifier = nullptr;
    if (m_inBreak)
        ::ioctl(m_fd, TIOCCBRK);
    m_inBreak = false;
    m_rtsByDriver = false;
    m_rate = 0;
    // What has not left yet is dropped, so closing cuts a long send off.
    ::ioctl(m_fd, TCFLSH, TCOFLUSH);
    // A port handed back to a console or a getty works as it did before.
    if (m_found)
        ::ioctl(m_fd, TCSETS2, m_found.get());
    m_found.reset();
    // The exclusive mark outlives the descriptor on a pseudo-terminal; clear
    // it, or the next open would see the port as held.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
    m_holders.removeLockFile(m_lockFile);
    m_lockFile.clear();
}

void TtyDevice::probe(const LineSettings &)
{
    const QByteArray file = m_path.toLocal8Bit();
    struct stat st;
    if (::stat(file.constData(), &st) != 0)
        failOpen(errno);
    if (!S_ISCHR(st.st_mode))
        throw PortError(QStringLiteral("Not a serial device: %1").arg(m_path));
    if (::access(file.constData(), R_OK | W_OK) != 0)
        failOpen(errno);
    if (!m_holders.hasHardware(m_path))
        throw PortError(
            QStringLiteral("%1 has no hardware behind it: its driver reports a port of unknown type.")
                .arg(m_path));
    if (const auto holder = m_holders.find(m_path))
        throw PortError(PortHolders::describe(m_path, *holder));
}

bool TtyDevice::isOpen() const
{
    return m_fd >= 0;
}

void TtyDevice::apply(const LineSettings &settings)
{
    checkLinuxLine(m_path, settings);
    if (settings.baudrate <= 0)
        throw PortError(QStringLiteral("%1 cannot run at %2 baud").arg(m_path).arg(settings.baudrate));

    struct termios2 tio;
    if (::ioctl(m_fd, TCGETS2, &tio) != 0)
        fail(QStringLiteral("Cannot read the settings of"), errno);
    const struct termios2 previous = tio;
    // Raw bytes both ways: no echo, no line editing, no translation, flow
    // control only as chosen, and reads that return at once with whatever is
    // waiting. Parity of received bytes is not checked, so bytes with errors
    // pass unchanged.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                     INPCK | IGNPAR | IUCLC | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE | ECHOK);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT) | sizeFlag(settings.databits);
    if (settings.stopbits == Stopbits::sb2)
        tio.c_cflag |= CSTOPB;
    switch (settings.parity) {
    case Parity::paNone:
        break;
    case Parity::paOdd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Parity::paEven:
        tio.c_cflag |= PARENB;
        break;
    case Parity::paMark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::paSpace:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    switch (settings.flowControl) {
    case FlowControl::None:
        break;
    case FlowControl::RtsCts:
        tio.c_cflag |= CRTSCTS;
        break;
    case FlowControl::XonXoff:
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = kXon;
        tio.c_cc[VSTOP] = kXoff;
        break;
    }
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(settings.baudrate);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(m_fd, TCSETS2, &tio) != 0)
        fail(QStringLiteral("Cannot apply the settings to"), errno);

    // A pseudo-terminal takes any value and quietly keeps 8 data bits; reading
    // the settings back is the only way to learn that a device refused one.
    struct termios2 back;
    if (::ioctl(m_fd, TCGETS2, &back) != 0)
        fail(QStringLiteral("Cannot read the settings of"), errno);
    // A refused set leaves the line as it ran before, not half changed.
    auto refused = [&](const QString &what) {
        ::ioctl(m_fd, TCSETS2, &previous);
        throw PortError(QStringLiteral("%1 refused %2").arg(m_path, what));
    };
    if ((back.c_cflag & CSIZE) != sizeFlag(settings.databits))
        refused(describe(settings.databits));
    if (bool(back.c_cflag & CSTOPB) != (settings.stopbits == Stopbits::sb2))
        refused(describe(settings.stopbits));
    const tcflag_t parityMask = PARENB | PARODD | CMSPAR;
    const tcflag_t wantedParity = tio.c_cflag & parityMask;
    if ((back.c_cflag & parityMask) != wantedParity &&
        !(settings.parity == Parity::paNone && !(back.c_cflag & PARENB)))
        refused(describe(settings.parity));
    const double rate = back.c_ospeed;
    if (rate <= 0 || std::abs(rate - settings.baudrate) > kRateTolerance * settings.baudrate)
        refused(QStringLiteral("%1 baud").arg(settings.baudrate));
    // A driver without hardware flow control clears CRTSCTS.
    const bool rtsCts = settings.flowControl == FlowControl::RtsCts;
    const bool xonXoff = settings.flowControl == FlowControl::XonXoff;
    if (bool(back.c_cflag & CRTSCTS) != rtsCts || bool(back.c_iflag & IXON) != xonXoff ||
        bool(back.c_iflag & IXOFF) != xonXoff)
        refused(describe(settings.flowControl));
    m_rate = static_cast<int>(back.c_ospeed);
    // With RTS/CTS the driver lowers RTS when its buffer fills and raises it
    // when there is room again, but it does not raise it when the choice is
    // made: the line starts out ready to receive.
    if (rtsCts && !m_rtsByDriver) {
        int bits = TIOCM_RTS;
        ::ioctl(m_fd, TIOCMBIS, &bits);
    }
    m_rtsByDriver = rtsCts;
}

int TtyDevice::lineRate() const
{
    return m_rate;
}

bool TtyDevice::outputDrained()
{
    int queued = 0;
    if (m_fd < 0 || ::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
        return true;
    if (queued > 0)
        return false;
    // A UART's FIFO and shift register still hold what the driver has handed
    // on; a device that cannot tell (a pseudo-terminal) has nothing there.
    unsigned int lsr = 0;
    if (::ioctl(m_fd, TIOCSERGETLSR, &lsr) != 0)
        return true;
    return lsr & TIOCSER_TEMT;
}

void TtyDevice::setBreak(bool on)
{
    // A pseudo-terminal takes TIOCSBRK and does nothing with it: its far end
    // is a program, with no line to hold low.
    struct stat st;
    if (::fstat(m_fd, &st) == 0 && S_ISCHR(st.st_mode) && isPseudoTerminalMajor(major(st.st_rdev)))
        throw PortError(QStringLiteral("%1 cannot carry a break: it is a pseudo-terminal").arg(m_path));
    // The driver waits in TIOCSBRK until the output has drained; the port
    // asks only once it has, so the call returns at once.
    if (::ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK) != 0) {
        const int error = errno;
        if (error == ENOTTY || error == EINVAL)
            throw PortError(QStringLiteral("%1 cannot carry a break").arg(m_path));
        fail(on ? QStringLiteral("Cannot send a break on") : QStringLiteral("Cannot end the break on"), error);
    }
    m_inBreak = on;
}

qint64 TtyDevice::read(char *data, qint64 maxSize)
{
    if (m_fd < 0)
        return -1;
    const ssize_t n = ::read(m_fd, data, static_cast<size_t>(maxSize));
    if (n > 0)
        return n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n < 0 && !isGone(errno))
        return 0;
    // A read of 0 from a non-blocking tty means its other end hung up.
    if (n == 0) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR)))
            return 0;
    }
    return -1;
}

qint64 TtyDevice::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return -1;
    const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    return isGone(errno) ? -1 : 0;
}

void TtyDevice::waitWritable(std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        return;
    pollfd p{m_fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(timeout.count()));
}

int TtyDevice::modemStatus()
{
    int bits = 0;
    if (::ioctl(m_fd, TIOCMGET, &bits) != 0)
        fail(QStringLiteral("Cannot read the modem lines of"), errno);
    int status = 0;
    if (bits & TIOCM_CTS)
        status |= int(ModemLine::CTS);
    if (bits & TIOCM_DSR)
        status |= int(ModemLine::DSR);
    if (bits & TIOCM_RNG)
        status |= int(ModemLine::RING);
    if (bits & TIOCM_CAR)
        status |= int(ModemLine::RLSD);
    return status;
}

void TtyDevice::setOutputLine(OutputLine line, bool active)
{
    int bits = line == OutputLine::DTR ? TIOCM_DTR : TIOCM_RTS;
    if (::ioctl(m_fd, active ? TIOCMBIS : TIOCMBIC, &bits) != 0)
        fail(QStringLiteral("Cannot set %1 on").arg(line == OutputLine::DTR ? "DTR" : "RTS"), errno);
}

std::optional<LineCounters> TtyDevice::counters()
{
    serial_icounter_struct ic{};
    if (m_fd < 0 || ::ioctl(m_fd, TIOCGICOUNT, &ic) != 0)
        return std::nullopt;
    LineCounters c;
    c.cts = ic.cts;
    c.dsr = ic.dsr;
    c.ring = ic.rng;
    c.dcd = ic.dcd;
    c.frame = ic.frame;
    c.overrun = ic.overrun;
    c.parity = ic.parity;
    c.brk = ic.brk;
    c.bufOverrun = ic.buf_overrun;
    return c;
}

bool TtyDevice::hasModemLines()
{
    int bits = 0;
    return m_fd >= 0 && ::ioctl(m_fd, TIOCMGET, &bits) == 0;
}

void TtyDevice::watchReadable(bool on)
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(on);
}

void TtyDevice::watchWritable(bool on)
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(on);
}
