#pragma once

#include <QFile>
#include <QString>

// A copy of every byte a port receives, appended to a file as it arrives.
// Writes go to the kernel at once, unbuffered, so a crash of the program
// loses nothing that was received before it.
class ByteCapture
{
public:
    // Appends to what the file holds, or replaces it when `append` is false.
    explicit ByteCapture(const QString &path, bool append = true);

    QString path() const;
    // Bytes in the file now, those it held before included.
    qint64 size() const;

    // Why the file cannot be written, the first time that is found out, and
    // an empty string otherwise and ever after: a user hears of it once, and
    // the session goes on without the copy.
    QString takeError();
    void append(const char *bytes, qint64 size);

private:
    void fail(const QString &reason);

    QFile m_file;
    bool m_failed = false;
    QString m_error;
    qint64 m_size = 0;
};
