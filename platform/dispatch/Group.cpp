/*
 * Keeps a mutex-guarded count of outstanding work and a list of blocks to queue when it reaches
 * zero. enter() raises the count; the leave() that brings it to zero takes the list, wakes the
 * waiters and submits the blocks. Handles copied from one Group share one state, so work may be
 * entered through one and left through another.
 */
#include "platform/dispatch/Group.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/ThreadSupport.h"

namespace platform {

namespace detail {
class GroupState {
public:
    std::mutex mutex;
    std::condition_variable emptied;
    long count = 0;
    std::vector<std::pair<Queue, Queue::Block>> notifications;
};
}  // namespace detail

Group::Group() : state_(std::make_shared<detail::GroupState>()) {}

void Group::enter() const {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void Group::leave() const {
    std::vector<std::pair<Queue, Queue::Block>> ready;
    // Kept for the wake-up after unlocking: a waiter may drop its handle as soon as it sees zero.
    const std::shared_ptr<detail::GroupState> state = state_;
    {
        std::lock_guard lock(state->mutex);
        // Checked before the decrement, so the count never goes negative.
        if (state->count == 0) detail::crash("group left more often than entered");
        if (--state->count > 0) return;
        // Emptying the list under the lock makes each notification run for one fall to zero only,
        // even if the group is entered again.
        ready = std::exchange(state->notifications, {});
    }
    state->emptied.notify_all();
    for (auto& [queue, block] : ready) queue.async(std::move(block));
}

void Group::async(const Queue& queue, Queue::Block block) const {
    // Entered before queueing, so a wait() right after async() already counts this block. The
    // captured copy keeps the state alive until leave().
    enter();
    queue.async([group = *this, block = std::move(block)]() mutable {
        std::move(block)();
        group.leave();
    });
}

void Group::notify(const Queue& queue, Queue::Block block) const {
    {
        std::lock_guard lock(state_->mutex);
        // Test and append share the lock, so the last leave() cannot slip between them and strand
        // the block.
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

void Group::wait() const {
    ScopedBlockingWait blocked;
    std::unique_lock lock(state_->mutex);
    state_->emptied.wait(lock, [this] { return state_->count == 0; });
}

bool Group::waitFor(Duration timeout) const {
    ScopedBlockingWait blocked;
    std::unique_lock lock(state_->mutex);
    return state_->emptied.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

}  // namespace platform
