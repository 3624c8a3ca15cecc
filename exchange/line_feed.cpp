#include "common/byte_text.h"
#include "common/charset.h"
#include "port/serial/comm_port.h"
#include "ui/assisted_edit.h"
#include "ui/labeled_edit.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QCheckBox>

namespace {

// The bytes a field stands for: its characters, control pictures included.
QByteArray fieldBytes(const QLineEdit *field)
{
    return charset::fromText(field->text());
}

// Shows `bytes` in a field the way it draws them, with the caret where it was
// among the bytes.
void showBytes(QLineEdit *field, const QByteArray &bytes, qsizetype caretByte)
{
    const QString shown = charset::toFieldText(bytes);
    if (shown == field->text())
        return;
    field->setText(shown);
    field->setCursorPosition(int(std::min<qsizetype>(caretByte, shown.size())));
}

} // namespace

// Both fields show the same bytes; each reacts only to the user's own editing,
// typed or set by assistive technology, so that updating the other field
// cannot echo back.
void TTARVOLI_FRM::ASCII_SEND_LBEChange()
{
    if (!isUsersChange(ASCII_SEND_LBE))
        return;
    const QByteArray bytes = fieldBytes(ASCII_SEND_LBE);
    // Control bytes pasted or typed in become the pictures the field draws
    // them with, and a character outside the set the '?' that will be sent.
    const QString beforeCaret = ASCII_SEND_LBE->text().left(ASCII_SEND_LBE->cursorPosition());
    showBytes(ASCII_SEND_LBE, bytes, charset::fromText(beforeCaret).size());
    DEC_SEND_LBE->setText(charset::toText(bytetext::decimalList(bytes)));
}

void TTARVOLI_FRM::DEC_SEND_LBEChange()
{
    if (!isUsersChange(DEC_SEND_LBE))
        return;
    const QByteArray bytes = bytetext::bytesFromDecimalList(charset::fromText(DEC_SEND_LBE->text()));
    ASCII_SEND_LBE->setText(charset::toFieldText(bytes));
}

void TTARVOLI_FRM::SEND_CMDClick()
{
    // Every byte of the field, zeros included, in one write, so that a frame
    // leaves without gaps.
    QByteArray text = fieldBytes(ASCII_SEND_LBE);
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
