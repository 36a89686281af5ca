/*
 * Decides when activity subscriptions run and fires them through the broker. Each subscription
 * becomes an Activity with a due time; evaluate() starts those that are due and whose device
 * conditions hold, and the job's answer reaches finished(), which ends the activity or gives it a
 * new due time. Changed conditions, new subscriptions and clock advances also lead to evaluate().
 * The state has no lock, as the work stays on the broker's queue; timers and answers hold a weak
 * reference and do nothing once the scheduler is gone.
 */
#include "platform/events/broker/ActivityScheduler.h"

#include <limits>

#include "common/log/Log.h"
#include "platform/events/Activity.h"
#include "platform/events/LaunchEvents.h"

namespace platform::events {

namespace {
const common::Log kActivitySchedulerLog{"com.tamsor.platform.events", "activities"};
constexpr std::int64_t kSecond = 1'000'000'000;

// Converts to nanoseconds: 1.5 becomes 1,500,000,000. A missing, zero or negative value becomes 0,
// which counts as not set.
std::int64_t seconds(const common::Value& criteria, std::string_view key) {
    auto value = criteria.doubleAt(key);
    return value && *value > 0 ? static_cast<std::int64_t>(*value * kSecond) : 0;
}
}  // namespace

ActivityScheduler::ActivityScheduler(EventStreamBroker& broker, ConditionSource& conditions)
    : broker_(broker), conditions_(conditions), checker_(broker.queue()), weak_(this, broker.queue()) {
    // Cleared in the destructor, so the source never calls a scheduler that is gone.
    conditions_.setChangeHandler([this] { evaluate(); });
    broker_.setShouldDeferHandler([this](const std::string& job, const std::string& name) { return shouldDefer(job, name); });
    broker_.addBuiltInPublisher(std::string(kActivityStream), *this);
}

ActivityScheduler::~ActivityScheduler() {
    conditions_.setChangeHandler(nullptr);
    broker_.setShouldDeferHandler(nullptr);
}

ActivityScheduler::Criteria ActivityScheduler::parse(const common::Value& criteria) {
    Criteria parsed;
    parsed.delay = seconds(criteria, kActivityDelay);
    parsed.interval = seconds(criteria, kActivityInterval);
    parsed.grace = seconds(criteria, kActivityGracePeriod);
    parsed.repeating = criteria.boolAt(kActivityRepeating).value_or(false);
    const std::string* priority = criteria.stringAt(kActivityPriority);
    parsed.maintenance = priority && *priority == kActivityPriorityMaintenance;
    // An explicit value wins; without one, maintenance work stays off battery and other work may
    // use it.
    parsed.allowBattery = criteria.boolAt(kActivityAllowBattery).value_or(!parsed.maintenance);
    parsed.requireNetwork = criteria.boolAt(kActivityRequireNetwork).value_or(false);
    parsed.requireInexpensiveNetwork = criteria.boolAt(kActivityRequireInexpensiveNetwork).value_or(false);
    parsed.requireScreenSleep = criteria.boolAt(kActivityRequireScreenSleep).value_or(false);
    return parsed;
}

std::int64_t ActivityScheduler::now() const { return clockNow(Clock::Continuous) + offset_; }

void ActivityScheduler::subscriptionAdded(std::uint64_t token, const std::string& job, const std::string& name,
                                          const common::Value& criteria) {
    checker_.assertCurrent();
    Criteria parsed = parse(criteria);
    // A delay wins over the interval: a repeating activity with interval 3600 is first due after
    // 3600 seconds, or after 600 if it also has delay 600. With neither it is due at once.
    std::int64_t wait = parsed.delay ? parsed.delay : (parsed.repeating ? parsed.interval : 0);
    activities_[token] = Activity{job, name, parsed, now() + wait, false};
    evaluate();
}

void ActivityScheduler::subscriptionRemoved(std::uint64_t token) {
    checker_.assertCurrent();
    activities_.erase(token);
}

bool ActivityScheduler::requirementsHold(const Criteria& criteria) const {
    DeviceConditions device = conditions_.current();
    if (!criteria.allowBattery && device.onBattery) return false;
    if ((criteria.requireNetwork || criteria.requireInexpensiveNetwork) && !device.networkAvailable) return false;
    if (criteria.requireInexpensiveNetwork && device.networkExpensive) return false;
    if (criteria.requireScreenSleep && !device.screenAsleep) return false;
    return true;
}

// Grace replaces only the wait for the screen to sleep, not the requirements, which are tested
// first. Maintenance due at 100 s with 60 s of grace may start at 160 s if the screen stays awake,
// or sooner once it sleeps.
bool ActivityScheduler::mayStart(const Activity& activity, std::int64_t at) const {
    if (activity.running || at < activity.due || !requirementsHold(activity.criteria)) return false;
    if (activity.criteria.maintenance && !conditions_.current().screenAsleep)
        return at >= activity.due + activity.criteria.grace;
    return true;
}

void ActivityScheduler::evaluate() {
    checker_.assertCurrent();
    std::int64_t at = now();
    std::vector<std::uint64_t> ready;
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const auto& [token, activity] : activities_) {
        if (mayStart(activity, at)) ready.push_back(token);
        else if (!activity.running && activity.due > at) next = std::min(next, activity.due);
        else if (!activity.running && activity.criteria.maintenance) next = std::min(next, activity.due + activity.criteria.grace);
    }
    // Started by token after the scan, so a change to activities_ during firing cannot break the
    // loop above or leave a stale reference.
    for (std::uint64_t token : ready) {
        auto it = activities_.find(token);
        if (it != activities_.end()) start(token, it->second);
    }
    // Makes timers set by earlier calls stale, since they carry an older number.
    std::uint64_t generation = ++timerGeneration_;
    if (next == std::numeric_limits<std::int64_t>::max() || next <= at) return;
    // Timers follow the real clock, so the offset comes off again: an activity due at 600 s after
    // a 599 s advance gets a deadline of 1 s.
    broker_.queue().afterDeadline(Deadline{Clock::Continuous, next - offset_}, [weak = weak_.get(), generation] {
        auto* self = weak.get();
        if (self && self->timerGeneration_ == generation) self->evaluate();
    });
}

void ActivityScheduler::start(std::uint64_t token, Activity& activity) {
    // Keeps evaluate() and runNow() from firing it again before the answer is in.
    activity.running = true;
    common::Value event{common::Dictionary{{std::string(kActivityStateKey), static_cast<std::int64_t>(ActivityState::Run)}}};
    int error = broker_.fire(token, std::move(event), [weak = weak_.get(), token](common::Result<common::Value> answer) {
        if (auto* self = weak.get()) self->finished(token, std::move(answer));
    });
    if (error) {
        kActivitySchedulerLog.error("could not run activity %{public}s of %{public}s: %d", activity.name, activity.job, error);
        activity.running = false;
        activity.due = now() + kDeferRetry.count();
    }
}

void ActivityScheduler::finished(std::uint64_t token, common::Result<common::Value> answer) {
    checker_.assertCurrent();
    auto it = activities_.find(token);
    if (it == activities_.end()) return;
    Activity& activity = it->second;
    activity.running = false;
    // A failed answer, a missing state and a state other than Done are treated alike: the activity
    // comes due again after kDeferRetry.
    auto state = answer ? answer->int64At(kActivityStateKey) : std::nullopt;
    if (state && *state == static_cast<std::int64_t>(ActivityState::Done)) {
        if (!activity.criteria.repeating) {
            // Copied because removing the subscription can erase the activity that owns these
            // strings.
            std::string job = activity.job, name = activity.name;
            broker_.setSubscription(job, std::string(kActivityStream), name, std::nullopt);
            return;
        }
        // Counted from the finish, not the last due time: due at 100 s, done at 130 s, interval 60
        // s gives 190 s.
        activity.due = now() + activity.criteria.interval;
    } else {
        activity.due = now() + kDeferRetry.count();
    }
    evaluate();
}

ActivityScheduler::Activity* ActivityScheduler::find(const std::string& job, const std::string& identifier,
                                                     std::uint64_t* token) {
    for (auto& [key, activity] : activities_) {
        if (activity.job == job && activity.name == identifier) {
            if (token) *token = key;
            return &activity;
        }
    }
    return nullptr;
}

// Passes over the due time and the requirements; false for an unknown activity or one already
// running.
bool ActivityScheduler::runNow(const std::string& job, const std::string& identifier) {
    checker_.assertCurrent();
    std::uint64_t token = 0;
    Activity* activity = find(job, identifier, &token);
    if (!activity || activity->running) return false;
    start(token, *activity);
    return true;
}

// Due times stay put while now() moves towards them. Evaluating also makes the pending timer
// stale, as its deadline was worked out with the old offset.
void ActivityScheduler::advanceClock(Duration delta) {
    checker_.assertCurrent();
    offset_ += delta.count();
    evaluate();
}

// Looks at the requirements alone, so a waking screen defers maintenance only if it requires
// screen sleep. An unknown activity is not deferred.
bool ActivityScheduler::shouldDefer(const std::string& job, const std::string& identifier) const {
    checker_.assertCurrent();
    for (const auto& [token, activity] : activities_)
        if (activity.job == job && activity.name == identifier) return !requirementsHold(activity.criteria);
    return false;
}

// Negative once the due time has passed.
std::optional<std::int64_t> ActivityScheduler::dueIn(const std::string& job, const std::string& identifier) const {
    checker_.assertCurrent();
    for (const auto& [token, activity] : activities_)
        if (activity.job == job && activity.name == identifier) return activity.due - now();
    return std::nullopt;
}

}  // namespace platform::events
