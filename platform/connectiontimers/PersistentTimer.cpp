/*
 * Runs an action once, after an interval, on a chosen queue, by wrapping a queue-confined
 * ConnectionTimer in shared state that other threads may touch. Scheduling posts a block that
 * builds, arms and stores the inner timer. Firing and invalidation then compete for the action
 * under one mutex, and whichever comes first decides whether it runs. The blocks hold the state
 * weakly, so a destroyed timer leaves them nothing to do.
 */
#include "platform/connectiontimers/PersistentTimer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"

namespace platform::connectiontimers {

struct PersistentTimer::State {
    const double interval;
    const std::string identifier;
    const common::Value userInfo;
    device::Device& device;
    std::atomic<double> earlyFireProportion{1.0};

    std::mutex mutex;  // guards action and the queue's timer
    Action action;
    std::atomic<bool> valid{true};
    std::shared_ptr<ConnectionTimer> timer;  // made, fired and destroyed on the scheduling queue
    std::optional<Queue> queue;

    State(double interval, std::string identifier, common::Value userInfo, Action action, device::Device& device)
        : interval(interval), identifier(std::move(identifier)), userInfo(std::move(userInfo)), device(device),
          action(std::move(action)) {}

    // Takes the action, at most once, unless invalidated first.
    Action take() {
        // The exchange lets one caller see true; a later call, or one after invalidate(), gets an
        // empty action. The action is handed back rather than run here, so it runs without the
        // lock held.
        std::lock_guard lock(mutex);
        if (!valid.exchange(false)) return {};
        return std::move(action);
    }
};

PersistentTimer::PersistentTimer(double interval, std::string serviceIdentifier, common::Value userInfo, Action action,
                                 device::Device* device)
    : state_(std::make_shared<State>(interval, std::move(serviceIdentifier), std::move(userInfo), std::move(action),
                                     device ? *device : device::Device::shared())) {}

PersistentTimer::~PersistentTimer() { invalidate(); }

void PersistentTimer::setMinimumEarlyFireProportion(double proportion) {
    state_->earlyFireProportion = std::clamp(proportion, 0.0, 1.0);
}

void PersistentTimer::scheduleInQueue(Queue queue) {
    std::weak_ptr<State> weak = state_;
    queue.async([weak, queue] {
        auto state = weak.lock();
        if (!state || !state->valid) return;
        // Holding the state strongly here would close a cycle from state to timer to callback and
        // keep all three alive.
        auto fired = [weak] {
            auto state = weak.lock();
            if (!state) return;
            if (auto action = state->take()) std::move(action)(state->userInfo);
        };
        auto timer = std::make_shared<ConnectionTimer>(state->interval, state->identifier, Waking::WakesSystem, std::move(fired),
                                                       state->device);
        timer->setMinimumEarlyFireProportion(state->earlyFireProportion);
        timer->scheduleInQueue(queue);
        // The lock makes the check and the store one step against invalidate(): either that has
        // already cleared valid and the new timer is dropped, or it will find the stored timer and
        // take it.
        std::lock_guard lock(state->mutex);
        // Invalidated meanwhile: the timer goes at once, here on its queue.
        if (!state->valid) return;
        state->timer = std::move(timer);
        state->queue = queue;
    });
}

void PersistentTimer::invalidate() {
    State& state = *state_;
    std::shared_ptr<ConnectionTimer> timer;
    // Declared outside the locked block, so that the action and whatever it captured are destroyed
    // after the mutex is released.
    Action action;
    {
        std::lock_guard lock(state.mutex);
        state.valid = false;
        action = std::move(state.action);
        timer = std::move(state.timer);
    }
    // The connection timer is confined to its queue: it is invalidated and dropped there.
    if (timer) state.queue->async([timer = std::move(timer)] { timer->invalidate(); });
}

double PersistentTimer::interval() const { return state_->interval; }
const std::string& PersistentTimer::serviceIdentifier() const { return state_->identifier; }
const common::Value& PersistentTimer::userInfo() const { return state_->userInfo; }
bool PersistentTimer::isValid() const { return state_->valid; }

}  // namespace platform::connectiontimers
