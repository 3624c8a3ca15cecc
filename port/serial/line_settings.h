// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QString>

#include <chrono>

enum class Databits { db4, db5, db6, db7, db8 };
enum class Stopbits { sb1, sb15, sb2 };
enum class Parity { paNone, paOdd, paEven, paMark, paSpace };
// Who holds the sender back: nobody, the far end's CTS, or the XOFF and XON
// characters the far end sends.
enum class FlowControl { None, RtsCts, XonXoff };

// The characters of XON/XOFF flow control, as every driver has them.
inline constexpr char kXon = 0x11;
inline constexpr char kXoff = 0x13;

// The line settings a device is asked to run with.
struct LineSettings
{
    int baudrate = 9600;
    Databits databits = Databits::db8;
    Stopbits stopbits = Stopbits::sb1;
    Parity parity = Parity::paNone;
    FlowControl flowControl = FlowControl::None;

    friend bool operator==(const LineSettings &a, const LineSettings &b)
    {
        return a.baudrate == b.baudrate && a.databits == b.databits && a.stopbits == b.stopbits &&
               a.parity == b.parity && a.flowControl == b.flowControl;
    }
    friend bool operator!=(const LineSettings &a, const LineSettings &b) { return !(a == b); }
};

int dataBitCount(Databits bits);
// Start, data, parity and stop bits of one character, in half bits so that
// one and a half stop bits stay exact.
int halfBitsPerCharacter(const LineSettings &settings);
// How long one character occupies the line.
std::chrono::nanoseconds characterTime(const LineSettings &settings);

QString describe(Databits bits);
QString describe(Stopbits bits);
QString describe(Parity parity);
QString describe(FlowControl flow);
// The usual short form: data bits, parity letter, stop bits, as in 8N1 or 7E1.
QString shortForm(const LineSettings &settings);

// Why no device of this program can run with the settings, in words that
// follow its path ("cannot do 4 data bits"); empty where one may. Neither a
// Linux line nor RFC 2217 carries fewer than 5 data bits.
QString dataBitsRefusal(const LineSettings &settings);

// Throws PortError, naming the device at `path`, for what no Linux line can
// run with: termios has no flag for 4 data bits nor for 1.5 stop bits. Every
// device that stands for a Linux line asks this first.
void checkLinuxLine(const QString &path, const LineSettings &settings);

// Line errors as the flag values of the Windows communications interface,
// which the protocol pane shows.
namespace lineerror {
inline constexpr int kRxOverflow = 0x0001;
inline constexpr int kOverrun = 0x0002;
inline constexpr int kParity = 0x0004;
inline constexpr int kFraming = 0x0008;
inline constexpr int kBreak = 0x0010;
inline constexpr int kTxFull = 0x0100;
} // namespace lineerror

// The input lines as modem-status bits of the same interface.
enum class ModemLine { CTS = 0x10, DSR = 0x20, RING = 0x40, RLSD = 0x80 };
enum class OutputLine { DTR, RTS };
