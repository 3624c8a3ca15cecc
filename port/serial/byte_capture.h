// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QString>

// A copy of every byte a port receives, appended to a file as it arrives.
// Writes go to the kernel at once, unbuffered, so a crash of the program
// loses nothing that was received before it. Nothing here ever waits: the
// file may be a pipe (a FIFO, or standard output into tee), and a reader that
// is not there or does not keep up must not hold up the window.
class ByteCapture
{
public:
    // Appends to what the file holds, or replaces it when `append` is false.
    explicit ByteCapture(const QString &path, bool append = true);
    ~ByteCapture();
    ByteCapture(const ByteCapture &) = delete;
    ByteCapture &operator=(const ByteCapture &) = delete;

    // Why the file cannot be written, the first time that is found out, and
    // an empty string otherwise and ever after: a user hears of it once, and
    // the session goes on without the copy.
    QString takeError();
    QString path() const;
    // Bytes in the file now, those it held before included.
    qint64 size() const;
    void append(const char *bytes, qint64 size);

private:
    void fail(const QString &reason);

    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_error;
};
