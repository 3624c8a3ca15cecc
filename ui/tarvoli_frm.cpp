// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/tarvoli_frm.h"

#include "build_info.h"
#include "port/serial/comm_port.h"
#include "ui/accessible_factory.h"
#include "ui/control_accessible.h"
#include "ui/error_report.h"
#include "ui/caption_fit.h"
#include "ui/labeled_edit.h"
#include "ui/lamp.h"
#include "ui/layout.h"
#include "ui/level_bar.h"
#include "ui/pane/log_pane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>

namespace {

constexpr int kProtocolPanelHeight = 100;
constexpr int kSplitterHandle = 3;

constexpr int kWindowFontPixels = 11;
constexpr int kSmallestFontPixels = 7;

// The layout's pixel boxes were made for a narrow bitmap face. Of the faces
// that may stand in for it, the first one really installed is taken: asked
// for a name it lacks, fontconfig answers with some wider substitute.
QFont windowFont()
{
    const QStringList installed = QFontDatabase::families();
    QFont font;
    for (const char *family : {"MS Sans Serif", "DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial Narrow"}) {
        if (installed.contains(QLatin1String(family))) {
            font.setFamily(QLatin1String(family));
            break;
        }
    }
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kWindowFontPixels);
    return font;
}

void setCaption(QWidget *control, const QString &text)
{
    if (auto *box = qobject_cast<QGroupBox *>(control))
        box->setTitle(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        button->setText(text);
    else if (auto *edit = qobject_cast<LabeledEdit *>(control))
        edit->setLabelText(text);
    else if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(text);
}

// Hands the keyboard focus to a control before it handles a wheel step, as a
// click does, so that its change handler takes the step for the user's.
class WheelTakesFocus : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel) {
            auto *control = static_cast<QWidget *>(watched);
            if (control->isEnabled() && !control->hasFocus())
                control->setFocus(Qt::MouseFocusReason);
        }
        return false;
    }
};

// The window is a frame with its title to assistive technology; Qt presents a
// plain widget that is a window as a filler, which a screen reader passes by.
class WindowAccessible : public QAccessibleWidget
{
public:
    explicit WindowAccessible(TTARVOLI_FRM *window) : QAccessibleWidget(window, QAccessible::Window) {}
};

// Shows or hides a data panel. A hidden panel is also disabled: assistive
// technology reaches controls that the user cannot see, and a button of a
// panel that is not shown must not send. Qt announces both changes to
// assistive technology, so that a screen reader does not keep the old panel.
void showPanel(QWidget *panel, bool shown)
{
    if (panel->isVisibleTo(panel->parentWidget()) == shown && panel->isEnabled() == shown)
        return;
    panel->setEnabled(shown);
    panel->setVisible(shown);
}

// The interface selector's items in their order, each with the mode it picks.
struct InterfaceItem
{
    const char *caption;
    TTARVOLI_FRM::InterfaceMode mode;
};

constexpr InterfaceItem kInterfaceItems[] = {
    {"Line-Feed Interface", TTARVOLI_FRM::InterfaceMode::LineFeed},
    {"Binary-LED Interface", TTARVOLI_FRM::InterfaceMode::BinaryLed},
};

QPushButton *pushButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TTARVOLI_FRM::TTARVOLI_FRM(const DeviceMap &devices, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      RS232_COM(new CommPort(devices, this)), m_presence(new DevicePresence(*RS232_COM, this))
{
    installAccessibleFactory<TTARVOLI_FRM, WindowAccessible>();
    installControlAccessibility();
    setObjectName(QStringLiteral("TARVOLI_FRM"));
    setWindowTitle(caption());
    resize(kClientWidth, kClientHeight);
    setFont(windowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    createControls();
    restoreWindowSize();
    fitCaptions();
    applyTabOrder();
    connectWindow();
    connectPortControl();
    connectLineSettings();
    connectModemLines();
    connectLineFeed();
    connectBinaryLed();
    connectPort();
    addDataPaneActions();
    addCaptureActions();
    connectFileTransfer();
    restoreLineEnding();
    connectDeviceMenu();
    connectDevicePresence();
    restoreFlowControl();
    FormCreate();
    try {
        for (int port = 1; port <= DeviceMap::kPorts; ++port)
            showDevice(port);
        m_presence->watch();
    } catch (const std::exception &error) {
        reportError(this, error);
    }
}

// The port goes with the window, closed without a close notification.
TTARVOLI_FRM::~TTARVOLI_FRM()
{
    // QWidget's destructor hides the window, and a field that loses the focus
    // then (the Baud box applies a typed rate when it does) would run this
    // window's handlers after this class is gone.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
}

QString TTARVOLI_FRM::caption()
{
    return QStringLiteral("Tarvoli V1.0     >>> %1 <<<").arg(QLatin1String(build::kMakerUrl));
}

template <typename Control> Control *TTARVOLI_FRM::place(Control *control, const char *name)
{
    const ControlRow &row = controlRow(name);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(row.geometry);
    setCaption(control, QString::fromLatin1(row.caption));
    return control;
}

void TTARVOLI_FRM::createControls()
{
    RS232_SETTINGS_FRA = place(new QGroupBox(this), "RS232_SETTINGS_FRA");
    for (auto [label, name] :
         {std::pair{&Label1, "Label1"}, {&Label2, "Label2"}, {&Label3, "Label3"}, {&Label4, "Label4"}}) {
        *label = place(new QLabel(RS232_SETTINGS_FRA), name);
        (*label)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    COM1_RAD = place(new QRadioButton(RS232_SETTINGS_FRA), "COM1_RAD");
    COM2_RAD = place(new QRadioButton(RS232_SETTINGS_FRA), "COM2_RAD");
    COM3_RAD = place(new QRadioButton(RS232_SETTINGS_FRA), "COM3_RAD");
    COM4_RAD = place(new QRadioButton(RS232_SETTINGS_FRA), "COM4_RAD");
    BAUD_CMB = place(new QComboBox(RS232_SETTINGS_FRA), "BAUD_CMB");
    BAUD_CMB->addItems({"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                        "56000", "57600", "115200", "230400", "250000", "460800", "500000", "921600",
                        "1000000", "1500000", "2000000", "3000000", "4000000"});
    BAUD_CMB->setCurrentIndex(6);
    // Any rate can be typed in. What is typed is what is applied: no
    // completion from the list, and the list keeps its items.
    BAUD_CMB->setEditable(true);
    BAUD_CMB->setInsertPolicy(QComboBox::NoInsert);
    BAUD_CMB->setCompleter(nullptr);
    BAUD_CMB->lineEdit()->setObjectName(QStringLiteral("BAUD_CMB_EDIT"));
    DATABITS_CMB = place(new QComboBox(RS232_SETTINGS_FRA), "DATABITS_CMB");
    DATABITS_CMB->addItems({"4", "5", "6", "7", "8"});
    DATABITS_CMB->setCurrentIndex(4);
    STOPBITS_CMB = place(new QComboBox(RS232_SETTINGS_FRA), "STOPBITS_CMB");
    STOPBITS_CMB->addItems({"1", "1,5", "2"});
    STOPBITS_CMB->setCurrentIndex(0);
    PARITY_CMB = place(new QComboBox(RS232_SETTINGS_FRA), "PARITY_CMB");
    PARITY_CMB->addItems({"None", "Odd", "Even", "Mark", "Space"});
    PARITY_CMB->setCurrentIndex(0);
    // Screen readers on Linux name a drop-down by its current item and find
    // its label through the buddy; elsewhere they read the accessible name.
    for (auto [label, combo, name] : {std::tuple{Label1, BAUD_CMB, "Baud rate"},
                                      {Label2, DATABITS_CMB, "Data bits"},
                                      {Label3, STOPBITS_CMB, "Stop bits"},
                                      {Label4, PARITY_CMB, "Parity"}}) {
        label->setBuddy(combo);
        combo->setAccessibleName(QLatin1String(name));
    }
    BAUD_CMB->lineEdit()->setAccessibleName(BAUD_CMB->accessibleName());
    COMOPEN_CMD = place(pushButton(RS232_SETTINGS_FRA), "COMOPEN_CMD");

    RS232_LINES_FRA = place(new QGroupBox(this), "RS232_LINES_FRA");
    DCD_CBOX = place(new QCheckBox(RS232_LINES_FRA), "DCD_CBOX");
    DTR_CBOX = place(new QCheckBox(RS232_LINES_FRA), "DTR_CBOX");
    DSR_CBOX = place(new QCheckBox(RS232_LINES_FRA), "DSR_CBOX");
    RTS_CBOX = place(new QCheckBox(RS232_LINES_FRA), "RTS_CBOX");
    CTS_CBOX = place(new QCheckBox(RS232_LINES_FRA), "CTS_CBOX");
    RING_CBOX = place(new QCheckBox(RS232_LINES_FRA), "RING_CBOX");
    for (QCheckBox *input : {DCD_CBOX, DSR_CBOX, CTS_CBOX, RING_CBOX})
        input->setEnabled(false);

    LINEINPUT_INTERFACE_FRA = place(new QGroupBox(this), "LINEINPUT_INTERFACE_FRA");
    ASCII_SEND_LBE = place(new LabeledEdit(LINEINPUT_INTERFACE_FRA), "ASCII_SEND_LBE");
    DEC_SEND_LBE = place(new LabeledEdit(LINEINPUT_INTERFACE_FRA), "DEC_SEND_LBE");
    // The toolkit's default limit would cut a long paste without a word, and
    // cut the decimal list in the middle of a number.
    for (LabeledEdit *field : {ASCII_SEND_LBE, DEC_SEND_LBE})
        field->setMaxLength(std::numeric_limits<int>::max());
    LINEFEED_CBX = place(new QCheckBox(LINEINPUT_INTERFACE_FRA), "LINEFEED_CBX");
    LINE_FEED_CLEAR_CMD = place(pushButton(LINEINPUT_INTERFACE_FRA), "LINE_FEED_CLEAR_CMD");
    SEND_CMD = place(pushButton(LINEINPUT_INTERFACE_FRA), "SEND_CMD");

    BINARY_INTERFACE_FRA = place(new QGroupBox(this), "BINARY_INTERFACE_FRA");
    showPanel(BINARY_INTERFACE_FRA, false);
    QLabel **bitLabels[] = {&BIN_BIT0_LBL, &BIN_BIT1_LBL, &BIN_BIT2_LBL, &BIN_BIT3_LBL,
                            &BIN_BIT4_LBL, &BIN_BIT5_LBL, &BIN_BIT6_LBL, &BIN_BIT7_LBL};
    m_inputLamps = new LampRow(this);
    m_outputLamps = new LampRow(this);
    for (int bit = 7; bit >= 0; --bit) {
        const QByteArray n = QByteArray::number(bit);
        *bitLabels[bit] = place(new QLabel(BINARY_INTERFACE_FRA), QByteArray("BIN_BIT" + n + "_LBL").constData());
        Lamp *input =
            place(new Lamp(kInputLampColors, BINARY_INTERFACE_FRA), QByteArray("BIN_IN_BIT_SHP" + n).constData());
        input->setAccessibleName(QStringLiteral("Input bit %1").arg(bit));
        m_inputLamps->addLamp(input, bit);
        Lamp *output =
            place(new Lamp(kOutputLampColors, BINARY_INTERFACE_FRA), QByteArray("BIN_OUT_BIT_SHP" + n).constData());
        output->setClickable(true);
        output->setAccessibleName(QStringLiteral("Output bit %1").arg(bit));
        m_outputLamps->addLamp(output, bit);
    }
    BIN_INPUT_BAR = place(new LevelBar(BINARY_INTERFACE_FRA), "BIN_INPUT_BAR");
    // Each row starts out showing one value, 0, in all its parts.
    BIN_INPUT_BAR->setRange(0, 255);
    BIN_INPUT_BAR->setValue(0);
    BIN_INPUT_BAR->setAccessibleName(QStringLiteral("Binary input bar"));
    BIN_INPUT_LBE = place(new LabeledEdit(BINARY_INTERFACE_FRA), "BIN_INPUT_LBE");
    BIN_INPUT_LBE->setText(QStringLiteral("0"));
    // It shows the last byte received; typing there would change nothing.
    BIN_INPUT_LBE->setReadOnly(true);
    BIN_OUTPUT_LBE = place(new LabeledEdit(BINARY_INTERFACE_FRA), "BIN_OUTPUT_LBE");
    BIN_OUTPUT_LBE->setText(QStringLiteral("0"));
    BIN_SEND_CMD = place(pushButton(BINARY_INTERFACE_FRA), "BIN_SEND_CMD");
    // The Line-Feed panel's button is "Send" too; a screen reader that lists
    // the buttons tells the two apart by name.
    BIN_SEND_CMD->setAccessibleName(QStringLiteral("Send byte"));
    BIN_AUTOSEND_CBX = place(new QCheckBox(BINARY_INTERFACE_FRA), "BIN_AUTOSEND_CBX");
    BIN_OUTPUT_BAR = place(new QSlider(Qt::Horizontal, BINARY_INTERFACE_FRA), "BIN_OUTPUT_BAR");
    BIN_OUTPUT_BAR->setRange(0, 255);
    BIN_OUTPUT_BAR->setValue(0);
    // A wheel step is a user's move like a key press: it takes the focus, so
    // the field, the lamps and Auto-Send follow it.
    BIN_OUTPUT_BAR->installEventFilter(new WheelTakesFocus(BIN_OUTPUT_BAR));
    BIN_OUTPUT_BAR->setTickPosition(QSlider::TicksBelow);
    BIN_OUTPUT_BAR->setTickInterval(50);
    BIN_OUTPUT_BAR->setAccessibleName(QStringLiteral("Binary output value"));

    PROTOKOLL_FRA = place(new QGroupBox(this), "PROTOKOLL_FRA");
    Splitter1 = new QSplitter(Qt::Vertical, PROTOKOLL_FRA);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(kSplitterHandle);
    Splitter1->setChildrenCollapsible(false);
    auto *group = new QVBoxLayout(PROTOKOLL_FRA);
    group->setContentsMargins(2, 2, 2, 2);
    group->addWidget(Splitter1);
    auto pane = [this](const char *panelName, const char *paneName, LogPane *&view, const QString &title) {
        auto *panel = new QFrame(Splitter1);
        panel->setObjectName(QLatin1String(panelName));
        auto *fill = new QVBoxLayout(panel);
        fill->setContentsMargins(0, 0, 0, 0);
        view = new LogPane(panel);
        view->setObjectName(QLatin1String(paneName));
        view->setAccessibleName(title);
        fill->addWidget(view);
        return panel;
    };
    PROTOKOLL_PAN = pane("PROTOKOLL_PAN", "PROTOKOLL", PROTOKOLL, QStringLiteral("Protocol"));
    DATEN_PAN = pane("DATEN_PAN", "DATEN", DATEN, QStringLiteral("Data"));
    DATEN->setTabTypesTab(true);
    // Someone caught in the pane by Tab learns the way out.
    DATEN->setAccessibleDescription(
        QStringLiteral("Tab types a tab character; Ctrl+Tab moves to the next control, Ctrl+Shift+Tab back"));
    Splitter1->setStretchFactor(1, 1);
    const int paneSpace = PROTOKOLL_FRA->height() - 2 * 2 - QFontInfo(font()).pixelSize() - 4;
    Splitter1->setSizes(
        {kProtocolPanelHeight, std::max(paneSpace - kProtocolPanelHeight - kSplitterHandle, 1)});

    CLEAR_CMD = place(pushButton(this), "CLEAR_CMD");
    INPUT_INTERFACE_CMB = place(new QComboBox(this), "INPUT_INTERFACE_CMB");
    for (const InterfaceItem &item : kInterfaceItems)
        INPUT_INTERFACE_CMB->addItem(QLatin1String(item.caption));
    INPUT_INTERFACE_CMB->setCurrentIndex(0);
    nameDropDown(INPUT_INTERFACE_CMB, QStringLiteral("Interface"));

    STATUSBAR = place(new QStatusBar(this), "STATUSBAR");
    STATUSBAR->setSizeGripEnabled(false);
    m_statusPanel1 = new QLabel(STATUSBAR);
    m_statusPanel1->setObjectName(QStringLiteral("STATUSBAR_PANEL1"));
    m_statusPanel1->setFixedWidth(80);
    m_statusPanel2 = new QLabel(STATUSBAR);
    m_statusPanel2->setObjectName(QStringLiteral("STATUSBAR_PANEL2"));
    m_statusPanel2->setFixedWidth(50);
    m_statusPanel3 = new QLabel(STATUSBAR);
    m_statusPanel3->setObjectName(QStringLiteral("STATUSBAR_PANEL3"));
    m_statusMessage = new QLabel(STATUSBAR);
    m_statusMessage->setObjectName(QStringLiteral("STATUSBAR_MESSAGE"));
    STATUSBAR->addWidget(m_statusPanel1);
    STATUSBAR->addWidget(m_statusPanel2);
    STATUSBAR->addWidget(m_statusPanel3, 1);
    STATUSBAR->addWidget(m_statusMessage, 1);
    // The panel's name is the text it shows, so a screen reader reads the
    // port state itself and hears when it changes.
    m_statusPanel1->setAccessibleDescription(QStringLiteral("Port state"));
}

void TTARVOLI_FRM::fitCaptions()
{
    // The largest size, down from the design's, at which every caption fits
    // its box; the boxes themselves stay where the layout puts them.
    QFont font = this->font();
    const QList<QWidget *> controls = findChildren<QWidget *>();
    for (int pixels = kWindowFontPixels; pixels >= kSmallestFontPixels; --pixels) {
        font.setPixelSize(pixels);
        setFont(font);
        if (std::all_of(controls.begin(), controls.end(), [](const QWidget *c) { return captionOverflow(c) == 0; }))
            return;
    }
}

void TTARVOLI_FRM::applyTabOrder()
{
    // Containers in their order, each control of a container in its own:
    // the tab order the design gives, flattened into Qt's single chain.
    std::multimap<int, QWidget *> topLevel;
    std::map<QString, std::multimap<int, QWidget *>> inside;
    for (const ControlRow &row : controlRows()) {
        if (row.tab < 0)
            continue;
        auto *widget = findChild<QWidget *>(QLatin1String(row.name));
        if (std::strcmp(row.parent, "TARVOLI_FRM") == 0)
            topLevel.emplace(row.tab, widget);
        else
            inside[QLatin1String(row.parent)].emplace(row.tab, widget);
    }
    inside[QStringLiteral("PROTOKOLL_FRA")] = {{0, PROTOKOLL}, {1, DATEN}};
    QWidget *previous = nullptr;
    auto chain = [&previous](QWidget *next) {
        if (next->focusPolicy() == Qt::NoFocus && !qobject_cast<QRadioButton *>(next))
            return;
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (const auto &[tab, widget] : topLevel) {
        Q_UNUSED(tab);
        const auto children = inside.find(widget->objectName());
        if (children == inside.end()) {
            chain(widget);
            continue;
        }
        for (const auto &[childTab, child] : children->second) {
            Q_UNUSED(childTab);
            chain(child);
        }
    }
}

Lamp *TTARVOLI_FRM::inputLamp(int bit) const
{
    return m_inputLamps->lamp(bit);
}

Lamp *TTARVOLI_FRM::outputLamp(int bit) const
{
    return m_outputLamps->lamp(bit);
}

void TTARVOLI_FRM::connectWindow()
{
    connectGuarded(CLEAR_CMD, &QPushButton::clicked, this, &TTARVOLI_FRM::CLEAR_CMDClick);
    connectGuarded(INPUT_INTERFACE_CMB, &QComboBox::activated, this, &TTARVOLI_FRM::INPUT_INTERFACE_CMBChange);
    // A field's text that does not convert shows in the status bar.
    for (const LabeledEdit *field : {DEC_SEND_LBE, BIN_OUTPUT_LBE})
        connect(field, &LabeledEdit::problemChanged, this, [this, field] { fieldProblemChanged(field); });
}

void TTARVOLI_FRM::setStatusText(const QString &text)
{
    m_statusPanel1->setText(text);
}

QString TTARVOLI_FRM::statusText() const
{
    return m_statusPanel1->text();
}

QString TTARVOLI_FRM::statusMessage() const
{
    return m_statusMessage->text();
}

void TTARVOLI_FRM::fieldProblemChanged(const LabeledEdit *field)
{
    // When the newest is mended, one that still stands shows again.
    QString message = field->problem();
    for (const LabeledEdit *other : {DEC_SEND_LBE, BIN_OUTPUT_LBE}) {
        if (message.isEmpty())
            message = other->problem();
    }
    m_statusMessage->setText(message);
}

void TTARVOLI_FRM::CLEAR_CMDClick()
{
    DATEN->clear();
    PROTOKOLL->clear();
}

TTARVOLI_FRM::InterfaceMode TTARVOLI_FRM::interfaceMode() const
{
    const int index = INPUT_INTERFACE_CMB->currentIndex();
    if (index < 0 || index >= int(std::size(kInterfaceItems)))
        return InterfaceMode::Neither;
    return kInterfaceItems[index].mode;
}

void TTARVOLI_FRM::INPUT_INTERFACE_CMBChange()
{
    const InterfaceMode mode = interfaceMode();
    showPanel(LINEINPUT_INTERFACE_FRA, false);
    showPanel(BINARY_INTERFACE_FRA, false);
    if (mode == InterfaceMode::LineFeed)
        showPanel(LINEINPUT_INTERFACE_FRA, true);
    else if (mode == InterfaceMode::BinaryLed)
        showPanel(BINARY_INTERFACE_FRA, true);
}
