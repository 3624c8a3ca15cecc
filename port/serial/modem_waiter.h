// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QSocketNotifier;

// Runs a blocking wait over and over in a thread of its own and reports its
// returns in the owner's thread. It exists for the wait for a modem-line
// change, which returns for nothing else: closing the descriptor does not end
// it, as the waiting call holds the file, so stopping interrupts it with a
// signal. The thread hands changes over through an event counter, not Qt's
// event queue, so that nothing it allocates crosses to the owner.
class ModemWaiter
{
public:
    // Returns 0 when something changed, or -1 with errno set. EINTR means wait
    // again (unless stopping); any other error ends the waiting.
    using Wait = std::function<int()>;

    ModemWaiter() = default;
    ~ModemWaiter();
    ModemWaiter(const ModemWaiter &) = delete;
    ModemWaiter &operator=(const ModemWaiter &) = delete;

    // To be called in the receiver's thread. Changes call `changed` there,
    // once for however many came in since the last call, and not once the
    // receiver is gone. A waiter still running is stopped first. False when
    // the system has no descriptor left to hand changes over with.
    bool start(Wait wait, QObject *receiver, std::function<void()> changed);
    // Returns once the thread has ended; nothing is reported after that.
    void stop();
    // False once stopped, or once the wait failed and the thread ended by itself.
    bool isWaiting() const;

private:
    void deliver();

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{true};
    int m_counter = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QPointer<QObject> m_receiver;
    std::function<void()> m_changed;
    bool m_delivering = false;
};
