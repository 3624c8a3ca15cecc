// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "port/serial/modem_waiter.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

// No pseudo-terminal or loop-back plug can wait for a modem-line change, so the
// waiter is driven here by a pipe: each byte written is one change, and a read
// of the empty pipe blocks as the driver's wait does, until a signal ends it.
class tst_ModemWaiter : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void changesReachOwnerThread();
    void changesTogetherAreOneCall();
    void stopFromInsideChange();
    void stopEndsBlockedWait();
    void stopRightAfterStart();
    void failedWaitEndsThread();
    void interruptedWaitWaitsAgain();
    void receiverGoneDropsChange();

private:
    ModemWaiter::Wait readPipe() const
    {
        return [fd = m_pipe[0]] {
            char byte;
            const ssize_t n = ::read(fd, &byte, 1);
            if (n == 1)
                return 0;
            if (n == 0)
                errno = EPIPE;
            return -1;
        };
    }
    // The same, counting the waits begun.
    ModemWaiter::Wait countedReadPipe(std::atomic<int> &waits) const
    {
        return [&waits, read = readPipe()] {
            ++waits;
            return read();
        };
    }
    void change(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QCOMPARE(::write(m_pipe[1], "x", 1), ssize_t(1));
    }

    // The thread has handed its changes over once it waits again. Waiting
    // for that must not handle events, which would deliver them.
    static void waitWithoutEvents(const std::atomic<int> &waits, int atLeast)
    {
        for (int i = 0; i < 5000 && waits < atLeast; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(waits >= atLeast);
    }

    int m_pipe[2] = {-1, -1};
};

void tst_ModemWaiter::init()
{
    QCOMPARE(::pipe(m_pipe), 0);
}

void tst_ModemWaiter::cleanup()
{
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void tst_ModemWaiter::changesReachOwnerThread()
{
    QObject receiver;
    int changes = 0;
    bool inOwnerThread = true;
    ModemWaiter waiter;
    waiter.start(readPipe(), &receiver, [&] {
        ++changes;
        inOwnerThread = inOwnerThread && QThread::currentThread() == receiver.thread();
    });
    for (int i = 1; i <= 3; ++i) {
        change();
        QTRY_COMPARE(changes, i);
    }
    QVERIFY(inOwnerThread);
    QVERIFY(waiter.isWaiting());

    waiter.stop();
    QVERIFY(!waiter.isWaiting());
    // Stopped means stopped: a later change reaches nobody.
    change();
    QTest::qWait(20);
    QCOMPARE(changes, 3);
}

void tst_ModemWaiter::changesTogetherAreOneCall()
{
    QObject receiver;
    int changes = 0;
    std::atomic<int> waits{0};
    ModemWaiter waiter;
    waiter.start(countedReadPipe(waits), &receiver, [&] { ++changes; });
    // Three changes while the owner is busy: it looks once, and sees them all.
    change(3);
    waitWithoutEvents(waits, 4);
    QCoreApplication::processEvents();
    QCOMPARE(changes, 1);
    change();
    QTRY_COMPARE(changes, 2);
}

void tst_ModemWaiter::stopFromInsideChange()
{
    QObject receiver;
    int changes = 0;
    ModemWaiter waiter;
    waiter.start(readPipe(), &receiver, [&] {
        ++changes;
        waiter.stop();
    });
    change();
    QTRY_VERIFY(!waiter.isWaiting());
    change();
    QTest::qWait(20);
    QCOMPARE(changes, 1);
    // And it starts again afterwards.
    waiter.start(readPipe(), &receiver, [&] { ++changes; });
    QTRY_COMPARE(changes, 2);
}

void tst_ModemWaiter::stopEndsBlockedWait()
{
    QObject receiver;
    std::atomic<int> waits{0};
    ModemWaiter waiter;
    waiter.start(countedReadPipe(waits), &receiver, [] {});
    QTRY_VERIFY(waits > 0);
    // The thread is inside read() on an empty pipe now; only the signal ends it.
    waiter.stop();
    QVERIFY(!waiter.isWaiting());
}

void tst_ModemWaiter::stopRightAfterStart()
{
    // The signal can land before the wait begins; stopping must still end it.
    QObject receiver;
    ModemWaiter waiter;
    for (int i = 0; i < 200; ++i) {
        waiter.start(readPipe(), &receiver, [] {});
        waiter.stop();
        QVERIFY(!waiter.isWaiting());
    }
    // A start while running stops the old thread first.
    waiter.start(readPipe(), &receiver, [] {});
    waiter.start(readPipe(), &receiver, [] {});
    QVERIFY(waiter.isWaiting());
}

void tst_ModemWaiter::failedWaitEndsThread()
{
    QObject receiver;
    int changes = 0;
    ModemWaiter waiter;
    waiter.start(
        [] {
            errno = ENOTTY;
            return -1;
        },
        &receiver, [&] { ++changes; });
    QTRY_VERIFY(!waiter.isWaiting());
    waiter.stop();
    QCoreApplication::processEvents();
    QCOMPARE(changes, 0);
}

void tst_ModemWaiter::interruptedWaitWaitsAgain()
{
    QObject receiver;
    int changes = 0;
    std::atomic<int> calls{0};
    ModemWaiter waiter;
    waiter.start(
        [&] {
            const int call = ++calls;
            errno = call <= 3 ? EINTR : EIO;
            return call == 4 ? 0 : -1;
        },
        &receiver, [&] { ++changes; });
    QTRY_VERIFY(!waiter.isWaiting());
    QTRY_COMPARE(changes, 1);
    QCOMPARE(calls.load(), 5);
}

void tst_ModemWaiter::receiverGoneDropsChange()
{
    auto receiver = std::make_unique<QObject>();
    int changes = 0;
    std::atomic<int> waits{0};
    ModemWaiter waiter;
    waiter.start(countedReadPipe(waits), receiver.get(), [&] { ++changes; });
    change();
    waitWithoutEvents(waits, 2);
    receiver.reset();
    QCoreApplication::processEvents();
    QCOMPARE(changes, 0);
    // The change was taken all the same: the waiter goes on, and a receiver
    // gone is no reason to stop.
    QVERIFY(waiter.isWaiting());
    waiter.stop();
}

QTEST_GUILESS_MAIN(tst_ModemWaiter)
#include "tst_modem_waiter.moc"
