// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/byte_capture.h"

#include <QDir>

ByteCapture::ByteCapture(const QString &path) : m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        fail(m_file.errorString());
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
    if (m_file.write(bytes, size) != size)
        fail(m_file.errorString());
}

void ByteCapture::fail(const QString &reason)
{
    m_failed = true;
    m_file.close();
    m_error = QStringLiteral("Cannot write the capture file %1: %2")
                  .arg(QDir::toNativeSeparators(m_file.fileName()), reason);
}
