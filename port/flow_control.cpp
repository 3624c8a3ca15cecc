// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
//
// Flow control of each COM: the choice in the "RS232-Settings" menu, what is
// remembered of it, and the RTS box, which the driver drives under RTS/CTS.
#include "port/device_memory.h"
#include "port/serial/comm_port.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QMenu>

namespace {

struct FlowChoice
{
    FlowControl flow;
    const char *menuText;
    const char *logText;
    const char *name;
};

const FlowChoice kFlowChoices[] = {
    {FlowControl::None, "&None", "None", "NONE"},
    {FlowControl::RtsCts, "&RTS/CTS", "RTS/CTS", "RTSCTS"},
    {FlowControl::XonXoff, "&XON/XOFF", "XON/XOFF", "XONXOFF"},
};

} // namespace

void TTARVOLI_FRM::restoreFlowControl()
{
    for (int port = 1; port <= DeviceMap::kPorts; ++port)
        RS232_COM->setFlowControl(port, devicememory::flowControl(port));
}

void TTARVOLI_FRM::fillFlowControlChoices(QMenu *menu, int port)
{
    QMenu *flowMenu = menu->addMenu(QStringLiteral("&Flow control"));
    flowMenu->setObjectName(QStringLiteral("FLOW_MENU_COM%1").arg(port));
    auto *group = new QActionGroup(flowMenu);
    for (const FlowChoice &choice : kFlowChoices) {
        QAction *action = flowMenu->addAction(QLatin1String(choice.menuText));
        action->setObjectName(QStringLiteral("FLOW_%1_COM%2").arg(QLatin1String(choice.name)).arg(port));
        action->setCheckable(true);
        action->setChecked(RS232_COM->flowControl(port) == choice.flow);
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                guarded(this, [this, port, flow = choice.flow](auto &&...) { chooseFlowControl(port, flow); }));
    }
}

void TTARVOLI_FRM::chooseFlowControl(int port, FlowControl flow)
{
    const FlowControl before = RS232_COM->flowControl(port);
    try {
        RS232_COM->setFlowControl(port, flow);
    } catch (...) {
        // A flow control the open port refused is not kept: the port goes on
        // with the one it has, which the device has back.
        RS232_COM->setFlowControl(port, before);
        throw;
    }
    devicememory::rememberFlowControl(port, flow);
    for (const FlowChoice &choice : kFlowChoices) {
        if (choice.flow == flow && port == RS232_COM->PortNum())
            PROTOKOLL->appendLine(QByteArray("Flow control set to: ") + choice.logText);
    }
    showRtsOwner();
    showPortSettings();
}

void TTARVOLI_FRM::showRtsOwner()
{
    const bool byDriver = RS232_COM->lineSettings().flowControl == FlowControl::RtsCts;
    RTS_CBOX->setEnabled(!byDriver);
    const QString note =
        byDriver ? QStringLiteral("Driven by the driver: RTS/CTS flow control is on") : QString();
    RTS_CBOX->setToolTip(note);
    RTS_CBOX->setAccessibleDescription(note);
    // The driver raises RTS while there is room to receive.
    if (byDriver && RS232_COM->IsOpen())
        RTS_CBOX->setChecked(true);
}
