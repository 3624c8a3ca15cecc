// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/modem_waiter.h"

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

const int kWakeSignal = SIGRTMIN + 3;

void installWakeHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the wait must return EINTR
        sigaction(kWakeSignal, &action, nullptr);
    });
}

} // namespace

ModemWaiter::~ModemWaiter()
{
    stop();
}

bool ModemWaiter::start(Wait wait, QObject *receiver, std::function<void()> changed)
{
    stop();
    m_counter = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_counter < 0)
        return false;
    m_receiver = receiver;
    m_changed = std::move(changed);
    m_notifier = std::make_unique<QSocketNotifier>(m_counter, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { deliver(); });

    installWakeHandler();
    m_stop = false;
    m_done = false;
    m_thread = std::thread([this, wait = std::move(wait), counter = m_counter] {
        const std::uint64_t one = 1;
        while (!m_stop) {
            if (wait() == 0)
                (void)!::write(counter, &one, sizeof one);
            else if (errno != EINTR)
                break; // not supported, or hung up: the owner's own look covers it
        }
        m_done = true;
    });
    return true;
}

void ModemWaiter::deliver()
{
    // Read even when nobody is left to tell, or the counter stays readable.
    std::uint64_t count = 0;
    if (::read(m_counter, &count, sizeof count) != sizeof count || count == 0)
        return;
    if (m_receiver && m_changed) {
        // What it calls may stop this waiter, from inside the notifier's signal.
        m_delivering = true;
        m_changed();
        m_delivering = false;
    }
}

void ModemWaiter::stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        // A signal that lands just before the wait begins is missed; send
        // until the thread has ended.
        while (!m_done) {
            pthread_kill(m_thread.native_handle(), kWakeSignal);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_thread.join();
    }
    if (m_notifier) {
        m_notifier->setEnabled(false);
        if (m_delivering)
            m_notifier.release()->deleteLater();
        m_notifier.reset();
    }
    if (m_counter >= 0)
        ::close(m_counter);
    m_counter = -1;
}

bool ModemWaiter::isWaiting() const
{
    return !m_done;
}
