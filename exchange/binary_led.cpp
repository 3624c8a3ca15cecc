#include "common/byte_text.h"
#include "common/charset.h"
#include "port/serial/comm_port.h"
#include "ui/labeled_edit.h"
#include "ui/lamp.h"
#include "ui/level_bar.h"
#include "ui/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QSlider>

namespace {

const QColor kLime(0, 255, 0);
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kMaroon(128, 0, 0);

QByteArray fieldText(const QLineEdit *field)
{
    return charset::fromText(field->text());
}

} // namespace

void TTARVOLI_FRM::toggleOutputLamp(int bit)
{
    Lamp *lamp = outputLamp(bit);
    lamp->setColor(lamp->color() == kGreen ? kLime : kGreen);
    BIN_READ_OUTPUT_LEDS();
}

void TTARVOLI_FRM::BIN_OUT_BIT_SHP0MouseUp()
{
    toggleOutputLamp(0);
}

void TTARVOLI_FRM::BIN_OUT_BIT_SHP1MouseUp()
{
    toggleOutputLamp(1);
}

void TTARVOLI_FRM::BIN_OUT_BIT_SHP2MouseUp()
{
    toggleOutputLamp(2);
}

void TTARVOLI_FRM::BIN_OUT_BIT_SHP3MouseUp()
{
    toggleOutputLamp(3);
}

void TTARVOLI_FRM::BIN_OUT_BIT_SHP4MouseUp()
{
    toggleOutputLamp(4);
}

void TTARVOLI_FRM::BIN_OUT_BIT_SHP5MouseUp()
{
    toggleOutputLamp(5);
}

void TTARVOLI_FRM::BIN_OUT_BIT_SHP6MouseUp()
{
    toggleOutputLamp(6);
}

void TTARVOLI_FRM::BIN_OUT_BIT_SHP7MouseUp()
{
    toggleOutputLamp(7);
}

void TTARVOLI_FRM::BIN_SET_OUTPUT_LEDS(int value)
{
    for (int bit = 0; bit < 8; ++bit)
        outputLamp(bit)->setColor(value & (1 << bit) ? kLime : kGreen);
}

void TTARVOLI_FRM::BIN_READ_OUTPUT_LEDS()
{
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (outputLamp(bit)->color() == kLime)
            value += 1 << bit;
    }
    // The slider follows only when the field has the focus, through the
    // field's own change handler.
    BIN_OUTPUT_LBE->setText(QString::number(value));
    BIN_SEND_OUTPUT(true);
}

void TTARVOLI_FRM::BIN_OUTPUT_LBEChange()
{
    if (!BIN_OUTPUT_LBE->hasFocus() || BIN_OUTPUT_LBE->text().isEmpty())
        return;
    const int value = bytetext::toInt(fieldText(BIN_OUTPUT_LBE));
    BIN_SET_OUTPUT_LEDS(value);
    // The slider limits the value to its range; editing the field never sends.
    BIN_OUTPUT_BAR->setValue(value);
}

void TTARVOLI_FRM::BIN_OUTPUT_BARChange()
{
    if (!BIN_OUTPUT_BAR->hasFocus())
        return;
    const int position = BIN_OUTPUT_BAR->value();
    BIN_OUTPUT_LBE->setText(QString::number(position));
    BIN_SET_OUTPUT_LEDS(position);
    BIN_SEND_OUTPUT(true);
}

void TTARVOLI_FRM::BIN_SEND_CMDClick()
{
    BIN_SEND_OUTPUT(false);
}

void TTARVOLI_FRM::BIN_SEND_OUTPUT(bool autoSend)
{
    QByteArray bits;
    for (int bit = 7; bit >= 0; --bit)
        bits += outputLamp(bit)->color() == kLime ? '1' : '0';
    if (autoSend && !BIN_AUTOSEND_CBX->isChecked())
        return;
    const QByteArray text = fieldText(BIN_OUTPUT_LBE);
    const char byte = static_cast<char>(bytetext::toInt(text) & 0xFF);
    if (!RS232_COM->WriteText(QByteArray(1, byte)))
        PROTOKOLL->appendLine("Error: Cannt write");
    if (!RS232_COM->IsOpen())
        PROTOKOLL->appendLine("!!! Warning: COM not open !!!");
    // The DEC part repeats the field's text, not the byte sent.
    DATEN->appendLine("Sending Byte:\tDEC:" + text + "\tBIN:" + bits);
}

void TTARVOLI_FRM::BIN_SHOW_INPUT()
{
    const QByteArray text = fieldText(BIN_INPUT_LBE);
    const int value = bytetext::toInt(text);
    BIN_INPUT_BAR->setValue(value);
    QByteArray bits;
    for (int bit = 7; bit >= 0; --bit) {
        const bool on = value & (1 << bit);
        inputLamp(bit)->setColor(on ? kRed : kMaroon);
        bits += on ? '1' : '0';
    }
    DATEN->appendLine("Recieved Byte:\tDEC:" + text + "\tBIN:" + bits);
}

void TTARVOLI_FRM::BIN_RECEIVE(int count)
{
    Q_UNUSED(count);
    // Every byte read is shown, not only the first `count`: bytes that came in
    // after the notification was raised would otherwise be lost unseen.
    const QByteArray received = RS232_COM->ReadAllText();
    QPointer<TTARVOLI_FRM> alive(this);
    for (char byte : received) {
        BIN_INPUT_LBE->setText(QString::number(static_cast<unsigned char>(byte)));
        BIN_SHOW_INPUT();
        // Each byte is drawn before the next; clicks, "Send" and closing the
        // port are handled in between.
        QCoreApplication::processEvents();
        if (!alive)
            return;
    }
}
