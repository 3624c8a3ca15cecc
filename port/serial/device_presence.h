// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/device_map.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <map>

class CommPort;
class DeviceWatcher;

// Whether each COM's device is there and can be had, kept up to date while
// devices come and go. One rule decides it for the start-up probe, for hot-plug
// and for a device just chosen: the port component's probe, which opens
// nothing that would move a line.
class DevicePresence : public QObject
{
    Q_OBJECT
public:
    enum class Change {
        // A node is there where there was none.
        Appeared,
        // The node went.
        Gone,
        // Still there, and can be had now where it could not.
        BecameUsable,
        // Still there, and cannot be had now where it could.
        BecameUnusable,
        // Looked at again with nothing to tell: asked for, or the node changed
        // and can be had as before.
        Checked,
    };
    Q_ENUM(Change)

    DevicePresence(const CommPort &port, QObject *parent = nullptr);
    ~DevicePresence() override;

    // Whether port n's device could be had when last looked at.
    bool usable(int port) const;
    // Why it could not, in the words of the probe's error; empty where it
    // could.
    QString refusal(int port) const;

    // Probes port n's device and keeps the answer, telling no one.
    bool probe(int port);
    // Probes port n's device again and tells changed(n, Checked).
    void check(int port);

    // Watches the folders the ports' devices are in, and takes the look of
    // each device not looked at yet. Called again after a device is chosen.
    void watch();
    // Port n stands for another device now: what the old one looked like
    // says nothing about it. Watches its folder and takes its look; whether it
    // can be had is for check() to say, since an open port is not probed.
    void deviceChosen(int port);
    // Looks at every port's device, told of by changed() where it came, went
    // or changed whether it can be had. The open port is left alone: if its
    // device went, the port finds out itself, and the look is taken again
    // once it is closed.
    void review();

signals:
    void changed(int port, DevicePresence::Change change);

private:
    const CommPort &m_port;
    // What each port's device node looked like when last looked at, so that
    // only a change to it is taken for news.
    std::array<QByteArray, DeviceMap::kPorts> m_nodeSeen{};
    std::array<bool, DeviceMap::kPorts> m_usable{};
    std::array<QString, DeviceMap::kPorts> m_refusals{};
    // A watcher for each folder that a port's device is in.
    std::map<QString, DeviceWatcher *> m_watchers;
};
