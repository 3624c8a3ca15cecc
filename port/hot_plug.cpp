// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// What the COM buttons tell of their devices: whether each can be had, as
// device presence finds it while devices come and go, and what it is.
#include "common/byte_text.h"
#include "port/serial/comm_port.h"
#include "port/serial/device_catalog.h"
#include "port/serial/device_presence.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QRadioButton>

QRadioButton *TTARVOLI_FRM::comRadio(int port) const
{
    QRadioButton *const radios[] = {COM1_RAD, COM2_RAD, COM3_RAD, COM4_RAD};
    return port >= 1 && port <= DeviceMap::kPorts ? radios[port - 1] : nullptr;
}

void TTARVOLI_FRM::connectDevicePresence()
{
    connect(m_presence, &DevicePresence::changed, this,
            guarded(this, [this](int port, DevicePresence::Change change) {
                devicePresenceChanged(port, change);
            }));
}

void TTARVOLI_FRM::devicePresenceChanged(int port, DevicePresence::Change change)
{
    QRadioButton *radio = comRadio(port);
    const bool usable = m_presence->usable(port);
    radio->setEnabled(usable);
    if (usable && RS232_COM->PortNum() == 0) {
        // No port was selected, as when none could be had at start: this
        // one becomes the port that "Open COM" opens.
        radio->setChecked(true);
        if (RS232_COM->PortNum() == 0)
            RS232_COM->setPortNum(port);
        if (statusText().isEmpty())
            setStatusText(QStringLiteral("Port Closed"));
    }
    showDevice(port);

    const QByteArray line =
        "COM " + bytetext::decimal(port) + ": " + RS232_COM->devices().path(port).toLocal8Bit();
    switch (change) {
    case DevicePresence::Change::Gone:
        PROTOKOLL->appendLine(line + " gone");
        break;
    case DevicePresence::Change::Appeared:
        PROTOKOLL->appendLine(line + (usable ? " appeared" : " appeared but cannot be opened"));
        break;
    case DevicePresence::Change::BecameUsable:
        PROTOKOLL->appendLine(line + " can be opened");
        break;
    case DevicePresence::Change::BecameUnusable:
        PROTOKOLL->appendLine(line + " cannot be opened");
        break;
    case DevicePresence::Change::Checked:
        break;
    }
    reopenIfBack(port, change);
}

void TTARVOLI_FRM::showDevice(int port)
{
    const QString device = RS232_COM->devices().path(port);
    QString text = device.isEmpty() ? QString() : DeviceCatalog::tooltip(DeviceCatalog().describe(device));
    // A COM that cannot be had says why after its device, until it can.
    if (!m_presence->usable(port) && !m_presence->refusal(port).isEmpty())
        text += QLatin1Char('\n') + m_presence->refusal(port);
    QRadioButton *radio = comRadio(port);
    radio->setToolTip(text);
    radio->setAccessibleDescription(text);
}
