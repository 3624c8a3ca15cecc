#include "build_info.h"
#include "common/byte_text.h"
#include "port/serial/comm_port.h"
#include "port/serial/net_device.h"
#include "ui/error_report.h"
#include "ui/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QSignalBlocker>

void TTARVOLI_FRM::FormCreate()
{
    move(20, 20);
    // Both data panels share one place; the selector shows one at a time.
    BINARY_INTERFACE_FRA->move(LINEINPUT_INTERFACE_FRA->pos());
    try {
        probePorts();
    } catch (const std::exception &error) {
        reportError(this, error);
    }
}

void TTARVOLI_FRM::probePorts()
{
    QRadioButton *const radios[] = {COM1_RAD, COM2_RAD, COM3_RAD, COM4_RAD};
    QByteArray available = "Ports available ";
    int chosen = 0;
    bool found = false;
    for (int n = 1; n <= DeviceMap::kPorts; ++n) {
        QRadioButton *radio = radios[n - 1];
        QByteArray piece;
        try {
            RS232_COM->setPortNum(n);
            // Connecting would make a server open its port and raise the
            // remote DTR; a network port of a valid form is left for Open.
            if (!netAddress(RS232_COM->devicePath()))
                RS232_COM->OpenPort();
            piece = "\\COM " + bytetext::decimal(n) + " ";
        } catch (const std::exception &) {
            radio->setEnabled(false);
        }
        if (!piece.isEmpty() && !found) {
            found = true;
            // Selecting the button runs its handler, which moves the open port
            // onto it again. That reopen is not guarded: if it fails, the rest
            // of the start-up is skipped and the error reported.
            {
                const QSignalBlocker quiet(radio);
                radio->setChecked(true);
            }
            comRadioClick(n);
            chosen = RS232_COM->PortNum();
        }
        RS232_COM->ClosePort();
        available += piece;
    }
    RS232_COM->setPortNum(chosen);

    PROTOKOLL->clear();
    PROTOKOLL->appendLine("     developed by <<<Morvane>>>");
    PROTOKOLL->appendLine("       Download actual Version at:");
    PROTOKOLL->appendLine("      " + QByteArray(build::kMakerUrl));
    PROTOKOLL->appendLine(QByteArray(44, '='));
    PROTOKOLL->appendLine(available);
}
