// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/byte_text.h"
#include "common/settings.h"
#include "port/serial/comm_port.h"
#include "port/serial/file_send.h"
#include "port/serial/protocol_transfer.h"
#include "ui/error_report.h"
#include "ui/key_hook.h"
#include "ui/pane/log_pane.h"
#include "ui/tarvoli_frm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Settings keys of the send and receive dialogs. Each dialog takes its starting values from them
// and writes them back on OK, with protocols and line endings stored as combo box indices.
const QString kProtocolKey = QStringLiteral("files/protocol");
const QString kLineDelayKey = QStringLiteral("files/lineDelay");
const QString kCharDelayKey = QStringLiteral("files/charDelay");
const QString kLineEndingKey = QStringLiteral("files/lineEnding");
const QString kReceiveProtocolKey = QStringLiteral("files/receiveProtocol");
const QString kReceiveFolderKey = QStringLiteral("files/receiveFolder");

// The dialog's choices of how to send, in their order; 0 is raw bytes.
const char *const kSendChoices[] = {"Raw bytes", "XMODEM", "YMODEM", "ZMODEM"};
// The index is cast straight to FileSendOptions::LineEnding, so this order must match that enum's.
const char *const kLineEndingChoices[] = {"As they are", "CR", "CR LF"};
// These indices go to protocolOf unchanged. The send dialog's indices are first reduced by one,
// since its index 0 is raw bytes.
const char *const kReceiveChoices[] = {"XMODEM", "YMODEM", "ZMODEM"};

const char *const kPaddingNote =
    "XMODEM sends whole blocks: the last one is padded with 0x1A bytes, which the receiver keeps.";

// 0 gives XModem, 1 YModem, and any other value ZModem. For example, the send dialog's "ZMODEM" is
// index 3, which becomes 2 and gives ZModem.
ProtocolTransfer::Protocol protocolOf(int index)
{
    return index == 0 ? ProtocolTransfer::Protocol::XModem
         : index == 1 ? ProtocolTransfer::Protocol::YModem
                      : ProtocolTransfer::Protocol::ZModem;
}

// Rounds down to whole units and changes unit at ten of the next one, for both amounts and rates.
// For example, 20,480 bytes shows as "20 KiB".
QString sizeText(qint64 bytes)
{
    if (bytes < 10 * 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 10 * 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

// Seconds with one decimal: 1234 ms gives "1.2".
QString secondsText(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

void TTARVOLI_FRM::connectFileTransfer()
{
    SEND_CMD->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SEND_CMD, &QWidget::customContextMenuRequested, this,
            guarded(this, [this](const QPoint &at) { SEND_CMDMenu(at); }));
    // The Menu key aims at SEND_CMD's centre in its own coordinates; SEND_CMDMenu maps that to
    // global.
    onMenuKeys(SEND_CMD, guarded(this, [this] { SEND_CMDMenu(SEND_CMD->rect().center()); }));
    auto *shortcut = new QAction(QStringLiteral("Send file\u2026"), this);
    shortcut->setObjectName(QStringLiteral("SEND_FILE"));
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
    shortcut->setShortcutContext(Qt::WindowShortcut);
    connect(shortcut, &QAction::triggered, this, guarded(this, [this](auto &&...) { SEND_FILEClick(); }));
    // Added to the window so Ctrl+Alt+F works anywhere in it. The popup's entry only displays the
    // same key.
    addAction(shortcut);

    TRANSFER_PAN = new QWidget(PROTOKOLL_FRA);
    TRANSFER_PAN->setObjectName(QStringLiteral("TRANSFER_PAN"));
    auto *row = new QHBoxLayout(TRANSFER_PAN);
    row->setContentsMargins(0, 0, 0, 0);
    TRANSFER_BAR = new QProgressBar(TRANSFER_PAN);
    TRANSFER_BAR->setObjectName(QStringLiteral("TRANSFER_BAR"));
    TRANSFER_BAR->setAccessibleName(QStringLiteral("Transfer progress"));
    TRANSFER_BAR->setTextVisible(false);
    TRANSFER_BAR->setMaximumHeight(12);
    TRANSFER_LBL = new QLabel(TRANSFER_PAN);
    TRANSFER_LBL->setObjectName(QStringLiteral("TRANSFER_LBL"));
    TRANSFER_CANCEL_CMD = new QPushButton(QStringLiteral("Cancel"), TRANSFER_PAN);
    TRANSFER_CANCEL_CMD->setObjectName(QStringLiteral("TRANSFER_CANCEL_CMD"));
    TRANSFER_CANCEL_CMD->setAutoDefault(false);
    row->addWidget(TRANSFER_BAR, 1);
    row->addWidget(TRANSFER_LBL, 2);
    row->addWidget(TRANSFER_CANCEL_CMD);
    // The panel joins the PROTOKOLL_FRA group only when that group is laid out vertically.
    if (auto *group = qobject_cast<QVBoxLayout *>(PROTOKOLL_FRA->layout()))
        group->addWidget(TRANSFER_PAN);
    // Hidden until beginTransferBar shows it for a running transfer.
    TRANSFER_PAN->hide();
    connectGuarded(TRANSFER_CANCEL_CMD, &QPushButton::clicked, this, &TTARVOLI_FRM::cancelTransfer);

    // Ticks only while a transfer runs: beginTransferBar starts it and endTransferBar stops it.
    m_transferTick = new QTimer(this);
    m_transferTick->setInterval(200);
    connect(m_transferTick, &QTimer::timeout, this, guarded(this, [this](auto &&...) { showTransferProgress(); }));

    // ZMODEM's start, seen in what arrives while no transfer runs.
    RS232_COM->setReadWatch([this](const char *bytes, qint64 size) {
        // Nothing is scanned during a transfer or while an offer is already open, so a transfer's
        // own bytes and repeated starts raise no further offers.
        if (transferRunning() || m_zmodemOffer)
            return;
        m_zmodemTail.append(bytes, size);
        // A start split across two reads is still found, because the tail of the previous read is
        // kept.
        static const QByteArray start("**\x18" "B00");
        if (m_zmodemTail.contains(start)) {
            m_zmodemTail.clear();
            // Queued, so the dialog opens after the read callback has returned, not from inside
            // it.
            QMetaObject::invokeMethod(this, guarded(this, [this](auto &&...) { offerZmodemReceive(); }), Qt::QueuedConnection);
        } else {
            // Keeps one byte less than the pattern. That is enough to complete a match with the
            // next read, and the buffer never grows beyond it.
            m_zmodemTail = m_zmodemTail.right(start.size() - 1);
        }
    });
}

void TTARVOLI_FRM::SEND_CMDMenu(const QPoint &at)
{
    // Only one popup at a time: a second request while any popup is open does nothing.
    if (QApplication::activePopupWidget())
        return;
    auto *menu = new QMenu(SEND_CMD);
    menu->setObjectName(QStringLiteral("SEND_MENU"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Send"));
    QAction *send = menu->addAction(QStringLiteral("Send file\u2026"));
    send->setObjectName(QStringLiteral("SEND_MENU_FILE"));
    send->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
    QAction *receive = menu->addAction(QStringLiteral("Receive file\u2026"));
    receive->setObjectName(QStringLiteral("SEND_MENU_RECEIVE"));
    // Both entries are enabled only in the state newTransferDialog requires, so a chosen entry
    // normally passes its checks.
    const bool idle = RS232_COM->IsOpen() && !transferRunning();
    send->setEnabled(idle);
    receive->setEnabled(idle);
    connect(send, &QAction::triggered, this, guarded(this, [this](auto &&...) { SEND_FILEClick(); }));
    connect(receive, &QAction::triggered, this, guarded(this, [this](auto &&...) { RECEIVE_FILEClick(); }));
    menu->popup(SEND_CMD->mapToGlobal(at));
    // Keyboard users start on "Send file…".
    menu->setActiveAction(send);
}

// A transfer's dialog, once it is sure that one can start. The dialog is not
// waited for: the port goes on meanwhile.
QDialog *TTARVOLI_FRM::newTransferDialog(const char *name, const QString &title)
{
    // Refuses before any dialog exists. These are thrown, not shown, so the caller decides how to
    // report them.
    if (!RS232_COM->IsOpen())
        throw std::runtime_error("The port is not open");
    if (transferRunning())
        throw std::runtime_error("A file transfer is running");
    // Parented to the window, opened non-modally by the caller, and deleted on close.
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QLatin1String(name));
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

void TTARVOLI_FRM::SEND_FILEClick()
{
    QDialog *dialog = newTransferDialog("SEND_FILE_DIALOG", QStringLiteral("Send file"));
    const auto settings = tarvoliSettings();
    auto *form = new QFormLayout(dialog);
    auto *file = new QLineEdit(dialog);
    file->setObjectName(QStringLiteral("SEND_FILE_PATH"));
    auto *browse = new QPushButton(QStringLiteral("Browse\u2026"), dialog);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(file, 1);
    fileRow->addWidget(browse);
    form->addRow(QStringLiteral("&File:"), fileRow);
    auto *how = new QComboBox(dialog);
    how->setObjectName(QStringLiteral("SEND_FILE_PROTOCOL"));
    for (const char *choice : kSendChoices)
        how->addItem(QLatin1String(choice));
    // A stored index outside 0..3 is clamped, so a bad setting still selects an existing choice.
    how->setCurrentIndex(std::clamp(settings->value(kProtocolKey, 0).toInt(), 0, 3));
    form->addRow(QStringLiteral("&As:"), how);
    auto *lineDelay = new QSpinBox(dialog);
    lineDelay->setObjectName(QStringLiteral("SEND_FILE_LINE_DELAY"));
    lineDelay->setRange(0, 10000);
    lineDelay->setSuffix(QStringLiteral(" ms"));
    lineDelay->setValue(settings->value(kLineDelayKey, 0).toInt());
    form->addRow(QStringLiteral("Delay after each &line:"), lineDelay);
    auto *charDelay = new QSpinBox(dialog);
    charDelay->setObjectName(QStringLiteral("SEND_FILE_CHAR_DELAY"));
    charDelay->setRange(0, 10000);
    charDelay->setSuffix(QStringLiteral(" ms"));
    charDelay->setValue(settings->value(kCharDelayKey, 0).toInt());
    form->addRow(QStringLiteral("Delay after each &character:"), charDelay);
    auto *endings = new QComboBox(dialog);
    endings->setObjectName(QStringLiteral("SEND_FILE_LINE_ENDING"));
    for (const char *choice : kLineEndingChoices)
        endings->addItem(QLatin1String(choice));
    endings->setCurrentIndex(std::clamp(settings->value(kLineEndingKey, 0).toInt(), 0, 2));
    form->addRow(QStringLiteral("Line &endings:"), endings);
    auto *note = new QLabel(QLatin1String(kPaddingNote), dialog);
    note->setWordWrap(true);
    form->addRow(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    // Delays and line endings apply only to raw bytes. The padding note is shown for XMODEM, which
    // is index 1 in this list.
    auto follow = [=] {
        const bool raw = how->currentIndex() == 0;
        lineDelay->setEnabled(raw);
        charDelay->setEnabled(raw);
        endings->setEnabled(raw);
        note->setVisible(how->currentIndex() == 1);
    };
    connect(how, &QComboBox::currentIndexChanged, dialog, follow);
    // Run once so the enabled and visible states match the restored choice before the dialog
    // shows.
    follow();
    connect(browse, &QPushButton::clicked, dialog, [dialog, file] {
        auto *chooser = new QFileDialog(dialog, QStringLiteral("Send file"));
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setFileMode(QFileDialog::ExistingFile);
        QObject::connect(chooser, &QFileDialog::fileSelected, file, &QLineEdit::setText);
        chooser->open();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Index 0 sends raw bytes through sendFile. Indices 1 to 3 become protocolOf(index − 1); for
    // example, YMODEM at index 2 becomes 1 and gives YModem.
    connect(buttons, &QDialogButtonBox::accepted, dialog,
            guarded(this, [=] {
                const auto remember = tarvoliSettings();
                remember->setValue(kProtocolKey, how->currentIndex());
                remember->setValue(kLineDelayKey, lineDelay->value());
                remember->setValue(kCharDelayKey, charDelay->value());
                remember->setValue(kLineEndingKey, endings->currentIndex());
                dialog->accept();
                if (how->currentIndex() == 0) {
                    FileSendOptions options;
                    options.lineDelay = std::chrono::milliseconds(lineDelay->value());
                    options.charDelay = std::chrono::milliseconds(charDelay->value());
                    options.lineEnding = FileSendOptions::LineEnding(endings->currentIndex());
                    sendFile(file->text(), options);
                } else {
                    transferFiles(protocolOf(how->currentIndex() - 1), {file->text()});
                }
            }));
    dialog->open();
}

void TTARVOLI_FRM::RECEIVE_FILEClick()
{
    QDialog *dialog = newTransferDialog("RECEIVE_FILE_DIALOG", QStringLiteral("Receive file"));
    const auto settings = tarvoliSettings();
    auto *form = new QFormLayout(dialog);
    auto *how = new QComboBox(dialog);
    how->setObjectName(QStringLiteral("RECEIVE_FILE_PROTOCOL"));
    for (const char *choice : kReceiveChoices)
        how->addItem(QLatin1String(choice));
    // ZMODEM (index 2) is preselected when nothing was stored.
    how->setCurrentIndex(std::clamp(settings->value(kReceiveProtocolKey, 2).toInt(), 0, 2));
    form->addRow(QStringLiteral("&As:"), how);
    auto *folder = new QLineEdit(settings->value(kReceiveFolderKey, QDir::homePath()).toString(), dialog);
    folder->setObjectName(QStringLiteral("RECEIVE_FILE_FOLDER"));
    auto *browse = new QPushButton(QStringLiteral("Browse\u2026"), dialog);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    form->addRow(QStringLiteral("&Folder:"), folderRow);
    auto *name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("RECEIVE_FILE_NAME"));
    // Only XMODEM takes its file name from here, so the field is enabled only for it.
    form->addRow(QStringLiteral("File &name (XMODEM):"), name);
    auto *note = new QLabel(QLatin1String(kPaddingNote), dialog);
    note->setWordWrap(true);
    form->addRow(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    auto follow = [=] {
        const bool xmodem = how->currentIndex() == 0;
        name->setEnabled(xmodem);
        note->setVisible(xmodem);
    };
    connect(how, &QComboBox::currentIndexChanged, dialog, follow);
    follow();
    connect(browse, &QPushButton::clicked, dialog, [dialog, folder] {
        auto *chooser = new QFileDialog(dialog, QStringLiteral("Receive into"), folder->text());
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setFileMode(QFileDialog::Directory);
        chooser->setOption(QFileDialog::ShowDirsOnly);
        QObject::connect(chooser, &QFileDialog::fileSelected, folder, &QLineEdit::setText);
        chooser->open();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, guarded(this, [=] {
                const auto remember = tarvoliSettings();
                remember->setValue(kReceiveProtocolKey, how->currentIndex());
                remember->setValue(kReceiveFolderKey, folder->text());
                dialog->accept();
                receiveFiles(protocolOf(how->currentIndex()), folder->text(), name->text());
            }));
    dialog->open();
}

bool TTARVOLI_FRM::transferRunning() const
{
    // A raw send and a protocol transfer share this one test, so the two never run at once.
    return m_fileSend != nullptr || m_transfer != nullptr;
}

void TTARVOLI_FRM::sendFile(const QString &path, const FileSendOptions &options)
{
    // Checked again because the dialog that leads here is not modal. The port may have closed, or
    // another transfer started, while it was open.
    if (transferRunning())
        throw std::runtime_error("A file transfer is running");
    if (!RS232_COM->IsOpen())
        throw std::runtime_error("The port is not open");
    // m_fileSend is set straight away, so transferRunning holds from here until finished clears
    // it.
    auto *send = new FileSend(*RS232_COM, path, options, this);
    m_fileSend = send;
    connect(send, &FileSend::bytesSent, this, guarded(this, [this](const QByteArray &bytes) { echoSent(bytes); }));
    // Runs from the sender's own signal: the pointer is cleared first and the object is released
    // with deleteLater, not delete.
    connect(send, &FileSend::finished, this, guarded(this, [this, send](bool completed) {
                if (completed)
                    PROTOKOLL->appendLine("Sent " + bytetext::decimal(int(send->sent())) + " bytes in " +
                                          secondsText(send->elapsedMs()).toLatin1() + " s");
                else
                    PROTOKOLL->appendLine("Cancelled after " + bytetext::decimal(int(send->sent())) + " bytes");
                m_fileSend = nullptr;
                send->deleteLater();
                endTransferBar();
            }));
    PROTOKOLL->appendLine("Sending file " + QFileInfo(path).fileName().toLocal8Bit() + " (" +
                          QByteArray::number(send->fileSize()) + " bytes)");
    // The bar is sized to the file before start(), and all connections are already made.
    beginTransferBar(send->fileSize());
    send->start();
}

void TTARVOLI_FRM::transferFiles(ProtocolTransfer::Protocol protocol, const QStringList &files)
{
    // The transfer is parented to the window. startTransfer either keeps it in m_transfer or
    // deletes it.
    auto *transfer = new ProtocolTransfer(*RS232_COM, ProtocolTransfer::Direction::Send, protocol, this);
    transfer->setFiles(files);
    startTransfer(transfer);
}

void TTARVOLI_FRM::receiveFiles(ProtocolTransfer::Protocol protocol, const QString &folder, const QString &name)
{
    auto *transfer = new ProtocolTransfer(*RS232_COM, ProtocolTransfer::Direction::Receive, protocol, this);
    transfer->setFolder(folder, name);
    startTransfer(transfer);
}

void TTARVOLI_FRM::startTransfer(ProtocolTransfer *transfer)
{
    // On refusal or a failing start the transfer is deleted here, so callers never free it.
    // m_transfer is set only after start() succeeded.
    if (transferRunning()) {
        delete transfer;
        throw std::runtime_error("A file transfer is running");
    }
    try {
        transfer->start();
    } catch (...) {
        delete transfer;
        throw;
    }
    m_transfer = transfer;
    const bool sending = transfer->direction() == ProtocolTransfer::Direction::Send;
    const QString what = ProtocolTransfer::protocolName(transfer->protocol());
    // A send logs its file names and total size. A receive logs only the protocol.
    PROTOKOLL->appendLine(
        (sending ? QStringLiteral("Sending %1 by %2 (%3 bytes)")
                       .arg(transfer->fileNames().join(QStringLiteral(", ")), what)
                       .arg(transfer->totalSize())
                 : QStringLiteral("Receiving by %1").arg(what))
            .toLocal8Bit());
    connect(transfer, &ProtocolTransfer::finished, this,
            guarded(this, [this, transfer](ProtocolTransfer::Result result) { transferEnded(transfer, result); }));
    beginTransferBar(transfer->totalSize());
}

void TTARVOLI_FRM::transferEnded(ProtocolTransfer *transfer, ProtocolTransfer::Result result)
{
    const QString what = ProtocolTransfer::protocolName(transfer->protocol());
    const QString names = transfer->fileNames().join(QStringLiteral(", "));
    const QString seconds = secondsText(transfer->elapsedMs());
    QString line;
    switch (result) {
    case ProtocolTransfer::Result::Completed:
        // An empty name list shows as "no file".
        line = QStringLiteral("%1 transfer done in %2 s: %3").arg(what, seconds, names.isEmpty() ? "no file" : names);
        break;
    case ProtocolTransfer::Result::Cancelled:
        line = QStringLiteral("%1 transfer cancelled after %2 s").arg(what, seconds);
        break;
    case ProtocolTransfer::Result::PortLost:
        line = QStringLiteral("%1 transfer ended: the port went away").arg(what);
        break;
    case ProtocolTransfer::Result::Failed: {
        const QString reason = transfer->childMessage();
        line = QStringLiteral("%1 transfer failed").arg(what) + (reason.isEmpty() ? QString() : ": " + reason);
        break;
    }
    }
    // An unfinished receive also lists the files it wrote so far, so a cancelled or failed line
    // ends with " (written: …)" and those names.
    if (result != ProtocolTransfer::Result::Completed && !names.isEmpty() &&
        transfer->direction() == ProtocolTransfer::Direction::Receive)
        line += QStringLiteral(" (written: %1)").arg(names);
    PROTOKOLL->appendLine(line.toLocal8Bit());
    // Cleared before deleteLater, because this runs from the transfer's own finished signal.
    m_transfer = nullptr;
    transfer->deleteLater();
    endTransferBar();
}

// At most one of the two is set. Its result still arrives through its finished signal, which
// clears it.
void TTARVOLI_FRM::cancelTransfer()
{
    if (m_fileSend)
        m_fileSend->cancel();
    if (m_transfer)
        m_transfer->cancel();
}

void TTARVOLI_FRM::beginTransferBar(qint64 total)
{
    m_transferTotal = total;
    // A known total scales the bar to 0..1000 (per mille). For a total of zero or less, the range
    // 0..0 makes it a busy bar.
    if (total > 0) {
        TRANSFER_BAR->setRange(0, 1000);
        TRANSFER_BAR->setValue(0);
    } else {
        // Nothing tells how much will come: a busy bar.
        TRANSFER_BAR->setRange(0, 0);
    }
    TRANSFER_LBL->clear();
    TRANSFER_PAN->show();
    m_transferTick->start();
    // Filled at once, so the label is not blank until the first 200 ms tick.
    showTransferProgress();
}

void TTARVOLI_FRM::endTransferBar()
{
    m_transferTick->stop();
    TRANSFER_PAN->hide();
}

void TTARVOLI_FRM::showTransferProgress()
{
    // done drives the bar; shown drives the byte count, the rate and the time left.
    qint64 done = 0;
    qint64 shown = 0;
    qint64 ms = 0;
    if (m_fileSend) {
        done = m_fileSend->fileDone();
        shown = m_fileSend->sent();
        ms = m_fileSend->elapsedMs();
    } else if (m_transfer) {
        shown = m_transfer->direction() == ProtocolTransfer::Direction::Send ? m_transfer->bytesOut()
                                                                             : m_transfer->bytesIn();
        // A protocol's own bytes come on top of the file's: the bar stops
        // short of the end until the transfer says it is done.
        done = std::min(shown, m_transferTotal * 99 / 100);
        ms = m_transfer->elapsedMs();
    } else {
        return;
    }
    if (m_transferTotal > 0)
        TRANSFER_BAR->setValue(int(std::min<qint64>(1000, done * 1000 / m_transferTotal)));
    // Bytes per second over the whole run so far: 5,000 bytes in 2,000 ms gives 2,500, shown as
    // "2500 bytes/s". Zero elapsed time gives a rate of zero.
    const double rate = ms > 0 ? double(shown) * 1000.0 / double(ms) : 0.0;
    QString text = QStringLiteral("%1, %2/s").arg(sizeText(shown), sizeText(qint64(rate)));
    // Shown only with a known total, a positive rate and something left, rounded to whole seconds.
    // For example, (10,000 − 2,500) / 2,500 gives "3 s left".
    if (m_transferTotal > 0 && rate > 0 && done < m_transferTotal)
        text += QStringLiteral(", %1 s left").arg(qint64(double(m_transferTotal - done) / rate + 0.5));
    TRANSFER_LBL->setText(text);
    // Screen readers get the same text as the label.
    TRANSFER_BAR->setAccessibleDescription(text);
}

// One question that does not stop the stream: what arrives goes on into the
// pane until the user says yes.
void TTARVOLI_FRM::offerZmodemReceive()
{
    // Checked again because the queued call can arrive after a transfer started, another offer
    // opened, or the port closed.
    if (transferRunning() || m_zmodemOffer || !RS232_COM->IsOpen())
        return;
    auto *dialog = new QDialog(this);
    m_zmodemOffer = dialog;
    dialog->setObjectName(QStringLiteral("ZMODEM_OFFER"));
    dialog->setWindowTitle(QStringLiteral("ZMODEM"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    // The folder comes from the receive dialog's setting, or the home folder when none was stored.
    // It is fixed at the moment of asking.
    const QString folder = tarvoliSettings()->value(kReceiveFolderKey, QDir::homePath()).toString();
    column->addWidget(new QLabel(
        QStringLiteral("The device starts a ZMODEM transfer. Receive its files into %1?")
            .arg(QDir::toNativeSeparators(folder)),
        dialog));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, dialog);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, guarded(this, [this, dialog, folder] {
                dialog->accept();
                // The name is empty because only XMODEM takes one from the dialog.
                receiveFiles(ProtocolTransfer::Protocol::ZModem, folder, QString());
            }));
    dialog->open();
}
