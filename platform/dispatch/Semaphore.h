#pragma once
// A counting semaphore; waits mark the thread blocked so the worker pool compensates. A signal
// with no one waiting costs no system call, one with a waiter one wake-up, and the semaphore may
// go away as soon as its waiter returns.

#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/ThreadSupport.h"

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
    detail::CountingSemaphore semaphore_;
};

}  // namespace platform
