// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/modem_waiter.h"
#include "port/serial/port_holders.h"
#include "port/serial/serial_device.h"

#include <memory>

class QSocketNotifier;
struct termios2;

// A Linux tty (a UART, a USB adapter, a pseudo-terminal) driven through
// termios2, so that every rate goes through BOTHER unchanged.
class TtyDevice : public SerialDevice
{
    Q_OBJECT
public:
    explicit TtyDevice(const QString &path, QObject *parent = nullptr);
    ~TtyDevice() override;

    // Refuses a device that another program holds before anything reaches
    // it; while open, holds an flock, the exclusive mark and a lock file.
    void open() override;
    // Puts back the settings that open found.
    void close() override;
    // Decides from what the system shows, without opening: opening a UART
    // raises DTR and RTS, whatever the flags.
    void probe(const LineSettings &settings) override;
    bool isOpen() const override;
    void apply(const LineSettings &settings) override;
    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    void waitWritable(std::chrono::milliseconds timeout) override;
    int modemStatus() override;
    void setOutputLine(OutputLine line, bool active) override;
    std::optional<LineCounters> counters() override;
    bool hasModemLines() override;
    int lineRate() const override;
    bool outputDrained() override;
    void setBreak(bool on) override;
    void watchReadable(bool on) override;
    void watchWritable(bool on) override;
    QString path() const override;

private:
    [[noreturn]] void fail(const QString &what, int error) const;
    // The device cannot be opened; where this user may not, which group may.
    [[noreturn]] void failOpen(int error) const;

    QString m_path;
    PortHolders m_holders;
    int m_fd = -1;
    // The settings found at open, put back at close.
    std::unique_ptr<termios2> m_found;
    QString m_lockFile;
    int m_rate = 0;
    // RTS is the driver's to drive: RTS/CTS flow control is on.
    bool m_rtsByDriver = false;
    bool m_inBreak = false;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    ModemWaiter m_modemWaiter;
};
