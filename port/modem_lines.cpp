#include "port/serial/comm_port.h"
#include "ui/error_report.h"
#include "ui/tarvoli_frm.h"

#include <QCheckBox>

// Only the user's click drives a line: the program's own updates of the boxes
// at open do not.
void TTARVOLI_FRM::connectModemLines()
{
    connectGuarded(DTR_CBOX, &QCheckBox::clicked, this, &TTARVOLI_FRM::DTR_CBOXClick);
    connectGuarded(RTS_CBOX, &QCheckBox::clicked, this, &TTARVOLI_FRM::RTS_CBOXClick);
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
}

void TTARVOLI_FRM::DTR_CBOXClick()
{
    RS232_COM->SetDtr(DTR_CBOX->isChecked());
}

void TTARVOLI_FRM::RTS_CBOXClick()
{
    RS232_COM->SetRts(RTS_CBOX->isChecked());
}
