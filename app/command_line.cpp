// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "app/command_line.h"

#include "build_info.h"

#include <stdexcept>

namespace {

// Qt's own options that take a value; they are handed on untouched.
bool isQtOptionWithValue(const QString &arg)
{
    // The names must match exactly, so a joined form such as "-platform=xcb" is not found here and
    // falls through to "unknown option".
    static const QStringList options = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                        "-qwindowgeometry", "-qwindowtitle", "-display", "-style"};
    return options.contains(arg);
}

} // namespace

// Arguments are read left to right and the first help or version flag returns at once. So "tarvoli
// -h --bogus" shows help, while "tarvoli --bogus -h" fails on --bogus.
CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    // The program name stays first in the list handed to Qt, where Qt expects argv[0].
    if (!arguments.isEmpty())
        result.qtArguments << arguments.first();
    // Returns a copy of the result marked Fail, so each error site can return it directly. Fields
    // set by earlier arguments are left as they were.
    auto fail = [&result](const QString &message) {
        result.action = CommandLine::Action::Fail;
        result.error = message;
        return result;
    };
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (arg == QLatin1String("-V") || arg == QLatin1String("--version")) {
            result.action = CommandLine::Action::Version;
            return result;
        }
        if (arg == QLatin1String("--capture")) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("option '%1' needs a value FILE").arg(arg));
            // The next argument is taken as the path even if it starts with a dash, so "--capture
            // -h" captures into a file named "-h". A later --capture replaces an earlier one.
            result.capturePath = arguments[++i];
            continue;
        }
        if (arg.startsWith(QLatin1String("--capture="))) {
            // 10 is the length of "--capture=", so "--capture=log.bin" gives "log.bin".
            result.capturePath = arg.mid(10);
            if (result.capturePath.isEmpty())
                return fail(QStringLiteral("option '%1' needs a value FILE").arg(arg));
            continue;
        }
        QString assignment;
        if (arg == QLatin1String("--port") || arg == QLatin1String("-p")) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("option '%1' needs a value N=DEVICE").arg(arg));
            assignment = arguments[++i];
        } else if (arg.startsWith(QLatin1String("--port="))) {
            // 7 is the length of "--port="; unlike --capture=, an empty value is not caught here
            // but passed on to assign.
            assignment = arg.mid(7);
        } else if (isQtOptionWithValue(arg)) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("option '%1' needs a value").arg(arg));
            // Each Qt option goes on with its value as a pair, in the order given.
            result.qtArguments << arg << arguments[++i];
            continue;
        } else {
            return fail(QStringLiteral("unknown option '%1'").arg(arg));
        }
        try {
            // assign reports a bad N=DEVICE by throwing std::invalid_argument, whose message
            // becomes the user's error text.
            result.devices.assign(assignment);
        } catch (const std::invalid_argument &e) {
            return fail(QString::fromUtf8(e.what()));
        }
    }
    // Reached only when every argument was accepted; the action is still Run.
    return result;
}

QString helpText(const QString &program)
{
    // %1 becomes the program name that the caller passes in.
    return QStringLiteral(
               "Usage: %1 [--port N=DEVICE]... [--capture FILE]\n"
               "Works a serial port by hand: line settings, text and bytes both ways, modem lines.\n"
               "\n"
               "  -p, --port N=DEVICE  let COM N (1 to 4) stand for DEVICE: a device path such as\n"
               "                       /dev/ttyUSB0 or /dev/serial/by-id/..., loop:// for the\n"
               "                       built-in loop-back plug, rfc2217://HOST:PORT for a port\n"
               "                       served over RFC 2217 (ser2net, device servers), or\n"
               "                       socket://HOST:PORT for raw TCP. May be given for each port.\n"
               "                       It counts for this run and does not change the device\n"
               "                       remembered from the window's device menu; without either,\n"
               "                       COM N is /dev/ttyS(N-1).\n"
               "      --capture FILE   append every byte received to FILE as it arrives, before\n"
               "                       any line-break handling, in both interface modes; FILE may\n"
               "                       be a pipe, and nothing waits for it\n"
               "  -h, --help           show this help and exit\n"
               "  -V, --version        show the version and exit\n")
        .arg(program);
}

QString versionText()
{
    return QStringLiteral("tarvoli %1\n").arg(QLatin1String(build::kVersion));
}
