// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/line_settings.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// Counters a driver keeps of line events; a change that was over before anyone
// looked still moves its counter.
struct LineCounters
{
    quint32 cts = 0, dsr = 0, ring = 0, dcd = 0;
    quint32 frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};

// What the port component needs from whatever is behind it: a tty device or
// the loop-back plug. It never waits unless told to, and tells its owner
// through signals when to look again.
class SerialDevice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws PortError when the device cannot be had for exclusive use.
    virtual void open() = 0;
    // Releases the device; output not yet on the line is dropped.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Throws PortError when the device could not be opened with these
    // settings, and changes nothing on its line. Trying it is the test where
    // an open leaves a line as it was.
    virtual void probe(const LineSettings &settings)
    {
        open();
        try {
            apply(settings);
        } catch (...) {
            close();
            throw;
        }
        close();
    }
    // Throws PortError when the device does not take the settings.
    virtual void apply(const LineSettings &settings) = 0;

    // Bytes read, 0 when none wait; -1 once the device is gone.
    virtual qint64 read(char *data, qint64 maxSize) = 0;
    // Bytes taken, possibly fewer than offered; -1 once the device is gone.
    virtual qint64 write(const char *data, qint64 size) = 0;
    // Blocks the calling thread until the device may take more bytes.
    virtual void waitWritable(std::chrono::milliseconds timeout) = 0;

    // Modem-status bits (ModemLine values). Throws PortError where the device
    // has no modem lines.
    virtual int modemStatus() = 0;
    virtual void setOutputLine(OutputLine line, bool active) = 0;
    // The driver's event counters, or nothing where it keeps none.
    virtual std::optional<LineCounters> counters() = 0;
    // Whether changes of the input lines can be seen at all.
    virtual bool hasModemLines() = 0;

    // The rate the line runs at as the device gave it back, which a UART's
    // divisor may make a little off the rate asked for.
    virtual int lineRate() const = 0;
    // Whether every byte handed over has left for the line, so that a break
    // comes after them.
    virtual bool outputDrained() = 0;
    // Holds the line in break (on) or lets it go; returns at once. Throws
    // PortError where the device cannot carry a break.
    virtual void setBreak(bool on) = 0;

    // Readiness to watch for; the device signals only what is switched on.
    virtual void watchReadable(bool on) = 0;
    virtual void watchWritable(bool on) = 0;

    virtual QString path() const = 0;
    // Why the device went away by itself, where it can tell: a network port
    // knows what happened to its connection. Empty otherwise.
    virtual QString goneReason() const { return {}; }

signals:
    // Bytes wait. Raised while readable is watched, and again after a read
    // that left some behind, so that the owner may read one chunk at a time.
    void readable();
    void writable();
    // An input line, a counter or the device's presence may have changed.
    void lineEvent();
};
