// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "build_info.h"
#include "common/byte_text.h"
#include "common/charset.h"
#include "common/settings.h"
#include "port/serial/comm_port.h"
#include "port/serial/device_presence.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QSignalBlocker>

void TTARVOLI_FRM::FormCreate()
{
    placeAtStart();
    // Both data panels share one place; the selector shows one at a time.
    BINARY_INTERFACE_FRA->move(LINEINPUT_INTERFACE_FRA->pos());
    try {
        probePorts();
    } catch (const std::exception &error) {
        reportError(this, error);
    }
    // Settings that could not be had are said once, after the banner.
    const QString problem = settingsProblem();
    if (!problem.isEmpty())
        PROTOKOLL->appendLine(charset::fromText(problem));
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
        // The probe leaves every line as it was: a tty is not opened, since
        // its open alone raises DTR and RTS on a UART.
        if (m_presence->probe(n))
            piece = "\\COM " + bytetext::decimal(n) + " ";
        else
            radio->setEnabled(false);
        if (!piece.isEmpty() && !found) {
            found = true;
            // Selecting the button runs its handler, which, with the port
            // closed, sets the port number.
            {
                const QSignalBlocker quiet(radio);
                radio->setChecked(true);
            }
            comRadioClick(n);
            chosen = RS232_COM->PortNum();
        }
        available += piece;
    }
    RS232_COM->setPortNum(chosen);
    // The panel says what a trial open and close of a usable port would have
    // left there.
    if (found)
        setStatusText(QStringLiteral("Port Closed"));

    PROTOKOLL->clear();
    PROTOKOLL->appendLine("     developed by <<<Morvane>>>");
    PROTOKOLL->appendLine("       Download actual Version at:");
    PROTOKOLL->appendLine("      " + QByteArray(build::kMakerUrl));
    PROTOKOLL->appendLine(QByteArray(44, '='));
    PROTOKOLL->appendLine(available);
}
