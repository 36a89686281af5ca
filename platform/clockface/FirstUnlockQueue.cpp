/*
 * Suspends a serial queue before any block can reach it and resumes it at the first unlock, so
 * earlier dispatches wait in order.
 */
#include "platform/clockface/FirstUnlockQueue.h"

#include "platform/clockface/Logging.h"
#include "platform/device/Device.h"

namespace platform::clockface {

FirstUnlockQueue::FirstUnlockQueue(std::string label) : queue_(Queue::serial(label)) {
    queue_.suspend();
    auto waited = device::whenFirstUnlocked(Queue::global(), [queue = queue_] { queue.resume(); });
    if (!waited) {
        logFor(LogDomain::Daemon).error("cannot learn of the first unlock for %{public}s: %@", label, waited.error());
        // Nothing else would resume the queue now, so blocks run at once rather than never.
        queue_.resume();
    }
}

void FirstUnlockQueue::dispatch(common::OnceCallback<void()> block) const { queue_.async(std::move(block)); }

}  // namespace platform::clockface
