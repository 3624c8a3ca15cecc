// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/byte_text.h"
#include "common/charset.h"
#include "common/settings.h"
#include "port/serial/comm_port.h"
#include "ui/assisted_edit.h"
#include "ui/error_report.h"
#include "ui/key_hook.h"
#include "ui/labeled_edit.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

namespace {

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

// What "Add linefeed" can append: the key it is remembered under, the menu
// entry a user and a screen reader see, and the bytes.
struct LineEndingChoice
{
    const char *key;
    const char *caption;
    const char *bytes;
};

constexpr LineEndingChoice kLineEndings[] = {
    {"CRLF", "CR LF", "\r\n"},
    {"CR", "CR alone", "\r"},
    {"LF", "LF alone", "\n"},
};

const QString kLineEndingKey = QStringLiteral("LineFeed/ending");

// Shows `bytes` in both fields, as if the user had typed them.
void showInBothFields(QLineEdit *ascii, QLineEdit *decimal, const QByteArray &bytes)
{
    ascii->setText(charset::toFieldText(bytes));
    decimal->setText(charset::toText(bytetext::decimalList(bytes)));
}

} // namespace

void TTARVOLI_FRM::connectLineFeed()
{
    // Program updates raise these too; the handlers' focus guards sort them out.
    connectGuarded(ASCII_SEND_LBE, &QLineEdit::textChanged, this, &TTARVOLI_FRM::ASCII_SEND_LBEChange);
    connectGuarded(DEC_SEND_LBE, &QLineEdit::textChanged, this, &TTARVOLI_FRM::DEC_SEND_LBEChange);
    connectGuarded(SEND_CMD, &QPushButton::clicked, this, &TTARVOLI_FRM::SEND_CMDClick);
    connectGuarded(ASCII_SEND_LBE, &QLineEdit::returnPressed, this, &TTARVOLI_FRM::ASCII_SEND_LBEReturn);
    connectGuarded(LINE_FEED_CLEAR_CMD, &QPushButton::clicked, this, &TTARVOLI_FRM::LINE_FEED_CLEAR_CMDClick);
    onKey(ASCII_SEND_LBE, QKeyCombination(Qt::Key_Up), guarded(this, [this] { recallSend(-1); }));
    onKey(ASCII_SEND_LBE, QKeyCombination(Qt::Key_Down), guarded(this, [this] { recallSend(1); }));
    LINEFEED_CBX->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LINEFEED_CBX, &QWidget::customContextMenuRequested, this,
            guarded(this, [this](const QPoint &at) { LINEFEED_CBXMenu(at); }));
    onMenuKeys(LINEFEED_CBX, guarded(this, [this] { LINEFEED_CBXMenu(LINEFEED_CBX->rect().center()); }));
}

// Both fields show the same bytes; each reacts only to the user's own editing,
// typed or set by assistive technology, so that updating the other field
// cannot echo back.
void TTARVOLI_FRM::ASCII_SEND_LBEChange()
{
    if (!isUsersChange(ASCII_SEND_LBE))
        return;
    const QByteArray bytes = ASCII_SEND_LBE->bytes();
    // Control bytes pasted or typed in become the pictures the field draws
    // them with, and a character outside the set the '?' that will be sent.
    const QString beforeCaret = ASCII_SEND_LBE->text().left(ASCII_SEND_LBE->cursorPosition());
    showBytes(ASCII_SEND_LBE, bytes, charset::fromText(beforeCaret).size());
    DEC_SEND_LBE->setText(charset::toText(bytetext::decimalList(bytes)));
}

// A list that does not convert (yet), as while a number is half typed, marks
// the field without a box: a box at every key would take the keys typed next.
// The ASCII field keeps its text until the list converts.
void TTARVOLI_FRM::DEC_SEND_LBEChange()
{
    if (!isUsersChange(DEC_SEND_LBE)) {
        // The program puts only lists that convert there.
        DEC_SEND_LBE->setProblem({});
        return;
    }
    if (const auto bytes = convertedOrMarked(DEC_SEND_LBE, bytetext::bytesFromDecimalList))
        ASCII_SEND_LBE->setText(charset::toFieldText(*bytes));
}

void TTARVOLI_FRM::SEND_CMDClick()
{
    // Every byte of the field, zeros included, in one write, so that a frame
    // leaves without gaps.
    QByteArray text = ASCII_SEND_LBE->bytes();
    // As a shell does: the same line twice in a row is kept once.
    if (!text.isEmpty() && (m_sent.isEmpty() || m_sent.last() != text))
        m_sent.append(text);
    m_recalled = m_sent.size();
    if (LINEFEED_CBX->isChecked())
        text += m_lineEnding;
    const bool ok = sendToDevice(text);
    PROTOKOLL->appendLine("Writing " + bytetext::decimal(static_cast<int>(text.size())) + " characters");
    if (!ok)
        PROTOKOLL->appendLine("Error: Cannt write");
    if (!RS232_COM->IsOpen())
        PROTOKOLL->appendLine("!!! Warning: COM not open !!!");
}

// Return sends, and leaves the text selected: typing replaces it, and Return
// again sends it again.
void TTARVOLI_FRM::ASCII_SEND_LBEReturn()
{
    SEND_CMDClick();
    ASCII_SEND_LBE->selectAll();
}

// "Clear Input" empties both fields; a list being typed goes with them.
void TTARVOLI_FRM::LINE_FEED_CLEAR_CMDClick()
{
    showInBothFields(ASCII_SEND_LBE, DEC_SEND_LBE, {});
    m_recalled = m_sent.size();
}

void TTARVOLI_FRM::RS232_COM_EMPFANGEN(int count)
{
    // Taken once: switching the selector in the middle of a chunk shown byte
    // by byte does not change where the rest of it goes.
    const InterfaceMode mode = interfaceMode();
    if (mode == InterfaceMode::LineFeed) {
        DATEN->appendRaw(RS232_COM->ReadAllText());
        PROTOKOLL->appendLine("Reading " + bytetext::decimal(count) + " characters");
    } else if (mode == InterfaceMode::BinaryLed) {
        BIN_RECEIVE(count);
    }
    // With no item selected nothing is read; the bytes wait in the queue.
}

void TTARVOLI_FRM::recallSend(int step)
{
    const qsizetype wanted = std::clamp<qsizetype>(m_recalled + step, 0, m_sent.size());
    if (wanted == m_recalled)
        return;
    m_recalled = wanted;
    showInBothFields(ASCII_SEND_LBE, DEC_SEND_LBE,
                     m_recalled < m_sent.size() ? m_sent[m_recalled] : QByteArray());
}

QByteArray TTARVOLI_FRM::lineEnding() const
{
    return m_lineEnding;
}

void TTARVOLI_FRM::chooseLineEnding(const QByteArray &ending)
{
    for (const LineEndingChoice &choice : kLineEndings) {
        if (ending == choice.bytes) {
            m_lineEnding = ending;
            tarvoliSettings()->setValue(kLineEndingKey, QString::fromLatin1(choice.key));
            return;
        }
    }
}

// An unknown or missing entry leaves the default CR LF.
void TTARVOLI_FRM::restoreLineEnding()
{
    const QString key = tarvoliSettings()->value(kLineEndingKey).toString();
    for (const LineEndingChoice &choice : kLineEndings) {
        if (key == QLatin1String(choice.key))
            m_lineEnding = choice.bytes;
    }
}

void TTARVOLI_FRM::LINEFEED_CBXMenu(const QPoint &at)
{
    // The Menu key may reach us both as a key and as a context-menu event.
    if (QApplication::activePopupWidget())
        return;
    auto *menu = new QMenu(LINEFEED_CBX);
    menu->setObjectName(QStringLiteral("LINEFEED_MENU"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTitle(QStringLiteral("Line ending"));
    menu->setAccessibleName(QStringLiteral("Line ending"));
    auto *group = new QActionGroup(menu);
    QAction *current = nullptr;
    for (const LineEndingChoice &choice : kLineEndings) {
        QAction *action = menu->addAction(QString::fromLatin1(choice.caption));
        action->setCheckable(true);
        action->setChecked(m_lineEnding == choice.bytes);
        group->addAction(action);
        if (action->isChecked())
            current = action;
        connect(
            action, &QAction::triggered, this,
            guarded(this, [this, bytes = QByteArray(choice.bytes)](auto &&...) { chooseLineEnding(bytes); }));
    }
    menu->popup(LINEFEED_CBX->mapToGlobal(at));
    // From the keyboard the menu starts on the choice in force.
    menu->setActiveAction(current);
}
