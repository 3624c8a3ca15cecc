#include "common/byte_text.h"
#include "common/charset.h"
#include "port/serial/comm_port.h"
#include "ui/labeled_edit.h"
#include "ui/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QCheckBox>

// Both fields show the same bytes; each reacts only to the user's own editing,
// so that updating the other field cannot echo back.
void TTARVOLI_FRM::ASCII_SEND_LBEChange()
{
    if (!ASCII_SEND_LBE->hasFocus())
        return;
    const QByteArray bytes = charset::fromText(ASCII_SEND_LBE->text());
    DEC_SEND_LBE->setText(charset::toText(bytetext::decimalList(bytes)));
}

void TTARVOLI_FRM::DEC_SEND_LBEChange()
{
    if (!DEC_SEND_LBE->hasFocus())
        return;
    const QByteArray bytes = bytetext::bytesFromDecimalList(charset::fromText(DEC_SEND_LBE->text()));
    // A field holds no zero byte, so a zero cannot be sent from this panel.
    ASCII_SEND_LBE->setText(charset::toText(bytetext::untilZero(bytes)));
}

void TTARVOLI_FRM::SEND_CMDClick()
{
    QByteArray text = bytetext::untilZero(charset::fromText(ASCII_SEND_LBE->text()));
    if (LINEFEED_CBX->isChecked())
        text += "\r\n";
    const bool ok = RS232_COM->WriteText(text);
    PROTOKOLL->appendLine("Writing " + bytetext::decimal(static_cast<int>(text.size())) + " characters");
    if (!ok)
        PROTOKOLL->appendLine("Error: Cannt write");
    if (!RS232_COM->IsOpen())
        PROTOKOLL->appendLine("!!! Warning: COM not open !!!");
}

void TTARVOLI_FRM::RS232_COM_EMPFANGEN(int count)
{
    // Taken once: switching the selector in the middle of a chunk shown byte
    // by byte does not change where the rest of it goes.
    const QString mode = interfaceMode();
    if (mode == QLatin1String("Line-Feed Interface")) {
        DATEN->appendRaw(RS232_COM->ReadAllText());
        PROTOKOLL->appendLine("Reading " + bytetext::decimal(count) + " characters");
    } else if (mode == QLatin1String("Binary-LED Interface")) {
        BIN_RECEIVE(count);
    }
    // With no item selected nothing is read; the bytes wait in the queue.
}
