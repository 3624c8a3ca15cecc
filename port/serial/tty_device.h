#pragma once

#include "port/serial/modem_waiter.h"
#include "port/serial/serial_device.h"

class QSocketNotifier;

// A Linux tty (a UART, a USB adapter, a pseudo-terminal) driven through
// termios2, so that every rate goes through BOTHER unchanged.
class TtyDevice : public SerialDevice
{
    Q_OBJECT
public:
    explicit TtyDevice(const QString &path, QObject *parent = nullptr);
    ~TtyDevice() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    void apply(const LineSettings &settings) override;
    qint64 read(char *data, qint64 maxSize) override;
    qint64 write(const char *data, qint64 size) override;
    void waitWritable(std::chrono::milliseconds timeout) override;
    int modemStatus() override;
    void setOutputLine(OutputLine line, bool active) override;
    std::optional<LineCounters> counters() override;
    bool hasModemLines() override;
    void watchReadable(bool on) override;
    void watchWritable(bool on) override;
    QString path() const override;

private:
    [[noreturn]] void fail(const QString &what, int error) const;

    QString m_path;
    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    ModemWaiter m_modemWaiter;
};
