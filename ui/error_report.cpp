// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/error_report.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <cstdio>

namespace {

// Messages waiting for their box or on screen. Errors can keep coming while a
// box is open (received data while the data pane is full, say); a message
// already there is not stacked on top of itself.
QSet<QString> &messagesShown()
{
    static QSet<QString> shown;
    return shown;
}

bool &boxesStopped()
{
    static bool stopped = false;
    return stopped;
}

void showBox(QWidget *window, const QString &message)
{
    if (messagesShown().contains(message))
        return;
    messagesShown().insert(message);
    QPointer<QWidget> owner(window);
    const bool ownerShown = window && window->isVisible();
    QMetaObject::invokeMethod(
        qApp,
        [owner, ownerShown, message] {
            // The box comes a turn of the event loop after the error. A window
            // closed meanwhile (by the user or by a signal) must not be
            // followed by a box of its own: that box alone would keep the
            // program running with nothing behind it.
            if (boxesStopped() || (ownerShown && (!owner || !owner->isVisible()))) {
                messagesShown().remove(message);
                std::fprintf(stderr, "tarvoli: %s\n", message.toLocal8Bit().constData());
                return;
            }
            QMessageBox box(QMessageBox::Critical, applicationTitle(), message, QMessageBox::Ok, owner.data());
            box.exec();
            messagesShown().remove(message);
        },
        Qt::QueuedConnection);
}

ErrorSink &errorSink()
{
    static ErrorSink sink = showBox;
    return sink;
}

BeepSink &beepSink()
{
    static BeepSink sink = [] { QApplication::beep(); };
    return sink;
}

} // namespace

QString applicationTitle()
{
    return QStringLiteral("Tarvoli V1.0");
}

ErrorSink setErrorSink(ErrorSink sink)
{
    return std::exchange(errorSink(), sink ? std::move(sink) : ErrorSink(showBox));
}

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void reportError(QWidget *window, const QString &message)
{
    errorSink()(window, withFullStop(message));
}

void reportError(QWidget *window, const std::exception &error)
{
    reportError(window, QString::fromUtf8(error.what()));
}

void stopErrorBoxes()
{
    boxesStopped() = true;
}

BeepSink setBeepSink(BeepSink sink)
{
    return std::exchange(beepSink(), sink ? std::move(sink) : BeepSink([] { QApplication::beep(); }));
}

void beep()
{
    beepSink()();
}
