// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/settings.h"
#include "port/serial/comm_port.h"
#include "ui/error_report.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Settings keys for the capture dialog. Each OK stores the append choice and the folder of the
// chosen file, and the next dialog starts from them.
const QString kAppendKey = QStringLiteral("capture/append");
const QString kFolderKey = QStringLiteral("capture/folder");

// Rounds down to whole units and changes unit at ten of the next one. For example, 10239 shows as
// "10239 bytes", 10240 as "10 KiB", and 5,000,000 as 5000000 / 1024 = "4882 KiB".
QString sizeText(qint64 bytes)
{
    if (bytes < 10 * 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 10 * 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

} // namespace

// The data pane's entries for a capture from the window, and the status
// panel that shows it.
void TTARVOLI_FRM::addCaptureActions()
{
    // Both entries go on the DATEN pane's own actions, next to its other entries.
    auto *capture = new QAction(QStringLiteral("Capture to file\u2026"), DATEN);
    capture->setObjectName(QStringLiteral("DATEN_CAPTURE"));
    connect(capture, &QAction::triggered, this, guarded(this, [this](auto &&...) { DATEN_CaptureClick(); }));
    auto *stop = new QAction(QStringLiteral("Stop capture"), DATEN);
    stop->setObjectName(QStringLiteral("DATEN_STOP_CAPTURE"));
    connect(stop, &QAction::triggered, this, guarded(this, [this](auto &&...) { DATEN_StopCaptureClick(); }));
    DATEN->addAction(capture);
    DATEN->addAction(stop);

    // The panel sits in the status bar and stays empty and hidden while no capture runs.
    // showCapture is the only place that sets it.
    m_capturePanel = new QLabel(STATUSBAR);
    m_capturePanel->setObjectName(QStringLiteral("STATUSBAR_CAPTURE"));
    m_capturePanel->setAccessibleDescription(QStringLiteral("Capture"));
    STATUSBAR->addWidget(m_capturePanel);
    // A capture can be started or stopped without this window, for example from the command line.
    // So the timer polls the port twice a second, keeps Stop enabled only while capturePath is
    // set, and refreshes the shown size.
    auto *tick = new QTimer(this);
    tick->setInterval(500);
    connect(tick, &QTimer::timeout, this, [this, stop] {
        stop->setEnabled(!RS232_COM->capturePath().isEmpty());
        showCapture();
    });
    tick->start();
    // Stop starts disabled, and the panel is filled at once instead of waiting up to 500 ms for
    // the first tick.
    stop->setEnabled(false);
    showCapture();
}

void TTARVOLI_FRM::showCapture()
{
    // The panel shows only the file name and the rounded size; the full native path goes in the
    // tooltip.
    const QString path = RS232_COM->capturePath();
    const QString text =
        path.isEmpty() ? QString()
                       : QStringLiteral("Capture: %1, %2").arg(QFileInfo(path).fileName(),
                                                               sizeText(RS232_COM->captureSize()));
    // The label and tooltip are set only when the text changes, so the 500 ms tick leaves an
    // unchanged panel alone. The tooltip follows the path, and a different path gives a different
    // text.
    if (m_capturePanel->text() != text) {
        m_capturePanel->setText(text);
        m_capturePanel->setToolTip(QDir::toNativeSeparators(path));
    }
    // An empty path gives empty text and a hidden panel.
    m_capturePanel->setVisible(!path.isEmpty());
}

QString TTARVOLI_FRM::captureText() const
{
    // isVisibleTo asks only whether the panel would show within the status bar, so this holds even
    // while the window itself is hidden. With no capture, the result is an empty string.
    return m_capturePanel->isVisibleTo(STATUSBAR) ? m_capturePanel->text() : QString();
}

// Not waited for: the pane keeps filling while the user chooses.
void TTARVOLI_FRM::DATEN_CaptureClick()
{
    // The dialog is opened with open() and deletes itself on close. The lambdas below capture its
    // child widgets, which live exactly as long as it does.
    const auto settings = tarvoliSettings();
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("DATEN_CAPTURE_DIALOG"));
    dialog->setWindowTitle(QStringLiteral("Capture to file"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *form = new QFormLayout(dialog);
    // The default file is the remembered folder, or the home folder when none was stored, with
    // "/capture.bin" added.
    auto *file = new QLineEdit(settings->value(kFolderKey, QDir::homePath()).toString() + QStringLiteral("/capture.bin"),
                               dialog);
    file->setObjectName(QStringLiteral("DATEN_CAPTURE_PATH"));
    auto *browse = new QPushButton(QStringLiteral("Browse\u2026"), dialog);
    auto *row = new QHBoxLayout;
    row->addWidget(file, 1);
    row->addWidget(browse);
    form->addRow(QStringLiteral("&File:"), row);
    auto *append = new QRadioButton(QStringLiteral("&Append to what the file holds"), dialog);
    append->setObjectName(QStringLiteral("DATEN_CAPTURE_APPEND"));
    auto *replace = new QRadioButton(QStringLiteral("&Replace what the file holds"), dialog);
    replace->setObjectName(QStringLiteral("DATEN_CAPTURE_REPLACE"));
    (settings->value(kAppendKey, true).toBool() ? append : replace)->setChecked(true);
    form->addRow(append);
    form->addRow(replace);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    // The chooser starts at the field's current text. It asks nothing about an existing file,
    // because keeping or replacing its content is the radio choice in this dialog.
    connect(browse, &QPushButton::clicked, dialog, [dialog, file] {
        auto *chooser = new QFileDialog(dialog, QStringLiteral("Capture to file"), file->text());
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setAcceptMode(QFileDialog::AcceptSave);
        chooser->setOption(QFileDialog::DontConfirmOverwrite);
        QObject::connect(chooser, &QFileDialog::fileSelected, file, &QLineEdit::setText);
        chooser->open();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The choices are stored before askToStartCapture runs, so they stay remembered even if
    // starting the capture fails.
    connect(buttons, &QDialogButtonBox::accepted, dialog, guarded(this, [=] {
                const auto remember = tarvoliSettings();
                remember->setValue(kAppendKey, append->isChecked());
                // Only the folder is stored. For example, "/tmp/logs/capture.bin" stores
                // "/tmp/logs", and a relative name is resolved by QFileInfo against the current
                // directory.
                remember->setValue(kFolderKey, QFileInfo(file->text()).absolutePath());
                dialog->accept();
                askToStartCapture(file->text(), append->isChecked());
            }));
    dialog->open();
}

// One capture at a time: one already running, from the command line or the
// window, is stopped only when the user says so.
void TTARVOLI_FRM::askToStartCapture(const QString &path, bool append)
{
    // With nothing running, the capture starts at once. Otherwise a non-modal Yes/No question
    // decides, and No leaves the running capture as it is.
    const QString running = RS232_COM->capturePath();
    if (running.isEmpty()) {
        startCapture(path, append);
        return;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("DATEN_CAPTURE_REPLACE_QUESTION"));
    dialog->setWindowTitle(QStringLiteral("Capture to file"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(new QLabel(QStringLiteral("A capture to %1 is running. Stop it and capture to %2?")
                                     .arg(QDir::toNativeSeparators(running), QDir::toNativeSeparators(path)),
                                 dialog));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, dialog);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The path and append flag are captured by value, since the question outlives this call.
    connect(buttons, &QDialogButtonBox::accepted, dialog, guarded(this, [this, dialog, path, append] {
                dialog->accept();
                startCapture(path, append);
            }));
    dialog->open();
}

void TTARVOLI_FRM::startCapture(const QString &path, bool append)
{
    // The running capture is logged as stopped before the port's startCapture is called with the
    // new path. Both log lines go to the PROTOKOLL pane.
    const QString running = RS232_COM->capturePath();
    if (!running.isEmpty())
        PROTOKOLL->appendLine(QStringLiteral("Capture to %1 stopped").arg(QDir::toNativeSeparators(running)).toLocal8Bit());
    RS232_COM->startCapture(path, append);
    PROTOKOLL->appendLine(QStringLiteral("Capture to %1").arg(QDir::toNativeSeparators(path)).toLocal8Bit());
    showCapture();
}

// Stop can still be enabled for up to 500 ms after a capture has ended elsewhere. An empty path
// therefore makes this a silent no-op.
void TTARVOLI_FRM::DATEN_StopCaptureClick()
{
    const QString running = RS232_COM->capturePath();
    if (running.isEmpty())
        return;
    RS232_COM->stopCapture();
    PROTOKOLL->appendLine(QStringLiteral("Capture to %1 stopped").arg(QDir::toNativeSeparators(running)).toLocal8Bit());
    showCapture();
}
