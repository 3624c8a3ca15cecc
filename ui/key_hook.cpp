// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/key_hook.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

// Runs the action in place of the control's own handling of one key combination. The control is
// the hook's QObject parent, so the hook lives exactly as long as the control.
class KeyHook : public QObject
{
public:
    KeyHook(QWidget *control, QKeyCombination key, std::function<void()> action)
        : QObject(control), m_key(key), m_action(std::move(action))
    {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // ShortcutOverride comes before KeyPress and is where a window shortcut could claim the
        // key. KeyPress is where the action runs.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        // With the keypad modifier stripped, keypad Up (Key_Up plus KeypadModifier) matches a
        // plain Up combination.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() != m_key.key() || modifiers != m_key.keyboardModifiers())
            return QObject::eventFilter(watched, event);
        // Claiming the override keeps a window shortcut from taking the key.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // Returning true after the action keeps the control from also handling the key.
        m_action();
        return true;
    }

private:
    QKeyCombination m_key;
    std::function<void()> m_action;
};

// Takes a control's context-menu events before the control does: Qt hands a
// disabled control's events to its filters but not to the control itself.
class ContextMenuHook : public QObject
{
public:
    ContextMenuHook(QWidget *control, std::function<void(const QContextMenuEvent &)> action)
        : QObject(control), m_action(std::move(action))
    {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Any other event reaches the control untouched.
        if (event->type() != QEvent::ContextMenu)
            return QObject::eventFilter(watched, event);
        m_action(*static_cast<QContextMenuEvent *>(event));
        event->accept();
        return true;
    }

private:
    std::function<void(const QContextMenuEvent &)> m_action;
};

} // namespace

void onKey(QWidget *control, QKeyCombination key, std::function<void()> action)
{
    // No leak: the hook belongs to the control. Qt asks the filter installed last first, so a
    // later hook for the same key swallows the press.
    new KeyHook(control, key, std::move(action));
}

void onMenuKeys(QWidget *control, std::function<void()> action)
{
    // The action is copied here, not moved, because the next line still needs it.
    onKey(control, QKeyCombination(Qt::Key_Menu), action);
    onKey(control, QKeyCombination(Qt::ShiftModifier, Qt::Key_F10), std::move(action));
}

void onContextMenu(QWidget *control, std::function<void(const QContextMenuEvent &event)> action)
{
    new ContextMenuHook(control, std::move(action));
}
