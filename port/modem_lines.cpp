// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/comm_port.h"
#include "ui/error_report.h"
#include "ui/key_hook.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QMenu>

// Only the user's click drives a line: the program's own updates of the boxes
// at open do not.
void TTARVOLI_FRM::connectModemLines()
{
    connectGuarded(DTR_CBOX, &QCheckBox::clicked, this, &TTARVOLI_FRM::DTR_CBOXClick);
    connectGuarded(RTS_CBOX, &QCheckBox::clicked, this, &TTARVOLI_FRM::RTS_CBOXClick);
    connectLinesMenu();
}

// Each input box shows its line as read when the change is handled; a closed
// port reads as inactive.
void TTARVOLI_FRM::RS232_COMCts()
{
    CTS_CBOX->setChecked(RS232_COM->ModemLineState(ModemLine::CTS));
}

void TTARVOLI_FRM::RS232_COMDsr()
{
    DSR_CBOX->setChecked(RS232_COM->ModemLineState(ModemLine::DSR));
}

void TTARVOLI_FRM::RS232_COM_COMRing()
{
    RING_CBOX->setChecked(RS232_COM->ModemLineState(ModemLine::RING));
}

void TTARVOLI_FRM::RS232_COM_COMRlsd()
{
    DCD_CBOX->setChecked(RS232_COM->ModemLineState(ModemLine::RLSD));
}

// While the port is open the boxes agree with the wire: the inputs as read,
// and the outputs inactive, as every open leaves them.
void TTARVOLI_FRM::showLinesAtOpen()
{
    RS232_COMCts();
    RS232_COMDsr();
    RS232_COM_COMRing();
    RS232_COM_COMRlsd();
    DTR_CBOX->setChecked(false);
    RTS_CBOX->setChecked(false);
    showRtsOwner();
}

void TTARVOLI_FRM::DTR_CBOXClick()
{
    RS232_COM->SetDtr(DTR_CBOX->isChecked());
}

void TTARVOLI_FRM::RTS_CBOXClick()
{
    RS232_COM->SetRts(RTS_CBOX->isChecked());
}

void TTARVOLI_FRM::connectLinesMenu()
{
    // A break is sent from anywhere in the window, not only from the group.
    auto *sendBreak = new QAction(QStringLiteral("Send &break"), this);
    sendBreak->setObjectName(QStringLiteral("LINES_SEND_BREAK"));
    sendBreak->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    sendBreak->setShortcutContext(Qt::WindowShortcut);
    connect(sendBreak, &QAction::triggered, this, guarded(this, [this](auto &&...) { LINES_SEND_BREAKClick(); }));
    addAction(sendBreak);

    RS232_LINES_FRA->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(RS232_LINES_FRA, &QWidget::customContextMenuRequested, this,
            guarded(this, [this](const QPoint &at) { RS232_LINES_FRAMenu(RS232_LINES_FRA->mapToGlobal(at)); }));
    // The input boxes are disabled, and the RTS box is under RTS/CTS: their
    // events reach the menu through the hook.
    for (QCheckBox *box : {DCD_CBOX, DTR_CBOX, DSR_CBOX, RTS_CBOX, CTS_CBOX, RING_CBOX}) {
        auto open = guarded(this, [this](const QPoint &at) { RS232_LINES_FRAMenu(at); });
        onContextMenu(box, [open](const QContextMenuEvent &event) { open(event.globalPos()); });
        onMenuKeys(box, [box, open] { open(box->mapToGlobal(box->rect().center())); });
    }
}

void TTARVOLI_FRM::RS232_LINES_FRAMenu(const QPoint &globalAt)
{
    if (QApplication::activePopupWidget())
        return;
    auto *menu = new QMenu(RS232_LINES_FRA);
    menu->setObjectName(QStringLiteral("LINES_MENU"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction *action : actions()) {
        if (action->objectName() == QLatin1String("LINES_SEND_BREAK"))
            menu->addAction(action);
    }
    menu->popup(globalAt);
}

void TTARVOLI_FRM::LINES_SEND_BREAKClick()
{
    if (!RS232_COM->IsOpen()) {
        PROTOKOLL->appendLine("!!! Warning: COM not open !!!");
        return;
    }
    RS232_COM->SendBreak();
}

void TTARVOLI_FRM::RS232_COM_BREAKSENT()
{
    PROTOKOLL->appendLine("Break sent");
}

void TTARVOLI_FRM::RS232_COM_BREAKREFUSED(const QString &reason)
{
    PROTOKOLL->appendLine("Break not sent: " + reason.toUtf8());
}
