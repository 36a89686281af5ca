#pragma once
// A counting semaphore; waits mark the thread blocked so the worker pool compensates.

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/DispatchTime.h"

namespace platform {

class Semaphore {
public:
    explicit Semaphore(long value = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    void wait();
    // True when a unit was taken within `timeout` (real time, also under VirtualTime).
    [[nodiscard]] bool waitFor(Duration timeout);

private:
    std::mutex mutex_;
    std::condition_variable available_;
    long value_;
};

}  // namespace platform
