// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// A pair of virtual serial ports as a user makes one to try a serial program
// without hardware: socat joins two pseudo-terminals and keeps the slave of
// each open, with a link to each in a folder of the test's own.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SocatPair
{
public:
    SocatPair()
    {
        m_socat.setProgram(QStringLiteral("socat"));
        m_socat.setArguments({QStringLiteral("-d"), QStringLiteral("-d"),
                              QStringLiteral("pty,raw,echo=0,link=%1").arg(a()),
                              QStringLiteral("pty,raw,echo=0,link=%1").arg(b())});
        m_socat.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~SocatPair()
    {
        m_socat.terminate();
        m_socat.waitForFinished(5000);
    }
    SocatPair(const SocatPair &) = delete;
    SocatPair &operator=(const SocatPair &) = delete;

    // Starts socat and waits until both ports are there; false, with what
    // socat said, when they do not come.
    bool start()
    {
        m_socat.start();
        if (!m_socat.waitForStarted(5000))
            return false;
        // socat says this once both ptys and their links are made.
        const QDeadlineTimer deadline(10000);
        while (!m_said.contains("starting data transfer loop")) {
            if (deadline.hasExpired() || m_socat.state() != QProcess::Running)
                return false;
            m_socat.waitForReadyRead(int(deadline.remainingTime()));
            m_said += m_socat.readAllStandardError();
        }
        return true;
    }

    QString a() const { return m_dir.filePath(QStringLiteral("ttyA")); }
    QString b() const { return m_dir.filePath(QStringLiteral("ttyB")); }
    QString folder() const { return m_dir.path(); }
    qint64 pid() const { return m_socat.processId(); }
    QByteArray said() const { return m_said; }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QByteArray m_said;
};
