/*
 * Lets the main thread sleep until another thread gives it a reason to wake. Requests set a flag
 * under the mutex and signal one shared condition variable; wait() rechecks its reasons, consumes
 * the one it reports and returns it. Pool idleness is not stored but read from the worker pool
 * each time.
 */
#include "platform/dispatch/MainThread.h"

#include "platform/dispatch/WorkerPool.h"

namespace platform::detail {

MainThread& MainThread::shared() {
    static MainThread* main = new MainThread;  // reached from detached workers until exit
    return *main;
}

void MainThread::requestDrain() {
    std::lock_guard lock(mutex_);
    drainRequested_ = true;
    wake_.notify_all();
}

void MainThread::notePoolIdle() {
    // Spares the lock when nobody waits for idleness.
    if (idleWaiters_.load() == 0) return;
    // Nothing is changed under the lock, but taking it keeps the signal from falling between a
    // waiter's check and its sleep.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

void MainThread::requestStop() {
    std::lock_guard lock(mutex_);
    // Atomic so that stopRequested() can read it without the lock; set under the lock so a thread
    // about to sleep cannot miss it.
    stopRequested_.store(true, std::memory_order_release);
    wake_.notify_all();
}

bool MainThread::takeDrainRequest() {
    std::lock_guard lock(mutex_);
    return std::exchange(drainRequested_, false);
}

bool MainThread::takeStop() { return stopRequested_.exchange(false); }

void MainThread::waitPoolIdle() {
    std::unique_lock lock(mutex_);
    // Raised before busy() is first read, so a later notePoolIdle() sees that someone is waiting.
    idleWaiters_.fetch_add(1);
    wake_.wait(lock, [] { return WorkerPool::shared().busy() == 0; });
    idleWaiters_.fetch_sub(1);
}

MainThread::Wake MainThread::wait(std::optional<std::chrono::steady_clock::time_point> deadline,
                                  bool wakeOnPoolIdle, bool honourStop) {
    std::unique_lock lock(mutex_);
    if (wakeOnPoolIdle) idleWaiters_.fetch_add(1);
    auto poolIdle = [&] { return wakeOnPoolIdle && WorkerPool::shared().busy() == 0; };
    auto ready = [&] { return (honourStop && stopRequested()) || drainRequested_ || poolIdle(); };
    bool woke = true;
    if (deadline)
        woke = wake_.wait_until(lock, *deadline, ready);
    else
        wake_.wait(lock, ready);
    if (wakeOnPoolIdle) idleWaiters_.fetch_sub(1);
    // Stop outranks drain, and a drain request left pending makes the next wait() return at once.
    // Without honourStop a stop stays pending for a later call.
    if (honourStop && takeStop()) return Wake::Stop;
    if (drainRequested_) {
        drainRequested_ = false;
        return Wake::Drain;
    }
    return woke ? Wake::PoolIdle : Wake::TimedOut;
}

}  // namespace platform::detail
