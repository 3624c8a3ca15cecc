// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QAccessible>

// The text interfaces of a control whose text has one font and colour and is
// changed only through replaceText: what such controls answer alike.
class EditableTextAccessible : public QAccessibleTextInterface, public QAccessibleEditableTextInterface
{
public:
    // The text interfaces for interface_cast; nullptr for any other type.
    void *castToText(QAccessible::InterfaceType type)
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return nullptr;
    }

    // One font and colour throughout.
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, QString());
    }

    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
};
