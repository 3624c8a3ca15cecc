// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// An adapter that comes back: the port whose device vanished while it was
// open is opened again when the device is there once more, where the user
// chose so for that COM.
#include "common/byte_text.h"
#include "port/device_memory.h"
#include "port/serial/comm_port.h"
#include "port/serial/device_catalog.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

void TTARVOLI_FRM::addReopenChoice(QMenu *menu, int port)
{
    menu->addSeparator();
    QAction *reopen = menu->addAction(QStringLiteral("Reopen when the device comes back"));
    reopen->setObjectName(QStringLiteral("REOPEN_DEVICE_ACT"));
    reopen->setCheckable(true);
    reopen->setChecked(reopensWhenBack(port));
    connect(reopen, &QAction::toggled, this,
            guarded(this, [port](bool on) { devicememory::rememberReopen(port, on); }));
}

bool TTARVOLI_FRM::reopensWhenBack(int port) const
{
    // A USB adapter is the device that gets pulled and plugged in again.
    return devicememory::reopenChoice(port).value_or(DeviceCatalog().isUsb(RS232_COM->devices().path(port)));
}

void TTARVOLI_FRM::reopenIfBack(int port, DevicePresence::Change change)
{
    // The line that names the device has been written; the open follows it.
    if (change != DevicePresence::Change::Appeared || port != m_vanishedPort || RS232_COM->IsOpen() ||
        RS232_COM->PortNum() != port || !reopensWhenBack(port))
        return;
    // Once per appearance: the next try waits for the device to come again.
    COMOPEN_CMD->setText(QStringLiteral("Close COM"));
    try {
        RS232_COM->OpenPort();
    } catch (const std::exception &error) {
        PROTOKOLL->appendLine("COM-Error");
        appendReason(QString::fromUtf8(error.what()));
        COMOPEN_CMD->setText(QStringLiteral("Open COM"));
    }
}
