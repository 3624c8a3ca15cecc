#include "port/serial/byte_capture.h"

#include <QDir>

#include <algorithm>

ByteCapture::ByteCapture(const QString &path, bool append) : m_file(path)
{
    const QIODevice::OpenMode mode = append ? QIODevice::Append : QIODevice::Truncate;
    if (!m_file.open(QIODevice::WriteOnly | mode | QIODevice::Unbuffered))
        fail(m_file.errorString());
    else
        m_size = m_file.size();
}

QString ByteCapture::path() const
{
    return m_file.fileName();
}

qint64 ByteCapture::size() const
{
    return m_size;
}

QString ByteCapture::takeError()
{
    QString error;
    error.swap(m_error);
    return error;
}

void ByteCapture::append(const char *bytes, qint64 size)
{
    if (m_failed || size <= 0)
        return;
    const qint64 written = m_file.write(bytes, size);
    m_size += std::max<qint64>(written, 0);
    if (written != size)
        fail(m_file.errorString());
}

void ByteCapture::fail(const QString &reason)
{
    m_failed = true;
    m_file.close();
    m_error = QStringLiteral("Cannot write the capture file %1: %2")
                  .arg(QDir::toNativeSeparators(m_file.fileName()), reason);
}
