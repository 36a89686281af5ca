/*
 * Runs a one-shot timer whose whole life sits in a shared State. Scheduling fixes the early-fire
 * and due times, asks the device for a wake if the timer is a waking one, then arms two sources on
 * the caller's queue: a continuous-clock timer and an observer of the device's sleep state.
 * Whichever finds the timer ready first goes through fire(), which stops both before it calls the
 * handler, so the other finds the timer finished.
 */
#include "platform/connectiontimers/ConnectionTimer.h"

#include <algorithm>
#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"

namespace platform::connectiontimers {

namespace {

const common::Log kLog{"com.tamsor.platform.connectiontimers", "timer"};

std::int64_t toNanos(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

common::Date wallNow() { return common::dateFromUnix(static_cast<double>(clockNow(Clock::Wall)) / 1e9); }

}  // namespace

struct ConnectionTimer::State {
    double interval;
    std::string identifier;
    Waking waking;
    common::OnceCallback<void()> fired;
    device::Device& device;
    double earlyFireProportion = 1.0;

    // Empty until the timer is scheduled, which is how a second scheduling is recognised.
    // Afterwards it holds the queue that invalidate() must be called on.
    std::optional<QueueChecker> checker;
    Timer clockTimer;
    device::Observation sleepObservation;
    // Wall-clock date, used for the device's wake. The firing itself is decided by `due`, on the
    // continuous clock, so a change of the wall clock does not move it.
    std::optional<common::Date> fireDate;
    std::int64_t earliestFire = 0;  // continuous-clock nanoseconds
    std::int64_t due = 0;
    bool firedEarly = false;
    bool wakeRequested = false;
    bool dueWhileAsleep = false;
    bool finished = false;

    State(double interval, std::string identifier, Waking waking, common::OnceCallback<void()> fired,
          device::Device& device)
        : interval(interval), identifier(std::move(identifier)), waking(waking), fired(std::move(fired)), device(device) {}

    // Ends the timer for good, whether it fired or was invalidated. It also works on a timer that
    // was never scheduled: the clock timer is then empty and no wake was requested. The wake is
    // cancelled by the date and identifier it was requested with, so fireDate must not change in
    // between.
    void stop() {
        finished = true;
        if (clockTimer) clockTimer.cancel();
        sleepObservation.reset();
        if (!wakeRequested) return;
        wakeRequested = false;
        if (auto cancelled = device.cancelWake(*fireDate, identifier); !cancelled)
            kLog.error("Could not cancel the wake of %{public}s: %@", identifier, cancelled.error());
    }

    // Stops before calling, so the wake is already released when the handler runs and the handler
    // may destroy the timer. The callers' locked pointer keeps this state alive until the call
    // returns.
    void fire() {
        if (finished) return;
        stop();
        std::move(fired)();
    }

    // A non-waking timer that falls due in sleep only notes it and leaves the firing to
    // deviceWoke(). If the device cannot say whether it sleeps, the timer fires now rather than
    // risk waiting for a wake event.
    void fellDue() {
        if (finished) return;
        if (waking == Waking::NeverWakesSystem) {
            auto asleep = device.asleep();
            if (asleep && *asleep) {
                dueWhileAsleep = true;
                return;
            }
        }
        fire();
    }

    // With an interval of 100 s and a proportion of 0.9, a wake at 85 s does nothing, one at 95 s
    // fires early, and one at 100 s or later fires without the early mark.
    void deviceWoke() {
        if (finished) return;
        if (dueWhileAsleep) return fire();
        const std::int64_t now = clockNow(Clock::Continuous);
        if (now < earliestFire) return;
        // Set before fire(), because the handler may read firedEarly().
        firedEarly = now < due;
        fire();
    }
};

ConnectionTimer::ConnectionTimer(double interval, std::string serviceIdentifier, Waking waking,
                                 common::OnceCallback<void()> fired, device::Device& device)
    : state_(std::make_shared<State>(std::max(interval, 0.0), std::move(serviceIdentifier), waking, std::move(fired), device)) {}

ConnectionTimer::~ConnectionTimer() { invalidate(); }

// Scheduling turns the proportion into a fixed time, so a later change no longer affects the
// firing.
void ConnectionTimer::setMinimumEarlyFireProportion(double proportion) {
    state_->earlyFireProportion = std::clamp(proportion, 0.0, 1.0);
}

void ConnectionTimer::scheduleInQueue(Queue queue) {
    State& s = *state_;
    if (s.checker || s.finished) return;
    s.checker.emplace(queue);
    const std::int64_t start = clockNow(Clock::Continuous);
    s.earliestFire = start + toNanos(s.interval * s.earlyFireProportion);
    s.due = start + toNanos(s.interval);
    s.fireDate = common::Date{wallNow().seconds + s.interval};
    if (s.waking == Waking::WakesSystem) {
        // A refused wake is only logged: the clock timer below is still armed, and wakeRequested
        // stays false so that stop() cancels nothing.
        if (auto scheduled = s.device.scheduleWake(*s.fireDate, s.identifier, false); scheduled)
            s.wakeRequested = true;
        else
            kLog.error("Could not schedule a wake for %{public}s: %@", s.identifier, scheduled.error());
    }
    // The handlers hold the state weakly: once the timer is gone they do nothing.
    std::weak_ptr<State> weak = state_;
    s.sleepObservation = s.device.observeEvent(std::string(device::protocol::event::kSleepStateChanged), queue,
                                               [weak](const common::Dictionary& event) {
                                                   auto asleep = event.find("Asleep");
                                                   // An event without a usable Asleep value is taken as
                                                   // going to sleep, so it never causes an early
                                                   // firing.
                                                   if (asleep == event.end() || asleep->second.asBool().value_or(true)) return;
                                                   if (auto state = weak.lock()) state->deviceWoke();
                                               });
    s.clockTimer = Timer(queue, Clock::Continuous);
    s.clockTimer.setHandler([weak] {
        if (auto state = weak.lock()) state->fellDue();
    });
    s.clockTimer.schedule(Deadline{Clock::Continuous, s.due}, Duration::zero());
    s.clockTimer.activate();
}

void ConnectionTimer::invalidate() {
    // Before scheduling there is no queue to check against, so an unscheduled timer may be
    // invalidated or destroyed anywhere.
    if (state_->checker) state_->checker->assertCurrent();
    if (!state_->finished) state_->stop();
}

double ConnectionTimer::interval() const { return state_->interval; }
const std::string& ConnectionTimer::serviceIdentifier() const { return state_->identifier; }
Waking ConnectionTimer::waking() const { return state_->waking; }
double ConnectionTimer::minimumEarlyFireProportion() const { return state_->earlyFireProportion; }
std::optional<common::Date> ConnectionTimer::fireDate() const { return state_->fireDate; }
bool ConnectionTimer::firedEarly() const { return state_->firedEarly; }

}  // namespace platform::connectiontimers
