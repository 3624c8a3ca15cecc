// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// How long the window takes to notice a device that comes and goes: a link to
// a pseudo-terminal made and removed in a folder COM1 stands in, again and
// again, timed from the change on disk to the COM button following it.
//
//   hotplug_bench [--rounds N]
#include "bench_window.h"
#include "ui/tarvoli_frm.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds until `done` holds, running the event loop meanwhile; -1 after 5 s.
template <typename Done> double waitFor(QApplication &app, Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000)
            return -1;
        app.processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return clock.nsecsElapsed() / 1e6;
}

void print(const char *what, std::vector<double> delays)
{
    std::sort(delays.begin(), delays.end());
    const bool missed = !delays.empty() && delays.front() < 0;
    std::printf("hotplug %-8s rounds %zu  median %.0f ms  worst %.0f ms%s\n", what, delays.size(),
                delays[delays.size() / 2], delays.back(), missed ? "  (some never seen)" : "");
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApp app(argc, argv);
    if (app.device.master < 0)
        return 1;
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = at >= 0 ? arguments.value(at + 1).toInt() : 20;

    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("ttyHOT"));
    TTARVOLI_FRM window(com1On(link));
    window.show();
    std::vector<double> appear, gone;
    for (int round = 0; round < rounds; ++round) {
        QFile::link(app.device.path, link);
        appear.push_back(waitFor(app, [&] { return window.COM1_RAD->isEnabled(); }));
        QFile::remove(link);
        gone.push_back(waitFor(app, [&] { return !window.COM1_RAD->isEnabled(); }));
    }
    print("appeared", appear);
    print("gone", gone);
    return 0;
}
