// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// Shared pieces for tests that drive the whole window: the error report and
// the beep recorded instead of shown, device maps that never name a real
// serial port, and the means to hand the window a chunk in one notification.
#include "active_window.h"
#include "port/serial/comm_port.h"
#include "port/serial/device_map.h"
#include "pty.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QAction>
#include <QByteArrayList>
#include <QComboBox>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

// Records what went to the default error report while it lives.
class ErrorRecorder
{
public:
    ErrorRecorder()
    {
        m_previous = setErrorSink([this](QWidget *, const QString &message) { messages << message; });
    }
    ~ErrorRecorder() { setErrorSink(m_previous); }
    ErrorRecorder(const ErrorRecorder &) = delete;
    ErrorRecorder &operator=(const ErrorRecorder &) = delete;

    QStringList messages;

private:
    ErrorSink m_previous;
};

// Counts the beeps while it lives.
class BeepCounter
{
public:
    BeepCounter()
    {
        m_previous = setBeepSink([this] { ++count; });
    }
    ~BeepCounter() { setBeepSink(m_previous); }
    BeepCounter(const BeepCounter &) = delete;
    BeepCounter &operator=(const BeepCounter &) = delete;

    int count = 0;

private:
    BeepSink m_previous;
};

// A path that names no device, for port n.
inline QString missingDevice(int port)
{
    return QStringLiteral("/nonexistent/tarvoli-test-com%1").arg(port);
}

// COM1 to COM4 on the given paths; an empty one names a missing device.
inline DeviceMap mapPorts(const QStringList &paths)
{
    DeviceMap map;
    for (int n = 1; n <= DeviceMap::kPorts; ++n) {
        const QString path = paths.value(n - 1);
        map.setPath(n, path.isEmpty() ? missingDevice(n) : path);
    }
    return map;
}

// The pane's lines, split at CR LF; a text ending in a line break gives no
// empty last line.
inline QByteArrayList paneLines(const LogPane *pane)
{
    QByteArray text = pane->text();
    if (text.endsWith("\r\n"))
        text.chop(2);
    if (text.isEmpty())
        return {};
    QByteArrayList lines;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf("\r\n", from);
        if (at < 0) {
            lines << text.mid(from);
            return lines;
        }
        lines << text.mid(from, at - from);
        from = at + 2;
    }
}

// The window with COM1 and COM2 on free pseudo-terminals and COM3 and COM4 on
// no device. Errors and beeps are recorded from before the start-up probe on.
struct TwoPorts
{
    ErrorRecorder errors;
    BeepCounter beeps;
    Pty com1;
    Pty com2;
    TTARVOLI_FRM w{mapPorts({com1.path(), com2.path()})};

    QByteArrayList protocol() const { return paneLines(w.PROTOKOLL); }
};

// The window with COM1 on a pseudo-terminal; open() opens it and makes the
// window active.
struct OpenWindow
{
    ErrorRecorder errors;
    Pty pty;
    TTARVOLI_FRM w{mapPorts({pty.path()})};

    bool open()
    {
        w.COMOPEN_CMDClick();
        return w.RS232_COM->IsOpen() && activate(w);
    }
};

// An entry of the data pane's context menu, by its objectName.
inline QAction *paneAction(TTARVOLI_FRM &w, const char *name)
{
    return w.DATEN->findChild<QAction *>(QLatin1String(name));
}

// The entries of the interface box, as the window lists them.
constexpr int kLineFeedMode = 0;
constexpr int kBinaryMode = 1;

// Picks an entry of the interface box the way the user does; -1 picks none.
inline void selectMode(TTARVOLI_FRM &w, int index)
{
    w.INPUT_INTERFACE_CMB->setCurrentIndex(index);
    w.INPUT_INTERFACE_CMBChange();
}

// The line the byte display shows for a received byte.
inline QByteArray receivedLine(unsigned char byte)
{
    return "Recieved Byte:\tDEC:" + QByteArray::number(byte) +
           "\tBIN:" + QByteArray::number(byte, 2).rightJustified(8, '0');
}

inline QByteArrayList receivedLines(const QByteArray &bytes)
{
    QByteArrayList lines;
    for (const char byte : bytes)
        lines << receivedLine(static_cast<unsigned char>(byte));
    return lines;
}

// The same bytes on every run for the same seed.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    return bytes;
}

// Wraps the received-characters notification on its way to the window: counts
// how deep the notifications were nested, can act just before the window sees
// one, and can make the port announce fewer bytes than are waiting.
struct NotificationProbe
{
    int depth = 0;
    int deepest = 0;
    int lastCount = 0; // the real Count, whatever was handed on
    int announce = 0;  // when above 0, the Count handed on instead of the real one
    std::function<void(int count)> before;
};

inline std::shared_ptr<NotificationProbe> probeNotifications(TTARVOLI_FRM &w)
{
    auto probe = std::make_shared<NotificationProbe>();
    auto handler = w.RS232_COM->handlers.charsReceived;
    w.RS232_COM->handlers.charsReceived = [probe, handler](int n) {
        probe->lastCount = n;
        probe->deepest = std::max(probe->deepest, ++probe->depth);
        const auto leave = qScopeGuard([probe] { --probe->depth; });
        if (probe->before)
            probe->before(n);
        handler(probe->announce > 0 ? probe->announce : n);
    };
    return probe;
}

// Hands the whole chunk to one notification: with no mode selected the port
// keeps what arrives unread, and the last byte then announces all of it to
// the mode given.
inline bool receiveInOneGo(TTARVOLI_FRM &w, Pty &pty, const NotificationProbe &probe, const QByteArray &chunk,
                           int mode)
{
    selectMode(w, -1);
    pty.write(chunk.chopped(1));
    if (!QTest::qWaitFor([&] { return probe.lastCount == chunk.size() - 1; }))
        return false;
    selectMode(w, mode);
    pty.write(chunk.right(1));
    return true;
}

// Runs `action` from the event loop once the data pane holds `lines` received
// lines, that is from inside the byte-by-byte display.
inline void whenReceivedLines(TTARVOLI_FRM &w, int lines, std::function<void()> action)
{
    auto seen = std::make_shared<int>(0);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(w.DATEN, &LogPane::textInserted, w.DATEN,
                                   [&w, seen, lines, action, connection](qsizetype at, qsizetype length) {
                                       if (!w.DATEN->text().mid(at, length).contains("Recieved Byte"))
                                           return;
                                       if (++*seen < lines)
                                           return;
                                       QObject::disconnect(*connection);
                                       QTimer::singleShot(0, w.DATEN, action);
                                   });
}
