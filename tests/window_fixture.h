#pragma once

// Shared pieces for tests that drive the whole window: the error report and
// the beep recorded instead of shown, and device maps that never name a real
// serial port.
#include "port/serial/device_map.h"
#include "pty.h"
#include "ui/error_report.h"
#include "ui/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QByteArrayList>
#include <QStringList>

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
