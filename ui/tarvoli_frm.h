// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "port/serial/device_presence.h"
#include "port/serial/protocol_transfer.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>

class CommPort;
class FileSend;
struct FileSendOptions;
class QDialog;
class QProgressBar;
class QTimer;
enum class FlowControl;
class DeviceMap;
class Lamp;
class LampRow;
class LabeledEdit;
class LevelBar;
class LogPane;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QSplitter;
class QStatusBar;

// The one window of the program: it owns every control and the port component.
// Its state is the controls' own state plus the port component's settings.
class TTARVOLI_FRM : public QWidget
{
    Q_OBJECT
public:
    explicit TTARVOLI_FRM(const DeviceMap &devices, QWidget *parent = nullptr);
    ~TTARVOLI_FRM() override;

    static QString caption();
    QString statusText() const;

    // The "RS232-Settings" group.
    QGroupBox *RS232_SETTINGS_FRA;
    QLabel *Label1, *Label2, *Label3, *Label4;
    QRadioButton *COM1_RAD, *COM2_RAD, *COM3_RAD, *COM4_RAD;
    QComboBox *BAUD_CMB, *DATABITS_CMB, *STOPBITS_CMB, *PARITY_CMB;
    QPushButton *COMOPEN_CMD;

    // The "RS232 Digital I/O Lines" group.
    QGroupBox *RS232_LINES_FRA;
    QCheckBox *DCD_CBOX, *DTR_CBOX, *DSR_CBOX, *RTS_CBOX, *CTS_CBOX, *RING_CBOX;

    // The Line-Feed panel.
    QGroupBox *LINEINPUT_INTERFACE_FRA;
    LabeledEdit *ASCII_SEND_LBE, *DEC_SEND_LBE;
    QCheckBox *LINEFEED_CBX;
    QPushButton *LINE_FEED_CLEAR_CMD, *SEND_CMD;

    // The Binary panel.
    QGroupBox *BINARY_INTERFACE_FRA;
    QLabel *BIN_BIT7_LBL, *BIN_BIT6_LBL, *BIN_BIT5_LBL, *BIN_BIT4_LBL;
    QLabel *BIN_BIT3_LBL, *BIN_BIT2_LBL, *BIN_BIT1_LBL, *BIN_BIT0_LBL;
    LevelBar *BIN_INPUT_BAR;
    // The lamps BIN_IN_BIT_SHP0 … BIN_IN_BIT_SHP7 and BIN_OUT_BIT_SHP0 …
    // BIN_OUT_BIT_SHP7 are two rows, each lamp reached by its bit:
    // inputLamp(k) and outputLamp(k).
    LabeledEdit *BIN_INPUT_LBE, *BIN_OUTPUT_LBE;
    QPushButton *BIN_SEND_CMD;
    QCheckBox *BIN_AUTOSEND_CBX;
    QSlider *BIN_OUTPUT_BAR;

    // The "Protokoll" group with the two panes.
    QGroupBox *PROTOKOLL_FRA;
    QSplitter *Splitter1;
    QFrame *PROTOKOLL_PAN, *DATEN_PAN;
    LogPane *PROTOKOLL, *DATEN;

    // The window's own row.
    QPushButton *CLEAR_CMD;
    QComboBox *INPUT_INTERFACE_CMB;
    QStatusBar *STATUSBAR;

    CommPort *RS232_COM;

    // Under the panes while a file goes either way: its progress and Cancel.
    QWidget *TRANSFER_PAN;
    QProgressBar *TRANSFER_BAR;
    QLabel *TRANSFER_LBL;
    QPushButton *TRANSFER_CANCEL_CMD;

    // Lamp k of each row, by bit number.
    Lamp *inputLamp(int bit) const;
    Lamp *outputLamp(int bit) const;

    // Where received bytes go, after the selector's selected item; with none
    // selected they go nowhere and wait in the port's input queue.
    enum class InterfaceMode { Neither, LineFeed, BinaryLed };
    InterfaceMode interfaceMode() const;

    // Window and panes.
    void FormCreate();
    // At (20, 20), where the window fits the screen there.
    void placeAtStart();
    void CLEAR_CMDClick();
    void INPUT_INTERFACE_CMBChange();
    void setStatusText(const QString &text);
    // What the status bar's message area shows: a field's text that does not
    // convert, the newest first.
    QString statusMessage() const;
    void fieldProblemChanged(const LabeledEdit *field);
    // The data pane's context menu, besides Copy and Select All.
    void DATEN_SaveAsClick();
    // "Show what is sent": the bytes written to the device join the data
    // pane in a colour of their own; remembered between runs.
    void DATEN_ShowSentClick(bool on);
    void DATEN_CharsetClick(bool utf8);
    void DATEN_ColoursClick(bool on);
    // Writes bytes to the device, as WriteText does, and shows them in the
    // data pane where "Show what is sent" is on. Every send of the user's
    // goes through here, or, for a raw file send that the port's output
    // queue takes piece by piece, through echoSent; a file transfer's own
    // protocol does not.
    bool sendToDevice(const QByteArray &bytes);
    void echoSent(const QByteArray &bytes);
    void DATEN_CopyDecimalClick();
    // Writes the text, with each line's time when asked, or in the hex view
    // the received bytes.
    void saveDataPane(const QString &path, bool withTimes = false);
    // The views of the data pane, remembered between runs.
    void DATEN_ViewHexClick(bool on);
    void DATEN_ShowTimesClick(bool on);

    // Port control.
    void COMOPEN_CMDClick();
    void COM1_RADClick();
    void COM2_RADClick();
    void COM3_RADClick();
    void COM4_RADClick();
    void RS232_COM_COMOPEN();
    void RS232_COM_COMCLOSE();
    void RS232_COM_ERROR(int errors);
    void RS232_COMPErr();

    // Line settings.
    void BAUD_CMBChange();
    // A rate typed into the baud box, on Return or when the focus leaves.
    void BAUD_CMBTyped();
    void DATABITS_CMBChange();
    void STOPBITS_CMBChange();
    void PARITY_CMBChange();

    // Start-up probe.
    void probePorts();

    // Which device each COM stands for: the menu of the "RS232-Settings"
    // group, with one submenu per COM, or that COM's submenu alone when
    // `port` is given.
    void RS232_SETTINGS_FRAMenu(const QPoint &globalAt, int port = 0);
    // Port n stands for `device` from now on and at the next start. An open
    // port is closed and opened again on it; a closed one is probed and
    // enabled if the device can be had, disabled otherwise.
    void chooseDevice(int port, const QString &device);
    // Asks for a path or URL for port n, checked as the command line checks it.
    void chooseOtherDevice(int port);
    // Port n's device came, went or changed whether it can be had, or was
    // looked at again: its button is enabled where it can be had, and
    // selected where no port is; the protocol tells what changed.
    void devicePresenceChanged(int port, DevicePresence::Change change);

    // Flow control of port n, chosen in the "RS232-Settings" menu and
    // remembered with its device.
    void chooseFlowControl(int port, FlowControl flow);
    // The third status panel: the open port, its device and its settings.
    QString portSettingsText() const;

    // Modem lines.
    void RS232_COMCts();
    void RS232_COMDsr();
    void RS232_COM_COMRing();
    void RS232_COM_COMRlsd();
    void DTR_CBOXClick();
    void RTS_CBOXClick();
    // "Send break" in the menu of "RS232 Digital I/O Lines", and Ctrl+B.
    void LINES_SEND_BREAKClick();
    void RS232_LINES_FRAMenu(const QPoint &globalAt);
    void RS232_COM_BREAKSENT();
    void RS232_COM_BREAKREFUSED(const QString &reason);

    // Line-Feed interface and the receive dispatch.
    void ASCII_SEND_LBEChange();
    void DEC_SEND_LBEChange();
    void SEND_CMDClick();
    void ASCII_SEND_LBEReturn();
    void LINE_FEED_CLEAR_CMDClick();
    void RS232_COM_EMPFANGEN(int count);
    // The menu of "Add linefeed": what a send appends.
    void LINEFEED_CBXMenu(const QPoint &at);
    void chooseLineEnding(const QByteArray &ending);
    QByteArray lineEnding() const;
    // Up (-1) and Down (+1) in the ASCII field: earlier sends of the session.
    void recallSend(int step);

    // Files both ways: "Send file…" and "Receive file…" in the Send button's
    // menu, raw or by XMODEM, YMODEM, ZMODEM through lrzsz.
    void SEND_CMDMenu(const QPoint &at);
    void SEND_FILEClick();
    void RECEIVE_FILEClick();
    void sendFile(const QString &path, const FileSendOptions &options);
    void transferFiles(ProtocolTransfer::Protocol protocol, const QStringList &files);
    // XMODEM carries no name: `name` names its file in `folder`.
    void receiveFiles(ProtocolTransfer::Protocol protocol, const QString &folder, const QString &name);
    void cancelTransfer();
    bool transferRunning() const;
    // A ZMODEM start arrived while no transfer ran.
    void offerZmodemReceive();

    // A capture from the window: the data pane's "Capture to file…" and
    // "Stop capture", and a status panel of its own.
    void DATEN_CaptureClick();
    void DATEN_StopCaptureClick();
    void askToStartCapture(const QString &path, bool append);
    void startCapture(const QString &path, bool append);
    QString captureText() const;

    // Binary-LED interface.
    void BIN_OUT_BIT_SHP0MouseUp();
    void BIN_OUT_BIT_SHP1MouseUp();
    void BIN_OUT_BIT_SHP2MouseUp();
    void BIN_OUT_BIT_SHP3MouseUp();
    void BIN_OUT_BIT_SHP4MouseUp();
    void BIN_OUT_BIT_SHP5MouseUp();
    void BIN_OUT_BIT_SHP6MouseUp();
    void BIN_OUT_BIT_SHP7MouseUp();
    void BIN_OUTPUT_LBEChange();
    void BIN_OUTPUT_BARChange();
    void BIN_SEND_CMDClick();
    void BIN_SET_OUTPUT_LEDS(int value);
    void BIN_READ_OUTPUT_LEDS();
    void BIN_SEND_OUTPUT(bool autoSend);
    void BIN_SHOW_INPUT();
    void BIN_RECEIVE(int count);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    // The size the window had when it was last closed, or the designed one.
    void restoreWindowSize();
    // The window's own controls after its size: the right-hand groups at the
    // right edge, the bottom row at the bottom, the panes' group taking the rest.
    void placeControls();
    void fitCaptions();
    // Each subsystem connects its controls to its handlers, beside them: which
    // signal runs a handler is part of what the handler does.
    void connectWindow();
    void connectPortControl();
    void connectLineSettings();
    void connectModemLines();
    void connectLineFeed();
    void connectBinaryLed();
    void connectPort();
    void connectLinesMenu();
    void applyBaudrate(const QByteArray &text);
    // Panel 3 follows what the open port runs with.
    void showPortSettings();
    // With RTS/CTS the driver drives RTS: its box shows that and takes no
    // clicks.
    void showRtsOwner();
    void fillFlowControlChoices(QMenu *menu, int port);
    void restoreFlowControl();
    void addDataPaneActions();
    void addCharsetActions();
    void addCaptureActions();
    void showCapture();
    void connectFileTransfer();
    QDialog *newTransferDialog(const char *name, const QString &title);
    void startTransfer(ProtocolTransfer *transfer);
    void transferEnded(ProtocolTransfer *transfer, ProtocolTransfer::Result result);
    void beginTransferBar(qint64 total);
    void endTransferBar();
    void showTransferProgress();
    void applyTabOrder();
    template <typename Control>
    Control *place(Control *control, const char *name);
    void comRadioClick(int port);
    // Why a port could not be had or went away, as a protocol line.
    void appendReason(const QString &reason);
    void showLinesAtOpen();
    void toggleOutputLamp(int bit);
    void restoreLineEnding();
    QRadioButton *comRadio(int port) const;
    void connectDeviceMenu();
    void fillDeviceChoices(QMenu *menu, int port);
    // The folders of the devices the COMs stand for, where links to virtual
    // ports are looked for.
    QStringList deviceFolders() const;
    // Port n's choice "Reopen when the device comes back", at the foot of its
    // device menu.
    void addReopenChoice(QMenu *menu, int port);
    // Whether port n is opened again when its device comes back after it
    // vanished from under the open port: remembered, on by default for a USB
    // adapter.
    bool reopensWhenBack(int port) const;
    // The device of the port that vanished while open is there again: opened
    // as a click on "Open COM" would, once per appearance.
    void reopenIfBack(int port, DevicePresence::Change change);
    void connectDevicePresence();
    // The tooltip and accessible description of port n's button.
    void showDevice(int port);

    bool m_showSent = false;
    // What "Add linefeed" appends; remembered between runs.
    QByteArray m_lineEnding = "\r\n";
    // The texts sent this session, oldest first, and which one the ASCII field
    // shows while the user steps through them: size() stands for a new line.
    QList<QByteArray> m_sent;
    qsizetype m_recalled = 0;

    // Whether each COM's device is there and can be had.
    DevicePresence *m_presence;
    // The port whose device vanished while it was open, until the user opens
    // or closes a port or chooses another: 0 for none.
    int m_vanishedPort = 0;

    QLabel *m_statusPanel1;
    QLabel *m_statusPanel2;
    QLabel *m_capturePanel = nullptr;

    // At most one of the two runs at a time.
    FileSend *m_fileSend = nullptr;
    ProtocolTransfer *m_transfer = nullptr;
    qint64 m_transferTotal = 0;
    QTimer *m_transferTick = nullptr;
    QByteArray m_zmodemTail;
    QPointer<QDialog> m_zmodemOffer;
    QLabel *m_statusPanel3;
    QLabel *m_statusMessage;
    // The user has typed into the baud box since a rate was last applied.
    bool m_baudTyped = false;
    // The lamps of each row, by bit number.
    LampRow *m_inputLamps;
    LampRow *m_outputLamps;
};
