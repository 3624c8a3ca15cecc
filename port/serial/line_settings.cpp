// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/line_settings.h"

#include "port/serial/port_error.h"

int dataBitCount(Databits bits)
{
    return 4 + static_cast<int>(bits);
}

int halfBitsPerCharacter(const LineSettings &settings)
{
    const int parity = settings.parity == Parity::paNone ? 0 : 1;
    const int stopHalves = settings.stopbits == Stopbits::sb1 ? 2 : settings.stopbits == Stopbits::sb15 ? 3 : 4;
    return 2 * (1 + dataBitCount(settings.databits) + parity) + stopHalves;
}

std::chrono::nanoseconds characterTime(const LineSettings &settings)
{
    const long long baud = settings.baudrate > 0 ? settings.baudrate : 1;
    return std::chrono::nanoseconds(halfBitsPerCharacter(settings) * 1'000'000'000LL / (2 * baud));
}

QString describe(Databits bits)
{
    return QStringLiteral("%1 data bits").arg(dataBitCount(bits));
}

QString describe(Stopbits bits)
{
    switch (bits) {
    case Stopbits::sb1:
        return QStringLiteral("1 stop bit");
    case Stopbits::sb15:
        return QStringLiteral("1.5 stop bits");
    case Stopbits::sb2:
        return QStringLiteral("2 stop bits");
    }
    return {};
}

QString describe(Parity parity)
{
    switch (parity) {
    case Parity::paNone:
        return QStringLiteral("no parity");
    case Parity::paOdd:
        return QStringLiteral("odd parity");
    case Parity::paEven:
        return QStringLiteral("even parity");
    case Parity::paMark:
        return QStringLiteral("mark parity");
    case Parity::paSpace:
        return QStringLiteral("space parity");
    }
    return {};
}

QString dataBitsRefusal(const LineSettings &settings)
{
    if (settings.databits == Databits::db4)
        return QStringLiteral("cannot do %1").arg(describe(settings.databits));
    return {};
}

void checkLinuxLine(const QString &path, const LineSettings &settings)
{
    if (const QString refusal = dataBitsRefusal(settings); !refusal.isEmpty())
        throw PortError(path + QLatin1Char(' ') + refusal);
    if (settings.stopbits == Stopbits::sb15)
        throw PortError(QStringLiteral("%1 cannot do %2").arg(path, describe(settings.stopbits)));
}
