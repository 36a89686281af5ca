#pragma once
// Runs jobs' scheduled activities: the built-in publisher of the activity stream. An activity
// is due at its registration plus its delay (a repeating one without a delay: plus its
// interval), and runs once due and its requirements hold (battery, network, screen asleep); a
// maintenance activity also waits for the screen to sleep until its grace period is over. Done
// makes a repeating activity due again an interval later and ends any other; a deferred run,
// or one whose job went away, is tried again kDeferRetry later.
//
// Time is the continuous clock plus a test offset (advanceClock), so tests move the
// scheduler's time without touching the launcher's other timers. Lives on the broker's queue.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "platform/dispatch/DispatchTime.h"
#include "platform/events/broker/DeviceConditions.h"
#include "platform/events/broker/EventStreamBroker.h"

namespace platform::events {

class ActivityScheduler final : public BuiltInPublisher {
public:
    static constexpr Duration kDeferRetry = std::chrono::minutes(1);

    // Registers itself with `broker` as the activity stream's publisher; `conditions` outlives it.
    ActivityScheduler(EventStreamBroker& broker, ConditionSource& conditions);
    ~ActivityScheduler() override;

    void subscriptionAdded(std::uint64_t token, const std::string& job, const std::string& name,
                           const common::Value& criteria) override;
    void subscriptionRemoved(std::uint64_t token) override;

    // Test controls: runs one now whatever its criteria (false: unknown or running), moves the
    // scheduler's clock forward (running what falls due).
    bool runNow(const std::string& job, const std::string& identifier);
    void advanceClock(Duration delta);
    bool shouldDefer(const std::string& job, const std::string& identifier) const;
    // Nanoseconds until the activity is due (negative: overdue); none when unknown.
    std::optional<std::int64_t> dueIn(const std::string& job, const std::string& identifier) const;

private:
    struct Criteria {
        std::int64_t delay = 0, interval = 0, grace = 0;  // nanoseconds
        bool repeating = false, maintenance = false, allowBattery = true;
        bool requireNetwork = false, requireInexpensiveNetwork = false, requireScreenSleep = false;
    };
    struct Activity {
        std::string job, name;
        Criteria criteria;
        std::int64_t due = 0;
        bool running = false;
    };

    static Criteria parse(const common::Value& criteria);
    std::int64_t now() const;
    bool requirementsHold(const Criteria& criteria) const;
    bool mayStart(const Activity& activity, std::int64_t now) const;
    void evaluate();
    void start(std::uint64_t token, Activity& activity);
    void finished(std::uint64_t token, common::Result<common::Value> answer);
    Activity* find(const std::string& job, const std::string& identifier, std::uint64_t* token);

    EventStreamBroker& broker_;
    ConditionSource& conditions_;
    QueueChecker checker_;
    std::map<std::uint64_t, Activity> activities_;
    std::int64_t offset_ = 0;
    std::uint64_t timerGeneration_ = 0;
    WeakFactory<ActivityScheduler> weak_;
};

}  // namespace platform::events
