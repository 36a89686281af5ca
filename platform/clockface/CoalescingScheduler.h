#pragma once
// The framework's coalescing scheduler: schedule() arms a one-shot timer of `delay` on the
// uptime clock; calls while it is armed join that run. The update block runs on `queue`.
// Thread-safe; the block never runs after the scheduler is gone.

#include <memory>

#include "common/core/Callback.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/Queue.h"

namespace platform::clockface {

class CoalescingScheduler {
public:
    CoalescingScheduler(Queue queue, Duration delay, common::RepeatingCallback<void()> update);
    ~CoalescingScheduler();
    CoalescingScheduler(const CoalescingScheduler&) = delete;
    CoalescingScheduler& operator=(const CoalescingScheduler&) = delete;

    void schedule();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::clockface
