// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <memory>

class CommPort;

// An XMODEM, YMODEM or ZMODEM transfer run by one of Debian's lrzsz programs
// as a child process. Its standard input and output are one end of a socket
// pair whose other end the port component carries like any other bytes:
// while it runs, nothing else reads or writes the port.
class ProtocolTransfer : public QObject
{
    Q_OBJECT
public:
    enum class Protocol { XModem, YModem, ZModem };
    enum class Direction { Send, Receive };
    enum class Result { Completed, Failed, Cancelled, PortLost };

    static QString protocolName(Protocol protocol);
    // The lrzsz program for it: sx, sb, sz, rx, rb, rz.
    static QString programName(Direction direction, Protocol protocol);

    // To send: `files` are the files. To receive: `folder` is where the files
    // go; XMODEM carries no name, so `xmodemName` names its file there.
    ProtocolTransfer(CommPort &port, Direction direction, Protocol protocol, QObject *parent = nullptr);
    ~ProtocolTransfer() override;

    void setFiles(const QStringList &files);
    void setFolder(const QString &folder, const QString &xmodemName = QString());

    // Throws std::runtime_error when the port is closed, is the loop-back
    // plug, or lrzsz is not installed.
    void start();
    // Ends the child so that its own cancel sequence reaches the port.
    void cancel();

    Direction direction() const { return m_direction; }
    Protocol protocol() const { return m_protocol; }
    bool running() const { return m_running; }
    // The files' total size where it is known (sending), else -1.
    qint64 totalSize() const { return m_totalSize; }
    qint64 bytesOut() const { return m_bytesOut; }
    qint64 bytesIn() const { return m_bytesIn; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // The files sent, or those that appeared or changed in the folder.
    QStringList fileNames() const;
    // The child's own last words on its standard error.
    QString childMessage() const;

signals:
    void finished(ProtocolTransfer::Result result);

private:
    QByteArray fromChild(qsizetype room);
    void toChild(const QByteArray &bytes);
    void flushToChild();
    void childEnded();
    void maybeFinish();
    void portReleased();
    QMap<QString, QPair<qint64, qint64>> folderLook() const;

    CommPort &m_port;
    Direction m_direction;
    Protocol m_protocol;
    QStringList m_files;
    QString m_folder;
    QString m_xmodemName;
    QMap<QString, QPair<qint64, qint64>> m_before;

    QProcess m_child;
    int m_fd = -1;
    int m_childFd = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_toChild;
    // Bytes of our own for the port once the child is gone (a cancel).
    QByteArray m_tail;
    QByteArray m_stderr;
    QTimer m_killTimer;
    QElapsedTimer m_clock;

    bool m_running = false;
    bool m_childDone = false;
    bool m_childEof = false;
    bool m_cancelled = false;
    bool m_portLost = false;
    qint64 m_totalSize = -1;
    qint64 m_bytesOut = 0;
    qint64 m_bytesIn = 0;
};
