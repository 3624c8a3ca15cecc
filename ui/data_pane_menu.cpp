// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/byte_text.h"
#include "common/charset.h"
#include "common/settings.h"
#include "port/serial/comm_port.h"
#include "ui/error_report.h"
#include "ui/labeled_edit.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QSaveFile>
#include <QSignalBlocker>

#include <stdexcept>

// The data pane's own entries after Copy and Select All: the hex view and
// the times, each remembered; keeping what was received in a file, and the
// selection in the Integer field's notation.
void TTARVOLI_FRM::addDataPaneActions()
{
    const auto settings = tarvoliSettings();
    auto *hex = new QAction(QStringLiteral("Hex view"), DATEN);
    hex->setObjectName(QStringLiteral("DATEN_VIEW_HEX"));
    hex->setCheckable(true);
    hex->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    hex->setShortcutContext(Qt::WidgetShortcut);
    connect(hex, &QAction::toggled, this, guarded(this, [this](bool on) { DATEN_ViewHexClick(on); }));
    auto *times = new QAction(QStringLiteral("Show times"), DATEN);
    times->setObjectName(QStringLiteral("DATEN_VIEW_TIMES"));
    times->setCheckable(true);
    connect(times, &QAction::toggled, this, guarded(this, [this](bool on) { DATEN_ShowTimesClick(on); }));
    hex->setChecked(settings->value(settingkeys::kViewHex, false).toBool());
    times->setChecked(settings->value(settingkeys::kViewTimes, false).toBool());
    DATEN->addAction(hex);
    DATEN->addAction(times);
    auto *sent = new QAction(QStringLiteral("Show what is sent"), DATEN);
    sent->setObjectName(QStringLiteral("DATEN_SHOW_SENT"));
    sent->setCheckable(true);
    connect(sent, &QAction::toggled, this, guarded(this, [this](bool on) { DATEN_ShowSentClick(on); }));
    sent->setChecked(settings->value(settingkeys::kViewSent, false).toBool());
    DATEN->addAction(sent);
    addCharsetActions();
    auto *separator = new QAction(DATEN);
    separator->setSeparator(true);
    DATEN->addAction(separator);

    auto *saveAs = new QAction(QStringLiteral("Save As\u2026"), DATEN);
    saveAs->setObjectName(QStringLiteral("DATEN_SAVE_AS"));
    connect(saveAs, &QAction::triggered, this, guarded(this, [this](auto &&...) { DATEN_SaveAsClick(); }));
    auto *decimal = new QAction(QStringLiteral("Copy as decimal list"), DATEN);
    decimal->setObjectName(QStringLiteral("DATEN_COPY_DECIMAL"));
    connect(decimal, &QAction::triggered, this,
            guarded(this, [this](auto &&...) { DATEN_CopyDecimalClick(); }));
    auto followSelection = [this, decimal] {
        decimal->setEnabled(DATEN->selectionEnd() > DATEN->selectionStart());
    };
    connect(DATEN, &LogPane::cursorMoved, decimal, followSelection);
    connect(DATEN, &LogPane::cleared, decimal, followSelection);
    followSelection();
    DATEN->addAction(saveAs);
    DATEN->addAction(decimal);
}

// How the text reads the bytes, "8-bit" or "UTF-8", one excluding the other,
// and whether escape sequences colour it; both remembered.
void TTARVOLI_FRM::addCharsetActions()
{
    const auto settings = tarvoliSettings();
    auto *separator = new QAction(DATEN);
    separator->setSeparator(true);
    DATEN->addAction(separator);
    auto *group = new QActionGroup(DATEN);
    auto *eightBit = new QAction(QStringLiteral("8-bit"), group);
    eightBit->setObjectName(QStringLiteral("DATEN_CHARSET_8BIT"));
    auto *utf8 = new QAction(QStringLiteral("UTF-8"), group);
    utf8->setObjectName(QStringLiteral("DATEN_CHARSET_UTF8"));
    for (QAction *action : {eightBit, utf8})
        action->setCheckable(true);
    const bool wantUtf8 = settings->value(settingkeys::kViewUtf8, false).toBool();
    (wantUtf8 ? utf8 : eightBit)->setChecked(true);
    if (wantUtf8)
        DATEN_CharsetClick(true);
    connect(utf8, &QAction::toggled, this, guarded(this, [this](bool on) { DATEN_CharsetClick(on); }));
    auto *colours = new QAction(QStringLiteral("Colours"), DATEN);
    colours->setObjectName(QStringLiteral("DATEN_COLOURS"));
    colours->setCheckable(true);
    connect(colours, &QAction::toggled, this, guarded(this, [this](bool on) { DATEN_ColoursClick(on); }));
    colours->setChecked(settings->value(settingkeys::kViewColours, false).toBool());
    DATEN->addAction(eightBit);
    DATEN->addAction(utf8);
    DATEN->addAction(colours);
}

void TTARVOLI_FRM::DATEN_CharsetClick(bool utf8)
{
    DATEN->setCharset(utf8 ? LogPane::Charset::Utf8 : LogPane::Charset::EightBit);
    // The ASCII field writes and shows bytes the way the pane reads them;
    // what it holds stays the same bytes.
    const QByteArray held = ASCII_SEND_LBE->bytes();
    ASCII_SEND_LBE->setUtf8(utf8);
    const QSignalBlocker quiet(ASCII_SEND_LBE);
    ASCII_SEND_LBE->setText(ASCII_SEND_LBE->textOf(held));
    tarvoliSettings()->setValue(settingkeys::kViewUtf8, utf8);
}

void TTARVOLI_FRM::DATEN_ColoursClick(bool on)
{
    DATEN->setColoursShown(on);
    tarvoliSettings()->setValue(settingkeys::kViewColours, on);
}

void TTARVOLI_FRM::DATEN_ViewHexClick(bool on)
{
    DATEN->setView(on ? LogPane::View::Hex : LogPane::View::Text);
    tarvoliSettings()->setValue(settingkeys::kViewHex, on);
}

void TTARVOLI_FRM::DATEN_ShowTimesClick(bool on)
{
    DATEN->setTimesShown(on);
    tarvoliSettings()->setValue(settingkeys::kViewTimes, on);
}

void TTARVOLI_FRM::DATEN_ShowSentClick(bool on)
{
    m_showSent = on;
    tarvoliSettings()->setValue(settingkeys::kViewSent, on);
}

bool TTARVOLI_FRM::sendToDevice(const QByteArray &bytes)
{
    const bool ok = RS232_COM->WriteText(bytes);
    if (ok)
        echoSent(bytes);
    return ok;
}

// Only what went out, and at the moment it went: what came in before it is
// already in the pane, what answers it comes after. A raw file send comes
// here a piece at a time; a protocol transfer never does.
void TTARVOLI_FRM::echoSent(const QByteArray &bytes)
{
    if (!m_showSent || bytes.isEmpty())
        return;
    try {
        DATEN->appendSent(bytes);
    } catch (const PaneFull &full) {
        // The bytes have gone; the send's own lines are still written.
        reportError(this, full);
    }
}

// The dialog is not waited for, so that port notifications go on and the
// pane keeps filling meanwhile; what it holds when the user confirms is saved.
void TTARVOLI_FRM::DATEN_SaveAsClick()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Save As"));
    dialog->setObjectName(QStringLiteral("DATEN_SAVE_DIALOG"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog, so that it can carry the question about times.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    QCheckBox *times = nullptr;
    if (DATEN->view() == LogPane::View::Text) {
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout())) {
            times = new QCheckBox(QStringLiteral("Each line after its time and a tab"), dialog);
            times->setObjectName(QStringLiteral("DATEN_SAVE_TIMES"));
            grid->addWidget(times, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    connect(dialog, &QFileDialog::fileSelected, this, guarded(this, [this, times](const QString &path) {
                saveDataPane(path, times && times->isChecked());
            }));
    dialog->open();
}

void TTARVOLI_FRM::saveDataPane(const QString &path, bool withTimes)
{
    // Written beside the old file and renamed over it, so that a failed save
    // leaves the old file as it was. The hex view keeps the bytes themselves.
    QSaveFile file(path);
    const QByteArray bytes = DATEN->view() == LogPane::View::Hex ? DATEN->receivedBytes()
                             : withTimes                         ? DATEN->textWithTimes()
                                                                 : DATEN->text();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Cannot save %1: %2")
                                     .arg(QDir::toNativeSeparators(path), file.errorString())
                                     .toLocal8Bit()
                                     .toStdString());
}

void TTARVOLI_FRM::DATEN_CopyDecimalClick()
{
    const QByteArray selected = DATEN->selectedText();
    if (selected.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(charset::toText(bytetext::decimalList(selected)));
}
