// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// A pseudo-terminal held by the test: the port under test opens the slave
// path, the test plays the device on the master side.
class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    QString path() const { return m_path; }
    int master() const { return m_master; }

    void write(const QByteArray &bytes);
    // Everything the port sent, reading until `size` bytes came or the time is up.
    QByteArray read(qsizetype size, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whatever is there now.
    QByteArray readAvailable();
    // The far end goes away: the port sees a hang-up, and the path names no
    // device. The pseudo-terminal's number stays taken while this lives, so
    // that the path does not become a pseudo-terminal another program (a
    // test running beside this one) opens meanwhile.
    void closeMaster();

private:
    QString m_path;
    int m_master = -1;
    int m_keep = -1;
};

// The line settings of the pseudo-terminal as the kernel holds them.
struct TtyView
{
    unsigned rate = 0;
    bool twoStopBits = false;
    int dataBits = 0;
    bool parity = false;
};
TtyView ttyView(int fd);

// The flow-control flags of the pseudo-terminal, read with tcgetattr.
struct FlowView
{
    bool crtscts = false;
    bool ixon = false;
    bool ixoff = false;
    char start = 0;
    char stop = 0;
};
FlowView flowView(int fd);

// Holds a device the way another program would: open, locked, exclusive.
class Holder
{
public:
    explicit Holder(const QString &path);
    ~Holder();

private:
    int m_fd = -1;
};
