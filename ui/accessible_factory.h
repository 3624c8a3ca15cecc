// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QAccessible>
#include <QString>

// Makes `Accessible` the interface that assistive technology gets for every
// `Widget`, from the first call on. Qt asks each installed factory by class
// name, so one factory per class is enough, however many widgets there are.
template <typename Widget, typename Accessible> void installAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString &className, QObject *object) -> QAccessibleInterface * {
            if (className == QLatin1String(Widget::staticMetaObject.className()) && object &&
                object->isWidgetType())
                return new Accessible(static_cast<Widget *>(object));
            return nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
}
