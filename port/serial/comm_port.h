// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// PascalCase names (UserBaudrate, OpenPort, ...) are the design's own vocabulary: keep them as spelled.

#include "port/serial/device_map.h"
#include "port/serial/line_settings.h"
#include "port/serial/serial_device.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The serial port component: its settings, the operations the window calls and
// the notifications it raises. Everything runs on the thread that owns it;
// notifications come one at a time, and the next line event is not looked at
// until the handler of the last one has returned. Handlers are plain callbacks
// so that an exception they throw is caught here, never inside Qt.
class ByteCapture;

class CommPort : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kInputQueue = 4096;
    static constexpr qsizetype kOutputQueue = 2048;
    static constexpr std::chrono::milliseconds kWriteTimeout{1000};
    // The parity of received bytes is not checked, so no parity error is
    // ever reported, whatever parity is set.
    static constexpr bool kParityCheck = false;
    // How often lines and error counters are looked at where the driver
    // cannot announce a change itself.
    static constexpr std::chrono::milliseconds kPollPeriod{8};
    // How long SendBreak holds the line in break.
    static constexpr std::chrono::milliseconds kBreakTime{250};

    // What the component raises; an empty one is skipped.
    struct Handlers
    {
        std::function<void()> opened;
        std::function<void()> closed;
        // The device went away by itself: raised just before its close
        // notification, with what the device could tell of why (empty
        // where it could tell nothing).
        std::function<void(const QString &reason)> vanished;
        std::function<void(int count)> charsReceived;
        std::function<void(int errors)> lineError;
        std::function<void()> ctsChanged;
        std::function<void()> dsrChanged;
        std::function<void()> ring;
        std::function<void()> rlsdChanged;
        // Breaks are watched as the design asks, but it binds no handler, so
        // the window leaves this empty; it is raised for a program that wants
        // to hear of breaks.
        std::function<void()> breakDetected;
        std::function<void()> printerError;
        // The break that SendBreak asked for is over.
        std::function<void()> breakSent;
        // It could not be sent, and why.
        std::function<void(const QString &reason)> breakRefused;
        // Where a handler's error goes; the component does not decide how a
        // user gets to see it.
        std::function<void(const std::exception &error)> failed;
    };
    Handlers handlers;

    explicit CommPort(const DeviceMap &devices = DeviceMap(), QObject *parent = nullptr);
    // Closes an open port without raising the close notification.
    ~CommPort() override;

    const DeviceMap &devices() const;
    // Lets port n stand for another device. Not for the port that is open.
    void setDevice(int port, const QString &path);

    int PortNum() const;
    // Only while the port is closed; 0 is allowed and names no device.
    void setPortNum(int port);
    QString DeviceName() const;
    // The path the current PortNum opens, empty when it names none.
    QString devicePath() const;

    int UserBaudrate() const;
    Databits databits() const;
    Stopbits stopbits() const;
    Parity parity() const;
    // The settings stored, with the flow control of the current port.
    LineSettings lineSettings() const;
    // What the open line runs with, the rate as the device gave it back;
    // nothing while the port is closed.
    std::optional<LineSettings> lineInUse() const;
    // An equal value does nothing; another is stored and, while the port is
    // open, the whole set goes to the device, throwing PortError if refused.
    // A refused value stays stored.
    void setUserBaudrate(int rate);
    void setDatabits(Databits bits);
    void setStopbits(Stopbits bits);
    void setParity(Parity parity);
    // Each port keeps a flow control of its own, used whenever it is opened;
    // for the open port it is a line setting like the others.
    FlowControl flowControl(int port) const;
    void setFlowControl(int port, FlowControl flow);

    void OpenPort();
    // Whether OpenPort would get the device of the current PortNum, found out
    // without opening a tty or raising any notification; throws PortError
    // with the reason when not.
    void probe() const;
    // The same for port n, whatever PortNum is and whether it is open.
    void probe(int port) const;
    void ClosePort();
    bool IsOpen() const;
    // Queues the bytes for sending. Waits, without returning to the event loop,
    // up to kWriteTimeout for room and then throws PortError. A closed port
    // takes nothing, so only an empty text succeeds there.
    bool WriteText(const QByteArray &bytes);
    QByteArray ReadAllText();
    bool ModemLineState(ModemLine line);
    void SetDtr(bool active);
    void SetRts(bool active);
    // Holds the line in break for kBreakTime once the bytes queued so far
    // have left, and raises breakSent or breakRefused then. Bytes queued
    // meanwhile follow the break. Returns at once; does nothing while the
    // port is closed or a break is under way.
    void SendBreak();
    bool breakUnderWay() const;

    // The line-error flags that the driver's counters show between two looks.
    static int errorFlags(const LineCounters &before, const LineCounters &now, bool parityCheck);

    // Bytes waiting in the output queue, not yet handed to the device.
    qsizetype outputQueued() const;

    // From now on every byte read from a device is also appended to the file
    // at `path`, before anything looks at it. A file that cannot be written
    // goes to the failed handler once; the port works on regardless.
    void setCapture(const QString &path);
    // The same, replacing what the file held when `append` is false.
    void startCapture(const QString &path, bool append);
    void stopCapture();
    // The file the capture goes to, empty when none runs.
    QString capturePath() const;
    // The capture file's size as written so far.
    qint64 captureSize() const;

    // Another part of the program feeds the output queue piece by piece as it
    // drains, never waiting: `source` is asked for at most `room` bytes and
    // may give fewer or none, and pullOutput() makes the port ask again after
    // it gave none. An empty function ends the feed. Queued bytes are written
    // as a WriteText's would be, so flow control holds for them too.
    using OutputSource = std::function<QByteArray(qsizetype room)>;
    void setOutputSource(OutputSource source);
    void pullOutput();

    // While a sink is set, every byte read from the device goes to it, after
    // the capture, and none to the input queue or a received-characters
    // notification. pauseInput(true) stops reading from the device until it
    // is switched off again, so that a slow sink holds the line back.
    using InputSink = std::function<void(const QByteArray &bytes)>;
    void divertInput(InputSink sink);
    void pauseInput(bool paused);

    // Sees every byte read from the device as it is read, before anything
    // else looks at it.
    using ReadWatch = std::function<void(const char *bytes, qint64 size)>;
    void setReadWatch(ReadWatch watch);

signals:
    // The device was let go, by a close or because it vanished.
    void deviceReleased();

private:
    struct LineEvent;
    class Dispatch;

    template <typename Setting>
    void changeSetting(Setting &stored, Setting value);

    void onReadable();
    void onWritable();
    void onLineEvent();
    enum class Reads { One, UntilEmpty };
    // Reads what the device has into the input queue; false once it is gone.
    bool fillInput(Reads reads);
    void capture(const char *bytes, qint64 size);
    void reportCaptureError();
    bool flushOutput();
    // Error flags since the last look, cleared by looking.
    int takeErrors();
    LineEvent collectLineChanges();
    void deliver(const LineEvent &event);
    template <typename... Args>
    bool call(const std::function<void(Args...)> &handler, Args... args);
    void notifyClosed();
    void notifyVanished();
    void release();
    void releaseDevice();
    // The device vanished: let it go at once and say so once.
    void lost();
    // Watches the device for bytes, or stops, telling it only of a change.
    void watch(bool on);
    void rearm();
    bool divertRead();
    void continueBreak();
    void endBreak();
    void stopBreak();

    DeviceMap m_devices;
    int m_portNum = 1;
    QString m_deviceName = QStringLiteral("COM%d");
    LineSettings m_settings;
    std::array<FlowControl, DeviceMap::kPorts + 1> m_flow{};
    LineSettings m_applied;

    std::unique_ptr<SerialDevice> m_device;
    std::unique_ptr<ByteCapture> m_capture;
    OutputSource m_outputSource;
    bool m_pulling = false;
    InputSink m_inputSink;
    ReadWatch m_readWatch;
    bool m_inputPaused = false;
    QByteArray m_input;
    QByteArray m_output;
    bool m_hasCounters = false;
    bool m_hasModemLines = false;
    LineCounters m_seen;
    int m_seenStatus = 0;
    QTimer m_poll;
    // A break asked for: waiting for the output to leave, then on the line.
    enum class BreakState { None, Waiting, On } m_break = BreakState::None;
    QTimer m_breakTimer;
    // Bytes at the head of the output queue that go before the break.
    qsizetype m_beforeBreak = 0;

    bool m_watching = false;
    // The queue holds what the device had when the notification in progress
    // was raised, and nothing since has let more bytes in unseen.
    bool m_freshRead = false;
    bool m_dispatching = false;
    bool m_lookAgain = false;
    bool m_closePending = false;
    bool m_destroying = false;
    // Counts the opens, so that news of a lost device is not given for a
    // later session.
    quint64 m_sessions = 0;
    // Why the last device went by itself, as it told before it was let go.
    QString m_goneReason;
};
