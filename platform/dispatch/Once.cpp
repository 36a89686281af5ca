/*
 * Lets the first caller run its block outside the mutex while others sleep until it finishes;
 * their own blocks are dropped. A block must not call the same Once again, as it would wait for
 * itself.
 */
#include "platform/dispatch/Once.h"

#include "platform/dispatch/Queue.h"

namespace platform {

void Once::call(common::OnceCallback<void()> block) {
    // Pairs with the release store below, so a caller that skips the lock still sees everything
    // the block wrote.
    if (done_.load(std::memory_order_acquire)) return;
    {
        std::unique_lock lock(mutex_);
        if (running_) {
            ScopedBlockingWait blocked;
            finished_.wait(lock, [this] { return done_.load(std::memory_order_relaxed); });
            return;
        }
        // The run may have finished between the first check and taking the lock.
        if (done_.load(std::memory_order_relaxed)) return;
        running_ = true;
    }
    std::move(block)();
    std::lock_guard lock(mutex_);
    running_ = false;
    done_.store(true, std::memory_order_release);
    finished_.notify_all();
}

}  // namespace platform
