#include "platform/clockface/CoalescingScheduler.h"

#include <mutex>

#include "platform/dispatch/Timer.h"

namespace platform::clockface {

struct CoalescingScheduler::State {
    Queue queue;
    Duration delay;
    common::RepeatingCallback<void()> update;
    std::mutex mutex;
    Timer timer;
    bool alive = true;
};

CoalescingScheduler::CoalescingScheduler(Queue queue, Duration delay, common::RepeatingCallback<void()> update)
    : state_(std::make_shared<State>()) {
    state_->queue = std::move(queue);
    state_->delay = delay;
    state_->update = std::move(update);
}

CoalescingScheduler::~CoalescingScheduler() {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
    if (state_->timer) state_->timer.cancel();
    state_->timer = Timer();
}

void CoalescingScheduler::schedule() {
    std::lock_guard lock(state_->mutex);
    if (state_->timer || !state_->alive) return;
    std::weak_ptr<State> weak = state_;
    state_->timer = Timer::start(state_->queue, state_->delay, Repeat::Once, [weak] {
        auto state = weak.lock();
        if (!state) return;
        common::RepeatingCallback<void()> update;
        {
            std::lock_guard lock(state->mutex);
            if (!state->alive) return;
            state->timer.cancel();
            state->timer = Timer();
            update = state->update;
        }
        update();
    });
}

}  // namespace platform::clockface
