// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

// The port component as a test hears it: what it raised, in order, and the
// bytes it handed over.
#include "port/serial/comm_port.h"
#include "port/serial/device_map.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

struct Recorder
{
    QStringList events;
    QByteArray received;
    QStringList failures;
    // Whether the received-characters handler reads what waits, as the
    // window does.
    bool readInHandler = true;

    void attach(CommPort &port)
    {
        port.handlers.opened = [this] { events << "open"; };
        port.handlers.closed = [this] { events << "close"; };
        port.handlers.charsReceived = [this, &port](int count) {
            events << QStringLiteral("rx:%1").arg(count);
            if (readInHandler)
                received += port.ReadAllText();
        };
        port.handlers.lineError = [this](int errors) { events << QStringLiteral("err:%1").arg(errors); };
        port.handlers.ctsChanged = [this] { events << "cts"; };
        port.handlers.dsrChanged = [this] { events << "dsr"; };
        port.handlers.ring = [this] { events << "ring"; };
        port.handlers.rlsdChanged = [this] { events << "rlsd"; };
        port.handlers.breakDetected = [this] { events << "break"; };
        port.handlers.failed = [this](const std::exception &e) { failures << QString::fromUtf8(e.what()); };
    }
    int count(const QString &event) const { return static_cast<int>(events.count(event)); }
    // The events less the received-characters ones, whose number depends on
    // how the bytes were cut into reads.
    QStringList withoutData() const
    {
        QStringList rest;
        for (const QString &event : events) {
            if (!event.startsWith(QLatin1String("rx:")))
                rest << event;
        }
        return rest;
    }
};

// COM1 on `path`; the other ports on paths that do not exist.
inline DeviceMap onlyCom1(const QString &path)
{
    DeviceMap map;
    for (int n = 1; n <= DeviceMap::kPorts; ++n)
        map.setPath(n, QStringLiteral("/nonexistent/tarvoli-test-com%1").arg(n));
    map.setPath(1, path);
    return map;
}
