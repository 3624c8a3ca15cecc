// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/byte_text.h"
#include "common/charset.h"
#include "port/device_memory.h"
#include "port/serial/comm_port.h"
#include "port/serial/device_kinds.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include <algorithm>
#include <optional>

void TTARVOLI_FRM::connectPortControl()
{
    connectGuarded(COMOPEN_CMD, &QPushButton::clicked, this, &TTARVOLI_FRM::COMOPEN_CMDClick);
    // A radio button's handler runs whenever it becomes selected, by a click
    // or by the program.
    const std::pair<QRadioButton *, void (TTARVOLI_FRM::*)()> radios[] = {
        {COM1_RAD, &TTARVOLI_FRM::COM1_RADClick},
        {COM2_RAD, &TTARVOLI_FRM::COM2_RADClick},
        {COM3_RAD, &TTARVOLI_FRM::COM3_RADClick},
        {COM4_RAD, &TTARVOLI_FRM::COM4_RADClick}};
    for (auto [radio, handler] : radios) {
        connect(radio, &QRadioButton::toggled, this, guarded(this, [this, handler = handler](bool checked) {
                    if (checked)
                        (this->*handler)();
                }));
    }
}

void TTARVOLI_FRM::connectPort()
{
    CommPort::Handlers &on = RS232_COM->handlers;
    on.opened = [this] { RS232_COM_COMOPEN(); };
    on.closed = [this] { RS232_COM_COMCLOSE(); };
    // A device that vanished leaves the window as a Close does, and says
    // why where it can, before the close notification's "Port closed".
    // Its node is looked at again once the port is closed, so that the COM
    // is disabled when the node went and enabled again when it comes back.
    on.vanished = [this](const QString &reason) {
        if (!reason.isEmpty())
            appendReason(reason);
        m_vanishedPort = RS232_COM->PortNum();
        COMOPEN_CMD->setText(QStringLiteral("Open COM"));
        QMetaObject::invokeMethod(this, guarded(this, [this] { m_presence->review(); }), Qt::QueuedConnection);
    };
    on.charsReceived = [this](int count) { RS232_COM_EMPFANGEN(count); };
    on.lineError = [this](int errors) { RS232_COM_ERROR(errors); };
    on.ctsChanged = [this] { RS232_COMCts(); };
    on.dsrChanged = [this] { RS232_COMDsr(); };
    on.ring = [this] { RS232_COM_COMRing(); };
    on.rlsdChanged = [this] { RS232_COM_COMRlsd(); };
    on.printerError = [this] { RS232_COMPErr(); };
    on.breakSent = [this] { RS232_COM_BREAKSENT(); };
    on.breakRefused = [this](const QString &reason) { RS232_COM_BREAKREFUSED(reason); };
    on.failed = [this](const std::exception &error) { reportError(this, error); };
}

void TTARVOLI_FRM::COMOPEN_CMDClick()
{
    // What the user does with the port from now on decides; a device that
    // comes back does not.
    m_vanishedPort = 0;
    if (COMOPEN_CMD->text() != QLatin1String("Open COM")) {
        COMOPEN_CMD->setText(QStringLiteral("Open COM"));
        RS232_COM->ClosePort();
        return;
    }
    COMOPEN_CMD->setText(QStringLiteral("Close COM"));
    try {
        RS232_COM->OpenPort();
    } catch (const std::exception &error) {
        // "COM-Error" alone leaves a user nothing to act on: the next line
        // says who holds the port, what the device refused or what the
        // network did, in the words the error box uses.
        beep();
        PROTOKOLL->appendLine("COM-Error");
        appendReason(QString::fromUtf8(error.what()));
        COMOPEN_CMD->setText(QStringLiteral("Open COM"));
    }
}

void TTARVOLI_FRM::appendReason(const QString &reason)
{
    // One protocol line, whatever line breaks a message may hold.
    PROTOKOLL->appendLine(charset::fromText(QString(reason).replace(QLatin1Char('\n'), QLatin1Char(' '))));
}

void TTARVOLI_FRM::comRadioClick(int port)
{
    m_vanishedPort = 0;
    if (RS232_COM->IsOpen()) {
        RS232_COM->ClosePort();
        RS232_COM->setPortNum(port);
        RS232_COM->OpenPort();
    } else {
        RS232_COM->setPortNum(port);
    }
    showRtsOwner();
}

void TTARVOLI_FRM::COM1_RADClick()
{
    comRadioClick(1);
}

void TTARVOLI_FRM::COM2_RADClick()
{
    comRadioClick(2);
}

void TTARVOLI_FRM::COM3_RADClick()
{
    comRadioClick(3);
}

void TTARVOLI_FRM::COM4_RADClick()
{
    comRadioClick(4);
}

void TTARVOLI_FRM::RS232_COM_COMOPEN()
{
    PROTOKOLL->appendLine("Port open");
    if (isNetworkPath(RS232_COM->devicePath()))
        devicememory::rememberNetworkPort(RS232_COM->devicePath());
    setStatusText(QStringLiteral("Port Open"));
    showLinesAtOpen();
    showPortSettings();
}

void TTARVOLI_FRM::RS232_COM_COMCLOSE()
{
    PROTOKOLL->appendLine("Port closed");
    setStatusText(QStringLiteral("Port Closed"));
    showPortSettings();
}

QString TTARVOLI_FRM::portSettingsText() const
{
    const std::optional<LineSettings> line = RS232_COM->lineInUse();
    if (!line)
        return {};
    QString text = QStringLiteral("COM %1 \u00b7 %2 \u00b7 %3 %4")
                       .arg(RS232_COM->PortNum())
                       .arg(RS232_COM->devicePath())
                       .arg(line->baudrate)
                       .arg(shortForm(*line));
    if (line->flowControl == FlowControl::RtsCts)
        text += QStringLiteral(" \u00b7 RTS/CTS");
    else if (line->flowControl == FlowControl::XonXoff)
        text += QStringLiteral(" \u00b7 XON/XOFF");
    return text;
}

void TTARVOLI_FRM::showPortSettings()
{
    const QString full = portSettingsText();
    QString shown = full;
    // The panel has what the first two leave of the bar. A long device name
    // gives way, in its middle, so that the settings stay in view.
    const QFontMetrics metrics(m_statusPanel3->font());
    const int room = STATUSBAR->width() - m_statusPanel1->width() - m_statusPanel2->width() - 16;
    if (metrics.horizontalAdvance(full) > room) {
        const QString device = RS232_COM->devicePath();
        const int rest = metrics.horizontalAdvance(QString(full).replace(device, QString()));
        shown = QString(full).replace(device, metrics.elidedText(device, Qt::ElideMiddle, std::max(room - rest, 0)));
    }
    m_statusPanel3->setText(shown);
    m_statusPanel3->setToolTip(full);
    m_statusPanel3->setAccessibleDescription(full);
}

void TTARVOLI_FRM::RS232_COM_ERROR(int errors)
{
    PROTOKOLL->appendLine(bytetext::decimal(errors));
}

void TTARVOLI_FRM::RS232_COMPErr()
{
    PROTOKOLL->appendLine("Port Error");
}
