// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/comm_port.h"
#include "port/serial/byte_capture.h"

#include "port/serial/device_kinds.h"
#include "port/serial/port_error.h"

#include <algorithm>
#include <thread>

using Clock = std::chrono::steady_clock;

// One line event: everything that was seen at one look, raised in this order.
struct CommPort::LineEvent
{
    int received = 0;
    int errors = 0;
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool rlsd = false;
    bool brk = false;

    bool empty() const { return received == 0 && errors == 0 && !cts && !dsr && !ring && !rlsd && !brk; }
};

// Marks a notification in progress: a handler that runs the event loop gets
// no nested notification, since the device is then no longer watched until
// the handler has returned. While data flows the device stays watched
// throughout: switching the watch off and on for every chunk costs more than
// reading the chunk.
class CommPort::Dispatch
{
public:
    explicit Dispatch(CommPort &port) : m_port(port) { m_port.m_dispatching = true; }
    ~Dispatch()
    {
        m_port.m_dispatching = false;
        m_port.m_freshRead = false;
        if (m_port.m_closePending) {
            m_port.m_closePending = false;
            m_port.notifyVanished();
        }
        m_port.rearm();
    }
    Dispatch(const Dispatch &) = delete;
    Dispatch &operator=(const Dispatch &) = delete;

private:
    CommPort &m_port;
};

CommPort::CommPort(const DeviceMap &devices, QObject *parent) : QObject(parent), m_devices(devices)
{
    m_poll.setTimerType(Qt::PreciseTimer);
    m_poll.setInterval(kPollPeriod);
    connect(&m_poll, &QTimer::timeout, this, &CommPort::onLineEvent);
    m_breakTimer.setSingleShot(true);
    m_breakTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_breakTimer, &QTimer::timeout, this, [this] {
        if (m_break == BreakState::On)
            endBreak();
        else
            continueBreak();
    });
}

CommPort::~CommPort()
{
    m_destroying = true;
    release();
}

const DeviceMap &CommPort::devices() const
{
    return m_devices;
}

void CommPort::setDevice(int port, const QString &path)
{
    if (IsOpen() && port == m_portNum)
        throw PortError(QStringLiteral("The device of a port cannot change while it is open"));
    m_devices.setPath(port, path);
}

int CommPort::PortNum() const
{
    return m_portNum;
}

void CommPort::setPortNum(int port)
{
    if (IsOpen())
        throw PortError(QStringLiteral("The port number cannot change while the port is open"));
    if (port < 0 || port > DeviceMap::kPorts)
        throw PortError(QStringLiteral("There is no port %1").arg(port));
    m_portNum = port;
    m_settings.flowControl = m_flow[static_cast<std::size_t>(port)];
}

QString CommPort::DeviceName() const
{
    return QString(m_deviceName).replace(QLatin1String("%d"), QString::number(m_portNum));
}

QString CommPort::devicePath() const
{
    return m_devices.path(m_portNum);
}

int CommPort::UserBaudrate() const
{
    return m_settings.baudrate;
}

Databits CommPort::databits() const
{
    return m_settings.databits;
}

Stopbits CommPort::stopbits() const
{
    return m_settings.stopbits;
}

Parity CommPort::parity() const
{
    return m_settings.parity;
}

LineSettings CommPort::lineSettings() const
{
    return m_settings;
}

std::optional<LineSettings> CommPort::lineInUse() const
{
    if (!IsOpen())
        return std::nullopt;
    LineSettings line = m_applied;
    line.baudrate = m_device->lineRate();
    return line;
}

template <typename Setting>
void CommPort::changeSetting(Setting &stored, Setting value)
{
    if (stored == value)
        return;
    stored = value;
    if (IsOpen()) {
        m_device->apply(m_settings);
        m_applied = m_settings;
    }
}

FlowControl CommPort::flowControl(int port) const
{
    if (port < 0 || port > DeviceMap::kPorts)
        return FlowControl::None;
    return m_flow[static_cast<std::size_t>(port)];
}

void CommPort::setFlowControl(int port, FlowControl flow)
{
    if (port < 1 || port > DeviceMap::kPorts)
        throw PortError(QStringLiteral("There is no port %1").arg(port));
    m_flow[static_cast<std::size_t>(port)] = flow;
    if (port == m_portNum)
        changeSetting(m_settings.flowControl, flow);
}

void CommPort::setUserBaudrate(int rate)
{
    changeSetting(m_settings.baudrate, rate);
}

void CommPort::setDatabits(Databits bits)
{
    changeSetting(m_settings.databits, bits);
}

void CommPort::setStopbits(Stopbits bits)
{
    changeSetting(m_settings.stopbits, bits);
}

void CommPort::setParity(Parity parity)
{
    changeSetting(m_settings.parity, parity);
}

void CommPort::OpenPort()
{
    if (IsOpen())
        throw PortError(QStringLiteral("%1 is already open").arg(DeviceName()));
    const QString path = devicePath();
    if (path.isEmpty())
        throw PortError(QStringLiteral("%1 is not a port of this machine").arg(DeviceName()));

    auto device = createDevice(path);
    device->open();
    try {
        device->apply(m_settings);
    } catch (...) {
        device->close();
        throw;
    }
    m_device = std::move(device);
    m_applied = m_settings;
    ++m_sessions;
    m_input.clear();
    m_output.clear();
    m_closePending = false;
    const auto counters = m_device->counters();
    m_hasCounters = counters.has_value();
    m_seen = counters.value_or(LineCounters{});
    m_hasModemLines = m_device->hasModemLines();
    m_seenStatus = m_hasModemLines ? m_device->modemStatus() : 0;
    connect(m_device.get(), &SerialDevice::readable, this, &CommPort::onReadable);
    connect(m_device.get(), &SerialDevice::writable, this, &CommPort::onWritable);
    connect(m_device.get(), &SerialDevice::lineEvent, this, &CommPort::onLineEvent);
    // A device that announces its own line events is not looked at.
    if ((m_hasCounters || m_hasModemLines) && !deviceKind(path).tellsLineEvents)
        m_poll.start();
    m_watching = !m_dispatching;
    m_device->watchReadable(m_watching);
    call(handlers.opened);
}

void CommPort::probe() const
{
    probe(m_portNum);
}

void CommPort::probe(int port) const
{
    const QString path = m_devices.path(port);
    if (path.isEmpty())
        throw PortError(QStringLiteral("%1 is not a port of this machine")
                            .arg(QString(m_deviceName).replace(QLatin1String("%d"), QString::number(port))));
    createDevice(path)->probe(m_settings);
}

void CommPort::ClosePort()
{
    if (!IsOpen())
        return;
    release();
    notifyClosed();
}

bool CommPort::IsOpen() const
{
    return m_device != nullptr;
}

void CommPort::release()
{
    releaseDevice();
    m_input.clear();
}

void CommPort::releaseDevice()
{
    m_poll.stop();
    stopBreak();
    m_lookAgain = false;
    m_freshRead = false;
    m_watching = false;
    if (m_device) {
        m_goneReason = m_device->goneReason();
        m_device->disconnect(this);
        m_device->close();
        // Signals the device has already queued must find no receiver.
        m_device.release()->deleteLater();
        if (!m_destroying)
            emit deviceReleased();
    }
    m_output.clear();
}

void CommPort::notifyClosed()
{
    if (!m_destroying)
        call(handlers.closed);
}

void CommPort::notifyVanished()
{
    if (!m_destroying)
        call<const QString &>(handlers.vanished, m_goneReason);
    notifyClosed();
}

void CommPort::lost()
{
    // What arrived before the device went is still there to be read. The
    // close is announced once the handler that noticed has returned, be it a
    // notification or a user's action such as a send; a port opened again
    // meanwhile has nothing left to announce.
    releaseDevice();
    if (m_dispatching) {
        m_closePending = true;
        return;
    }
    const quint64 session = m_sessions;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session == m_sessions && !IsOpen())
                notifyVanished();
        },
        Qt::QueuedConnection);
}

bool CommPort::WriteText(const QByteArray &bytes)
{
    if (!IsOpen())
        return bytes.isEmpty();
    if (bytes.isEmpty())
        return true;
    if (m_inputSink)
        throw PortError(QStringLiteral("A file transfer is running on the port"));
    const auto deadline = Clock::now() + kWriteTimeout;
    for (;;) {
        if (!flushOutput())
            return false;
        if (m_output.size() + bytes.size() <= kOutputQueue)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero())
            throw PortError(QStringLiteral("Output buffer is full. Please check comm status."));
        if (bytes.size() > kOutputQueue)
            std::this_thread::sleep_for(left); // it can never fit: only the wait is left
        else if (m_break != BreakState::None)
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
        else
            m_device->waitWritable(std::min(left, std::chrono::milliseconds(50)));
    }
    m_output.append(bytes);
    if (!flushOutput())
        return false;
    if (!m_output.isEmpty())
        m_device->watchWritable(true);
    return true;
}

bool CommPort::flushOutput()
{
    // What was queued after a break asked for waits until it is over.
    const bool breakAhead = m_break != BreakState::None;
    while (!m_output.isEmpty()) {
        const qsizetype size = breakAhead ? m_beforeBreak : m_output.size();
        if (size == 0)
            break;
        const qint64 n = m_device->write(m_output.constData(), size);
        if (n < 0) {
            lost();
            return false;
        }
        if (n == 0)
            break;
        m_output.remove(0, n);
        if (breakAhead)
            m_beforeBreak -= n;
    }
    return true;
}

void CommPort::onWritable()
{
    if (!IsOpen())
        return;
    // During a break the output is handed on by the break's own steps.
    if (m_break != BreakState::None) {
        m_device->watchWritable(false);
        return;
    }
    if (flushOutput() && m_output.isEmpty())
        m_device->watchWritable(false);
    if (m_outputSource && IsOpen() && m_output.size() < kOutputQueue)
        pullOutput();
}

qsizetype CommPort::outputQueued() const
{
    return m_output.size();
}

bool CommPort::fillInput(Reads reads)
{
    while (m_input.size() < kInputQueue) {
        const qsizetype have = m_input.size();
        m_input.resize(kInputQueue);
        const qint64 n = m_device->read(m_input.data() + have, kInputQueue - have);
        m_input.resize(have + std::max<qint64>(n, 0));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        capture(m_input.constData() + have, n);
        if (reads == Reads::One)
            break;
    }
    return true;
}

void CommPort::setCapture(const QString &path)
{
    startCapture(path, true);
}

void CommPort::startCapture(const QString &path, bool append)
{
    m_capture = std::make_unique<ByteCapture>(path, append);
    reportCaptureError();
}

void CommPort::stopCapture()
{
    m_capture.reset();
}

QString CommPort::capturePath() const
{
    return m_capture ? m_capture->path() : QString();
}

qint64 CommPort::captureSize() const
{
    return m_capture ? m_capture->size() : 0;
}

void CommPort::capture(const char *bytes, qint64 size)
{
    if (m_readWatch)
        m_readWatch(bytes, size);
    if (!m_capture)
        return;
    m_capture->append(bytes, size);
    reportCaptureError();
}

void CommPort::reportCaptureError()
{
    const QString error = m_capture->takeError();
    if (!error.isEmpty() && handlers.failed)
        handlers.failed(std::runtime_error(error.toLocal8Bit().toStdString()));
}

QByteArray CommPort::ReadAllText()
{
    // Inside a notification the queue holds what the device had a moment
    // ago; asking it again would mostly find nothing. Once the handler has
    // let the event loop run, or has read already, more may have come. The
    // error counters are left for the next look, which reports what came
    // with these bytes.
    if (IsOpen() && !m_freshRead && !fillInput(Reads::UntilEmpty))
        lost();
    m_freshRead = false;
    QByteArray bytes;
    bytes.swap(m_input);
    if (!m_dispatching)
        rearm();
    return bytes;
}

int CommPort::errorFlags(const LineCounters &before, const LineCounters &now, bool parityCheck)
{
    int errors = 0;
    if (now.bufOverrun != before.bufOverrun)
        errors |= lineerror::kRxOverflow;
    if (now.overrun != before.overrun)
        errors |= lineerror::kOverrun;
    // Drivers count parity errors whether or not anyone checks parity; only a
    // line that checks it has them to report.
    if (parityCheck && now.parity != before.parity)
        errors |= lineerror::kParity;
    if (now.frame != before.frame)
        errors |= lineerror::kFraming;
    if (now.brk != before.brk)
        errors |= lineerror::kBreak;
    return errors;
}

int CommPort::takeErrors()
{
    if (!m_hasCounters || !m_device)
        return 0;
    const auto now = m_device->counters();
    if (!now)
        return 0;
    const int errors = errorFlags(m_seen, *now, kParityCheck);
    m_seen.bufOverrun = now->bufOverrun;
    m_seen.overrun = now->overrun;
    m_seen.parity = now->parity;
    m_seen.frame = now->frame;
    m_seen.brk = now->brk;
    return errors;
}

CommPort::LineEvent CommPort::collectLineChanges()
{
    LineEvent event;
    if (!m_device)
        return event;
    int status = m_seenStatus;
    if (m_hasModemLines) {
        try {
            status = m_device->modemStatus();
        } catch (const std::exception &) {
            // Lines that cannot be read cannot have changed as far as anyone
            // can tell; the device is looked at again next time.
        }
    }
    const int flipped = status ^ m_seenStatus;
    m_seenStatus = status;
    event.cts = flipped & int(ModemLine::CTS);
    event.dsr = flipped & int(ModemLine::DSR);
    event.ring = flipped & int(ModemLine::RING);
    event.rlsd = flipped & int(ModemLine::RLSD);
    if (m_hasCounters) {
        if (const auto now = m_device->counters()) {
            // A pulse shorter than the look period leaves the status as it
            // was but moves the counter.
            event.cts |= now->cts != m_seen.cts;
            event.dsr |= now->dsr != m_seen.dsr;
            event.ring |= now->ring != m_seen.ring;
            event.rlsd |= now->dcd != m_seen.dcd;
            event.brk = now->brk != m_seen.brk;
            m_seen.cts = now->cts;
            m_seen.dsr = now->dsr;
            m_seen.ring = now->ring;
            m_seen.dcd = now->dcd;
        }
    }
    // A ring is an event of its own, not the end of one: only the start counts.
    if (!m_hasCounters && event.ring && !(status & int(ModemLine::RING)))
        event.ring = false;
    return event;
}

void CommPort::onReadable()
{
    if (!IsOpen())
        return;
    if (m_dispatching) {
        // The handler runs the event loop, or reopened the port: the device
        // waits until the handler has returned, and what came meanwhile is
        // there for a read from the handler to take.
        m_freshRead = false;
        watch(false);
        return;
    }
    if (m_inputSink) {
        if (!divertRead()) {
            releaseDevice();
            notifyVanished();
        }
        return;
    }
    const qsizetype before = m_input.size();
    // One read per readiness: the kernel hands a tty's input over a chunk at
    // a time, and a second read at once would find nothing.
    if (!fillInput(Reads::One)) {
        // The bytes that came before the hang-up are announced first, the
        // close after them.
        releaseDevice();
        m_closePending = true;
    }
    if (m_input.size() == before) {
        if (m_closePending) {
            m_closePending = false;
            notifyVanished();
        } else {
            rearm();
        }
        return;
    }
    LineEvent event = collectLineChanges();
    event.received = static_cast<int>(m_input.size());
    // Errors that came with the bytes are reported with them, so that what
    // is logged does not depend on how the reads fell.
    event.errors = takeErrors();
    m_freshRead = true;
    deliver(event);
}

void CommPort::onLineEvent()
{
    if (!IsOpen())
        return;
    if (m_dispatching) {
        m_lookAgain = true;
        return;
    }
    LineEvent event = collectLineChanges();
    event.errors = takeErrors();
    if (!event.empty())
        deliver(event);
}

void CommPort::deliver(const LineEvent &event)
{
    Dispatch dispatch(*this);
    if (event.received > 0 && !call(handlers.charsReceived, event.received))
        return;
    if (event.errors != 0)
        call(handlers.lineError, event.errors);
    if (event.cts && !call(handlers.ctsChanged))
        return;
    if (event.dsr && !call(handlers.dsrChanged))
        return;
    if (event.ring && !call(handlers.ring))
        return;
    if (event.rlsd && !call(handlers.rlsdChanged))
        return;
    if (event.brk)
        call(handlers.breakDetected);
}

void CommPort::SendBreak()
{
    if (!IsOpen() || m_break != BreakState::None)
        return;
    // Bytes queued here go to the device first; the break waits for them to
    // leave the line.
    m_beforeBreak = m_output.size();
    m_break = BreakState::Waiting;
    continueBreak();
}

bool CommPort::breakUnderWay() const
{
    return m_break != BreakState::None;
}

void CommPort::continueBreak()
{
    if (!IsOpen() || m_break != BreakState::Waiting)
        return;
    // Bytes queued before the break go out first.
    if (!flushOutput())
        return;
    if (m_beforeBreak > 0 || !m_device->outputDrained()) {
        // Looked at again within about one character, never waited for here.
        const auto character = std::chrono::ceil<std::chrono::milliseconds>(characterTime(m_settings));
        m_breakTimer.start(std::clamp(character, std::chrono::milliseconds(1), std::chrono::milliseconds(20)));
        return;
    }
    try {
        m_device->setBreak(true);
    } catch (const std::exception &error) {
        stopBreak();
        if (!flushOutput())
            return;
        if (!m_output.isEmpty())
            m_device->watchWritable(true);
        call<const QString &>(handlers.breakRefused, QString::fromUtf8(error.what()));
        return;
    }
    m_break = BreakState::On;
    m_breakTimer.start(kBreakTime);
}

void CommPort::endBreak()
{
    try {
        m_device->setBreak(false);
    } catch (const std::exception &error) {
        stopBreak();
        if (handlers.failed)
            handlers.failed(error);
        return;
    }
    m_break = BreakState::None;
    if (!flushOutput())
        return;
    if (!m_output.isEmpty())
        m_device->watchWritable(true);
    call(handlers.breakSent);
}

void CommPort::stopBreak()
{
    m_breakTimer.stop();
    m_break = BreakState::None;
    m_beforeBreak = 0;
}

void CommPort::watch(bool on)
{
    if (m_device && on != m_watching) {
        m_watching = on;
        m_device->watchReadable(on);
    }
}

void CommPort::rearm()
{
    if (!m_device)
        return;
    watch(m_input.size() < kInputQueue && !m_inputPaused);
    if (m_lookAgain) {
        m_lookAgain = false;
        QMetaObject::invokeMethod(this, &CommPort::onLineEvent, Qt::QueuedConnection);
    }
}

template <typename... Args>
bool CommPort::call(const std::function<void(Args...)> &handler, Args... args)
{
    if (!handler)
        return true;
    try {
        handler(args...);
        return true;
    } catch (const std::exception &error) {
        if (handlers.failed)
            handlers.failed(error);
    } catch (...) {
        if (handlers.failed)
            handlers.failed(std::runtime_error("Unknown error"));
    }
    return false;
}

bool CommPort::ModemLineState(ModemLine line)
{
    // A device without modem lines, such as a pseudo-terminal, has none active.
    if (!IsOpen() || !m_hasModemLines)
        return false;
    return m_device->modemStatus() & int(line);
}

void CommPort::SetDtr(bool active)
{
    if (IsOpen())
        m_device->setOutputLine(OutputLine::DTR, active);
}

void CommPort::SetRts(bool active)
{
    if (IsOpen())
        m_device->setOutputLine(OutputLine::RTS, active);
}

// Feeding the output queue from a source and diverting what is read: the two
// halves of carrying a transfer's bytes, or a file's, while nothing else
// writes or reads the port.

void CommPort::setOutputSource(OutputSource source)
{
    m_outputSource = std::move(source);
}

void CommPort::pullOutput()
{
    // A source that calls back in here is answered by the loop already running.
    if (m_pulling || !m_outputSource || !IsOpen())
        return;
    m_pulling = true;
    // Enough for one turn of the event loop; the rest comes when the device
    // asks for more or on the next turn.
    qsizetype budget = 1 << 20;
    bool more = true;
    while (budget > 0 && IsOpen() && m_outputSource) {
        const qsizetype room = kOutputQueue - m_output.size();
        if (room <= 0)
            break;
        const QByteArray piece = m_outputSource(room);
        if (piece.isEmpty()) {
            more = false;
            break;
        }
        m_output.append(piece.left(room));
        budget -= piece.size();
        if (!flushOutput())
            break;
    }
    m_pulling = false;
    if (!IsOpen())
        return;
    if (!m_output.isEmpty())
        m_device->watchWritable(true);
    else if (more && m_outputSource)
        QMetaObject::invokeMethod(this, &CommPort::pullOutput, Qt::QueuedConnection);
}

void CommPort::divertInput(InputSink sink)
{
    m_inputSink = std::move(sink);
    if (!m_inputSink)
        m_inputPaused = false;
    rearm();
}

void CommPort::pauseInput(bool paused)
{
    m_inputPaused = paused;
    if (m_device && !m_dispatching)
        rearm();
}

bool CommPort::divertRead()
{
    // What waited in the input queue before the transfer began goes first.
    if (!m_input.isEmpty()) {
        QByteArray waiting;
        waiting.swap(m_input);
        m_inputSink(waiting);
    }
    QByteArray bytes(kInputQueue * 16, Qt::Uninitialized);
    const qint64 n = m_device->read(bytes.data(), bytes.size());
    if (n < 0)
        return false;
    if (n > 0) {
        capture(bytes.constData(), n);
        bytes.resize(n);
        m_inputSink(bytes);
    }
    takeErrors();
    if (m_device)
        rearm();
    return true;
}

void CommPort::setReadWatch(ReadWatch watch)
{
    m_readWatch = std::move(watch);
}
