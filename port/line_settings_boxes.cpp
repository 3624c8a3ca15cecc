// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/byte_text.h"
#include "common/charset.h"
#include "port/serial/comm_port.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

// The selected item's text; empty when none is selected.
QByteArray selectedText(const QComboBox *box)
{
    return box->currentIndex() < 0 ? QByteArray() : charset::fromText(box->itemText(box->currentIndex()));
}

} // namespace

void TTARVOLI_FRM::connectLineSettings()
{
    // A pick runs the handler even when it picks the item already shown.
    connectGuarded(BAUD_CMB, &QComboBox::activated, this, &TTARVOLI_FRM::BAUD_CMBChange);
    connectGuarded(DATABITS_CMB, &QComboBox::activated, this, &TTARVOLI_FRM::DATABITS_CMBChange);
    connectGuarded(STOPBITS_CMB, &QComboBox::activated, this, &TTARVOLI_FRM::STOPBITS_CMBChange);
    connectGuarded(PARITY_CMB, &QComboBox::activated, this, &TTARVOLI_FRM::PARITY_CMBChange);
    // A rate typed into the box is applied on Return or when the focus
    // leaves it; the drop-down itself takes a typed item of its list as a
    // pick, before this runs.
    connect(BAUD_CMB->lineEdit(), &QLineEdit::textEdited, this, [this] { m_baudTyped = true; });
    connectGuarded(BAUD_CMB->lineEdit(), &QLineEdit::editingFinished, this, &TTARVOLI_FRM::BAUD_CMBTyped);
}

void TTARVOLI_FRM::BAUD_CMBChange()
{
    m_baudTyped = false;
    // A pick shows its item again where a typed rate stood.
    if (BAUD_CMB->currentIndex() >= 0)
        BAUD_CMB->setEditText(BAUD_CMB->itemText(BAUD_CMB->currentIndex()));
    applyBaudrate(selectedText(BAUD_CMB));
}

void TTARVOLI_FRM::BAUD_CMBTyped()
{
    // Leaving the box without having typed changes nothing.
    if (!m_baudTyped)
        return;
    m_baudTyped = false;
    applyBaudrate(charset::fromText(BAUD_CMB->currentText()));
}

void TTARVOLI_FRM::applyBaudrate(const QByteArray &text)
{
    QByteArray log;
    try {
        RS232_COM->setUserBaudrate(bytetext::toInt(text));
        log = "Baudrate set to: " + text;
    } catch (const std::exception &) {
        log = "These Baudrate is not supported... select an other!";
    }
    PROTOKOLL->appendLine(log);
    showPortSettings();
}

// With no item selected there is no setting to pass on, so these do nothing.
void TTARVOLI_FRM::DATABITS_CMBChange()
{
    if (DATABITS_CMB->currentIndex() < 0)
        return;
    RS232_COM->setDatabits(static_cast<Databits>(DATABITS_CMB->currentIndex()));
    PROTOKOLL->appendLine("Databits set to: " + charset::fromText(DATABITS_CMB->currentText()));
    showPortSettings();
}

void TTARVOLI_FRM::STOPBITS_CMBChange()
{
    if (STOPBITS_CMB->currentIndex() < 0)
        return;
    RS232_COM->setStopbits(static_cast<Stopbits>(STOPBITS_CMB->currentIndex()));
    PROTOKOLL->appendLine("Stopbits set to: " + charset::fromText(STOPBITS_CMB->currentText()));
    showPortSettings();
}

void TTARVOLI_FRM::PARITY_CMBChange()
{
    if (PARITY_CMB->currentIndex() < 0)
        return;
    RS232_COM->setParity(static_cast<Parity>(PARITY_CMB->currentIndex()));
    PROTOKOLL->appendLine("Parity set to: " + charset::fromText(PARITY_CMB->currentText()));
    showPortSettings();
}
