// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The main unit: sets the title, creates the window and runs the event loop.
#include "app/command_line.h"
#include "app/signal_close.h"
#include "build_info.h"
#include "port/device_memory.h"
#include "port/serial/comm_port.h"
#include "ui/tarvoli_frm.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine options = parseCommandLine(arguments);
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("tarvoli"))).fileName();
    switch (options.action) {
    case CommandLine::Action::Help:
        std::fputs(helpText(program).toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Fail:
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", qPrintable(program),
                     qPrintable(options.error), qPrintable(program));
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    // Qt sees only its own options; ours are dealt with above.
    std::vector<QByteArray> qtArgs;
    for (const QString &arg : options.qtArguments)
        qtArgs.push_back(arg.toLocal8Bit());
    std::vector<char *> qtArgv;
    for (QByteArray &arg : qtArgs)
        qtArgv.push_back(arg.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgs.size());

    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("tarvoli"));
    QApplication::setApplicationVersion(QLatin1String(build::kVersion));
    closeWindowsOnSignals();

    // The command line's ports count for this run only; the others are the
    // devices chosen last time.
    DeviceMap devices = options.devices;
    devicememory::recall(devices);
    TTARVOLI_FRM TARVOLI_FRM(devices);
    if (!options.capturePath.isEmpty())
        TARVOLI_FRM.RS232_COM->setCapture(options.capturePath);
    TARVOLI_FRM.show();
    return app.exec();
}
