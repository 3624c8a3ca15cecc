// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/line_settings.h"

#include "port/serial/port_error.h"

int dataBitCount(Databits bits)
{
    // Counts follow the enum's order, so db4 gives 4 and db8 gives 8.
    return 4 + static_cast<int>(bits);
}

int halfBitsPerCharacter(const LineSettings &settings)
{
    const int parity = settings.parity == Parity::paNone ? 0 : 1;
    // In half bits, one stop bit is 2, one and a half is 3 and two is 4.
    const int stopHalves = settings.stopbits == Stopbits::sb1 ? 2 : settings.stopbits == Stopbits::sb15 ? 3 : 4;
    // For 8N1 this is 2*(1+8+0)+2 = 20 half bits, ten whole bits, and 7E1 also gives 20.
    return 2 * (1 + dataBitCount(settings.databits) + parity) + stopHalves;
}

std::chrono::nanoseconds characterTime(const LineSettings &settings)
{
    // A rate of zero or below counts as 1 baud, so the division never fails.
    const long long baud = settings.baudrate > 0 ? settings.baudrate : 1;
    // At 9600 baud with 8N1 this is 20*10^9/19200, about 1,041,666 ns per character.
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

QString describe(FlowControl flow)
{
    switch (flow) {
    case FlowControl::None:
        return QStringLiteral("no flow control");
    case FlowControl::RtsCts:
        return QStringLiteral("RTS/CTS flow control");
    case FlowControl::XonXoff:
        return QStringLiteral("XON/XOFF flow control");
    }
    return {};
}

QString shortForm(const LineSettings &settings)
{
    // The letters follow the order of Parity, so paNone gives N and paSpace gives S.
    static const char kParityLetters[] = "NOEMS";
    const char *stop = settings.stopbits == Stopbits::sb1 ? "1" : settings.stopbits == Stopbits::sb15 ? "1.5" : "2";
    return QStringLiteral("%1%2%3")
        .arg(dataBitCount(settings.databits))
        .arg(QLatin1Char(kParityLetters[static_cast<int>(settings.parity)]))
        .arg(QLatin1String(stop));
}

QString dataBitsRefusal(const LineSettings &settings)
{
    // Only 4 data bits is refused; 5 to 8 are allowed.
    if (settings.databits == Databits::db4)
        return QStringLiteral("cannot do %1").arg(describe(settings.databits));
    return {};
}

void checkLinuxLine(const QString &path, const LineSettings &settings)
{
    if (const QString refusal = dataBitsRefusal(settings); !refusal.isEmpty())
        throw PortError(path + QLatin1Char(' ') + refusal);
    // This is checked after the data bits, so with both problems the data bits are named.
    if (settings.stopbits == Stopbits::sb15)
        throw PortError(QStringLiteral("%1 cannot do %2").arg(path, describe(settings.stopbits)));
}
