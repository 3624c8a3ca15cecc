// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class DeviceMap;
enum class FlowControl;

// The device each COM stands for and the network ports used lately, kept
// between runs with the program's other settings.
namespace devicememory {

// How many network ports the device menu offers.
constexpr int kRecentNetworkPorts = 8;

// Fills in the remembered device of every port that `devices` did not get
// from the command line. A remembered value no longer of a valid form is
// passed over.
void recall(DeviceMap &devices);

// Port n stands for `device` from now on, and at the next start.
void remember(int port, const QString &device);

// The flow control chosen for port n, None when none was.
FlowControl flowControl(int port);
void rememberFlowControl(int port, FlowControl flow);

// Network ports used lately, the latest first.
QStringList recentNetworkPorts();
// Puts a network port at the head of that list.
void rememberNetworkPort(const QString &url);

// Whether port n is to be opened again when its device comes back, where the
// user chose; nothing where the user never did.
std::optional<bool> reopenChoice(int port);
void rememberReopen(int port, bool on);

} // namespace devicememory
