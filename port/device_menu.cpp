// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The device each COM stands for: the menu that chooses it, the "Other…"
// dialog, and what a button tells of its device.
#include "port/device_memory.h"
#include "port/serial/comm_port.h"
#include "port/serial/device_catalog.h"
#include "port/serial/device_kinds.h"
#include "port/serial/device_presence.h"
#include "ui/error_report.h"
#include "ui/key_hook.h"
#include "ui/tarvoli_frm.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <stdexcept>

namespace {

// Two paths for one device: the same text, or links to one node.
bool sameDevice(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    if (!isFileDevice(a) || !isFileDevice(b))
        return false;
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

// A menu entry shows '&' as it is, not as the mark of a shortcut.
QString menuText(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString entryText(const DeviceEntry &entry)
{
    return menuText(QStringLiteral("%1 (%2)").arg(entry.name, entry.path));
}

// A virtual port shows the pseudo-terminal its link leads to as well: socat
// makes a new one each time it starts.
QString virtualPortText(const DeviceEntry &entry)
{
    if (entry.target.isEmpty())
        return entryText(entry);
    return menuText(QStringLiteral("%1 (%2 → %3)").arg(entry.name, entry.path, entry.target));
}

// Every kind's form, as a user types one.
QString forms()
{
    QStringList forms;
    for (const DeviceKind &kind : deviceKinds())
        forms << QString::fromUtf8(kind.form);
    return forms.join(QStringLiteral(", "));
}

// Asks for a device as the command line takes one, and says what is wrong
// with it before it is taken.
class OtherDeviceDialog : public QDialog
{
public:
    OtherDeviceDialog(QWidget *parent, int port, const QString &current) : QDialog(parent)
    {
        setObjectName(QStringLiteral("OTHER_DEVICE_DLG"));
        setWindowTitle(QStringLiteral("Device of COM %1").arg(port));
        auto *layout = new QVBoxLayout(this);
        auto *prompt = new QLabel(QStringLiteral("&Path or URL (%1):").arg(forms()), this);
        m_edit = new QLineEdit(current, this);
        m_edit->setObjectName(QStringLiteral("OTHER_DEVICE_EDIT"));
        m_edit->selectAll();
        prompt->setBuddy(m_edit);
        m_problem = new QLabel(this);
        m_problem->setObjectName(QStringLiteral("OTHER_DEVICE_PROBLEM"));
        m_problem->setWordWrap(true);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(prompt);
        layout->addWidget(m_edit);
        layout->addWidget(m_problem);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &OtherDeviceDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &OtherDeviceDialog::reject);
        connect(m_edit, &QLineEdit::textChanged, m_problem, &QLabel::clear);
    }

    QString device() const { return m_edit->text().trimmed(); }

    void accept() override
    {
        try {
            DeviceMap::checkDevice(device());
        } catch (const std::invalid_argument &e) {
            m_problem->setText(QString::fromUtf8(e.what()));
            // Screen readers hear the problem with the field it is about.
            m_edit->setAccessibleDescription(m_problem->text());
            m_edit->setFocus();
            return;
        }
        QDialog::accept();
    }

private:
    QLineEdit *m_edit;
    QLabel *m_problem;
};

// The whole menu, just opened from the keyboard, starts on port n's submenu.
void startOnPort(int port)
{
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (menu && port >= 1 && port <= menu->actions().size())
        menu->setActiveAction(menu->actions().at(port - 1));
}

} // namespace

void TTARVOLI_FRM::connectDeviceMenu()
{
    // Qt gives a disabled button no context-menu event of its own: a right
    // click there reaches the group, whose menu holds every COM.
    RS232_SETTINGS_FRA->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(RS232_SETTINGS_FRA, &QWidget::customContextMenuRequested, this,
            guarded(this, [this](const QPoint &at) {
                RS232_SETTINGS_FRAMenu(RS232_SETTINGS_FRA->mapToGlobal(at));
            }));
    // A right click on an enabled COM button opens its submenu alone; the
    // keyboard opens the whole menu on that COM's submenu.
    for (int port = 1; port <= DeviceMap::kPorts; ++port) {
        QRadioButton *radio = comRadio(port);
        auto open = guarded(this, [this, port](const QPoint &at, bool alone) {
            RS232_SETTINGS_FRAMenu(at, alone ? port : 0);
            if (!alone)
                startOnPort(port);
        });
        onContextMenu(radio, [radio, open](const QContextMenuEvent &event) {
            open(event.globalPos(), event.reason() == QContextMenuEvent::Mouse && radio->isEnabled());
        });
        onMenuKeys(radio, [radio, open] { open(radio->mapToGlobal(radio->rect().center()), false); });
    }
    // The other controls would keep the event to themselves, or ignore the
    // keys.
    for (QWidget *control :
         std::initializer_list<QWidget *>{BAUD_CMB, DATABITS_CMB, STOPBITS_CMB, PARITY_CMB, COMOPEN_CMD}) {
        auto open = guarded(this, [this](const QPoint &at) { RS232_SETTINGS_FRAMenu(at); });
        onContextMenu(control, [open](const QContextMenuEvent &event) { open(event.globalPos()); });
        onMenuKeys(control, [control, open] { open(control->mapToGlobal(control->rect().center())); });
    }
}

void TTARVOLI_FRM::RS232_SETTINGS_FRAMenu(const QPoint &globalAt, int port)
{
    // The Menu key may reach us both as a key and as a context-menu event.
    if (QApplication::activePopupWidget())
        return;
    auto *menu = new QMenu(RS232_SETTINGS_FRA);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (port != 0) {
        menu->setObjectName(QStringLiteral("DEVICE_MENU_COM%1").arg(port));
        menu->setTitle(QStringLiteral("Device of COM %1").arg(port));
        fillDeviceChoices(menu, port);
    } else {
        menu->setObjectName(QStringLiteral("DEVICE_MENU"));
        menu->setTitle(QStringLiteral("Devices"));
        for (int n = 1; n <= DeviceMap::kPorts; ++n) {
            QMenu *sub = menu->addMenu(QStringLiteral("COM &%1").arg(n));
            sub->setObjectName(QStringLiteral("DEVICE_MENU_COM%1").arg(n));
            fillDeviceChoices(sub, n);
        }
    }
    menu->popup(globalAt);
}

void TTARVOLI_FRM::fillDeviceChoices(QMenu *menu, int port)
{
    const DeviceCatalog catalog;
    const QString current = RS232_COM->devices().path(port);
    auto *group = new QActionGroup(menu);
    bool currentListed = false;
    auto add = [&](const QString &text, const QString &device) {
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setData(device);
        group->addAction(action);
        if (!currentListed && sameDevice(device, current)) {
            action->setChecked(true);
            currentListed = true;
        }
        connect(action, &QAction::triggered, this,
                guarded(this, [this, port, device](auto &&...) { chooseDevice(port, device); }));
        return action;
    };

    const QList<DeviceEntry> present = catalog.present();
    const QList<DeviceEntry> virtualPorts = catalog.virtualPorts(deviceFolders());
    // A device that is not there, or one the list does not hold, is shown
    // first, so that the menu always tells what the COM stands for now.
    auto isCurrent = [&](const DeviceEntry &entry) { return sameDevice(entry.path, current); };
    const bool currentPresent = std::any_of(present.begin(), present.end(), isCurrent) ||
                                std::any_of(virtualPorts.begin(), virtualPorts.end(), isCurrent);
    if (isFileDevice(current) && !currentPresent)
        add(entryText(catalog.describe(current)), current);
    for (const DeviceEntry &entry : present)
        add(entryText(entry), sameDevice(entry.path, current) ? current : catalog.stablePath(entry.path));
    for (const DeviceEntry &entry : virtualPorts)
        add(virtualPortText(entry), isCurrent(entry) ? current : entry.path);
    menu->addSeparator();
    for (const DeviceKind &kind : deviceKinds()) {
        if (kind.menuChoice) {
            const QString device = QString::fromUtf8(kind.form);
            add(menuText(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kind.menuChoice), device)), device);
        }
    }
    QStringList network = devicememory::recentNetworkPorts();
    if (isNetworkPath(current) && !network.contains(current))
        network.prepend(current);
    for (const QString &url : network)
        add(entryText(catalog.describe(url)), url);
    menu->addSeparator();
    QAction *other = menu->addAction(QStringLiteral("&Other…"));
    other->setObjectName(QStringLiteral("OTHER_DEVICE_ACT"));
    connect(other, &QAction::triggered, this,
            guarded(this, [this, port](auto &&...) { chooseOtherDevice(port); }));
    addReopenChoice(menu, port);
    menu->addSeparator();
    fillFlowControlChoices(menu, port);
}

QStringList TTARVOLI_FRM::deviceFolders() const
{
    QStringList folders;
    for (int n = 1; n <= DeviceMap::kPorts; ++n) {
        const QString device = RS232_COM->devices().path(n);
        if (isFileDevice(device) && !folders.contains(QFileInfo(device).absolutePath()))
            folders << QFileInfo(device).absolutePath();
    }
    return folders;
}

void TTARVOLI_FRM::chooseOtherDevice(int port)
{
    auto *dialog = new OtherDeviceDialog(this, port, RS232_COM->devices().path(port));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            guarded(this, [this, dialog, port] { chooseDevice(port, dialog->device()); }));
    dialog->open();
}

void TTARVOLI_FRM::chooseDevice(int port, const QString &device)
{
    DeviceMap::checkDevice(device);
    devicememory::remember(port, device);
    if (port == m_vanishedPort)
        m_vanishedPort = 0;
    const bool reopen = RS232_COM->IsOpen() && RS232_COM->PortNum() == port;
    // The open port's own device again: nothing to switch.
    if (reopen && device == RS232_COM->devicePath())
        return;
    // As a switch of the radio buttons does: closed, then opened on the new
    // device.
    if (reopen)
        RS232_COM->ClosePort();
    RS232_COM->setDevice(port, device);
    m_presence->deviceChosen(port);
    showDevice(port);
    if (reopen) {
        try {
            RS232_COM->OpenPort();
        } catch (...) {
            COMOPEN_CMD->setText(QStringLiteral("Open COM"));
            m_presence->check(port);
            throw;
        }
        return;
    }
    m_presence->check(port);
    if (!m_presence->usable(port)) {
        // The user asked for this device: say why it cannot be had.
        try {
            RS232_COM->probe(port);
        } catch (const std::exception &error) {
            reportError(this, error);
        }
    }
}
