// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

class QWidget;

// The application title, which is also the caption of every error box.
QString applicationTitle();

// The default error report: a modal box with an error icon, captioned with the
// application title. The box is shown from the event loop once the failed
// handler has returned, so that port notifications go on meanwhile. Tests
// swap the sink for a recorder.
using ErrorSink = std::function<void(QWidget *window, const QString &message)>;
ErrorSink setErrorSink(ErrorSink sink);
void reportError(QWidget *window, const QString &message);
void reportError(QWidget *window, const std::exception &error);

// From now on the default report writes to stderr instead of opening boxes:
// for the program's end, when no window is left to own one.
void stopErrorBoxes();

// A full stop is added when the message's last character sorts after ".".
QString withFullStop(const QString &message);

// The system's default beep, replaceable in the same way.
using BeepSink = std::function<void()>;
BeepSink setBeepSink(BeepSink sink);
void beep();

// Runs a handler and turns whatever it throws into the default error report.
template <typename Handler>
auto guarded(QWidget *window, Handler handler)
{
    return [window, handler](auto &&...args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (const std::exception &e) {
            reportError(window, e);
        } catch (...) {
            reportError(window, QStringLiteral("Unknown error"));
        }
    };
}

// Runs the window's `handler`, through guarded(), each time `control` emits
// `signal`. What the signal carries is dropped: handlers read the controls.
template <typename Window, typename Control, typename Signal>
void connectGuarded(Control *control, Signal signal, Window *window, void (Window::*handler)())
{
    QObject::connect(control, signal, window,
                     guarded(window, [window, handler](auto &&...) { (window->*handler)(); }));
}
