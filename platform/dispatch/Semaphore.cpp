#include "platform/dispatch/Semaphore.h"

#include "platform/dispatch/Queue.h"

namespace platform {

Semaphore::Semaphore(long value) : value_(value) {}

void Semaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    available_.notify_one();
}

void Semaphore::wait() {
    ScopedBlockingWait blocked;
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

bool Semaphore::waitFor(Duration timeout) {
    ScopedBlockingWait blocked;
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, timeout, [this] { return value_ > 0; })) return false;
    --value_;
    return true;
}

}  // namespace platform
