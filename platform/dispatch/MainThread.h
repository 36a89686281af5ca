#pragma once
// The main thread's side of the main queue: the run loop waits here for the main queue to need
// draining, for a stop, for a deadline, or (virtual time) for the worker pool to fall idle.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace platform::detail {

class MainThread {
public:
    static MainThread& shared();

    enum class Wake { Drain, Stop, TimedOut, PoolIdle };

    // The main queue has work (called by the main queue itself).
    void requestDrain();
    void notePoolIdle();
    void requestStop();
    bool stopRequested() const { return stopRequested_.load(std::memory_order_acquire); }

    // On the main thread: waits for the first reason to wake. A Drain or Stop wake consumes its
    // request; stops are ignored unless `honourStop`. `wakeOnPoolIdle` also wakes once no pool
    // task is outstanding.
    Wake wait(std::optional<std::chrono::steady_clock::time_point> deadline, bool wakeOnPoolIdle, bool honourStop);
    // Off the main thread: waits until no pool task is outstanding.
    void waitPoolIdle();
    // Consumes a pending stop.
    bool takeStop();
    // Consumes a pending drain request without waiting.
    bool takeDrainRequest();

private:
    MainThread() = default;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool drainRequested_ = false;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> idleWaiters_{0};
};

}  // namespace platform::detail
