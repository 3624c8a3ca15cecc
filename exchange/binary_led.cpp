// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/byte_text.h"
#include "common/charset.h"
#include "port/serial/comm_port.h"
#include "ui/assisted_edit.h"
#include "ui/error_report.h"
#include "ui/labeled_edit.h"
#include "ui/lamp.h"
#include "ui/level_bar.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

#include <array>
#include <chrono>

namespace {

// Lets the event loop run while a widget's drawing is held back to at most one
// frame of the screen: drawing and flushing a panel for each of thousands of
// bytes a second would cost far more than handling them. When it goes, the
// widget is drawn as it then stands.
class FramePacer
{
public:
    explicit FramePacer(QWidget *widget) : m_widget(widget), m_frame(framePeriod(widget))
    {
        m_sinceDrawn.start();
        if (m_widget->updatesEnabled())
            m_widget->setUpdatesEnabled(false);
        else
            m_widget = nullptr;
    }
    ~FramePacer()
    {
        if (m_widget)
            m_widget->setUpdatesEnabled(true);
    }
    FramePacer(const FramePacer &) = delete;
    FramePacer &operator=(const FramePacer &) = delete;

    void letEventsRun()
    {
        const bool draw = m_widget && std::chrono::nanoseconds(m_sinceDrawn.nsecsElapsed()) >= m_frame;
        if (draw) {
            m_widget->setUpdatesEnabled(true);
            m_sinceDrawn.restart();
        }
        QCoreApplication::processEvents();
        if (draw && m_widget)
            m_widget->setUpdatesEnabled(false);
    }

private:
    static std::chrono::nanoseconds framePeriod(const QWidget *widget)
    {
        const QScreen *screen = widget->screen();
        const qreal rate = screen && screen->refreshRate() > 0 ? screen->refreshRate() : 60;
        return std::chrono::nanoseconds(qint64(1e9 / rate));
    }

    QPointer<QWidget> m_widget;
    std::chrono::nanoseconds m_frame;
    QElapsedTimer m_sinceDrawn;
};

} // namespace

void TTARVOLI_FRM::connectBinaryLed()
{
    // Each output lamp has a handler of its own; the row tells which lamp a
    // release came from.
    static constexpr std::array<void (TTARVOLI_FRM::*)(), 8> kMouseUp = {
        &TTARVOLI_FRM::BIN_OUT_BIT_SHP0MouseUp, &TTARVOLI_FRM::BIN_OUT_BIT_SHP1MouseUp,
        &TTARVOLI_FRM::BIN_OUT_BIT_SHP2MouseUp, &TTARVOLI_FRM::BIN_OUT_BIT_SHP3MouseUp,
        &TTARVOLI_FRM::BIN_OUT_BIT_SHP4MouseUp, &TTARVOLI_FRM::BIN_OUT_BIT_SHP5MouseUp,
        &TTARVOLI_FRM::BIN_OUT_BIT_SHP6MouseUp, &TTARVOLI_FRM::BIN_OUT_BIT_SHP7MouseUp};
    connect(m_outputLamps, &QButtonGroup::idReleased, this,
            guarded(this, [this](int bit) { (this->*kMouseUp.at(std::size_t(bit)))(); }));
    // Program updates raise these too; the handlers' focus guards sort them out.
    connectGuarded(BIN_OUTPUT_LBE, &QLineEdit::textChanged, this, &TTARVOLI_FRM::BIN_OUTPUT_LBEChange);
    connectGuarded(BIN_OUTPUT_BAR, &QSlider::valueChanged, this, &TTARVOLI_FRM::BIN_OUTPUT_BARChange);
    connectGuarded(BIN_SEND_CMD, &QPushButton::clicked, this, &TTARVOLI_FRM::BIN_SEND_CMDClick);
}

void TTARVOLI_FRM::toggleOutputLamp(int bit)
{
    Lamp *lamp = outputLamp(bit);
    lamp->setOn(!lamp->isOn());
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
    m_outputLamps->setValue(value);
}

void TTARVOLI_FRM::BIN_READ_OUTPUT_LEDS()
{
    // The slider follows only when the field has the focus, through the
    // field's own change handler.
    BIN_OUTPUT_LBE->setText(QString::number(m_outputLamps->value()));
    BIN_SEND_OUTPUT(true);
}

// The field may keep a value as typed, but the lamps, the slider and what is
// sent and logged are the byte it stands for: the value modulo 256. A text
// that does not convert (yet) marks the field without a box, which would take
// the keys typed next; the lamps and the slider keep their values.
void TTARVOLI_FRM::BIN_OUTPUT_LBEChange()
{
    // The program puts only numbers there; an empty field is not done yet.
    if (!isUsersChange(BIN_OUTPUT_LBE) || BIN_OUTPUT_LBE->text().isEmpty()) {
        BIN_OUTPUT_LBE->setProblem({});
        return;
    }
    const auto value = convertedOrMarked(BIN_OUTPUT_LBE, bytetext::toInt);
    if (!value)
        return;
    const int byte = *value & 0xFF;
    BIN_SET_OUTPUT_LEDS(byte);
    // Editing the field never sends.
    BIN_OUTPUT_BAR->setValue(byte);
}

void TTARVOLI_FRM::BIN_OUTPUT_BARChange()
{
    if (!isUsersChange(BIN_OUTPUT_BAR))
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
    const QByteArray bits = bytetext::bitString(m_outputLamps->value());
    if (autoSend && !BIN_AUTOSEND_CBX->isChecked())
        return;
    const int byte = bytetext::toInt(BIN_OUTPUT_LBE->bytes()) & 0xFF;
    if (!sendToDevice(QByteArray(1, static_cast<char>(byte))))
        PROTOKOLL->appendLine("Error: Cannt write");
    if (!RS232_COM->IsOpen())
        PROTOKOLL->appendLine("!!! Warning: COM not open !!!");
    DATEN->appendLine("Sending Byte:\tDEC:" + bytetext::decimal(byte) + "\tBIN:" + bits);
}

void TTARVOLI_FRM::BIN_SHOW_INPUT()
{
    const QByteArray text = BIN_INPUT_LBE->bytes();
    const int value = bytetext::toInt(text);
    BIN_INPUT_BAR->setValue(value);
    m_inputLamps->setValue(value);
    DATEN->appendLine("Recieved Byte:\tDEC:" + text + "\tBIN:" + bytetext::bitString(value));
}

void TTARVOLI_FRM::BIN_RECEIVE(int count)
{
    Q_UNUSED(count);
    // Every byte read is shown, not only the first `count`: bytes that came in
    // after the notification was raised would otherwise be lost unseen.
    const QByteArray received = RS232_COM->ReadAllText();
    // The hex view shows them as they came, whatever the panel logs.
    DATEN->addReceived(received);
    QPointer<TTARVOLI_FRM> alive(this);
    FramePacer pacer(BINARY_INTERFACE_FRA);
    for (char byte : received) {
        BIN_INPUT_LBE->setText(QString::number(static_cast<unsigned char>(byte)));
        BIN_SHOW_INPUT();
        // Clicks, "Send" and closing the port are handled between any two
        // bytes; the panel is drawn at the screen's pace, which no eye can
        // outrun, and always with the last byte of the chunk.
        pacer.letEventsRun();
        if (!alive)
            return;
    }
}
