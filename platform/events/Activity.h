#pragma once
// Scheduled background activities of a job. The launcher runs an activity when its criteria
// hold (after its delay, once per interval when repeating, within its grace period for
// maintenance work, and only under its power and network requirements), starting the job when
// needed; the job's handler then says done, defer (try again later) or continue (it will say
// done or defer later, from any thread).
//
//   registerActivity("com.example.refresh", criteria, queue, [](ActivityRun run) { ... });
//   registerActivity("com.example.refresh", kActivityCheckIn, queue, handler);  // as declared
//
// Criteria: a dictionary of the keys below (seconds as integers). An activity declared in the
// job's definition (LaunchEvents under kActivityStream) is taken up with kActivityCheckIn; its
// handler then first runs in the CheckIn state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::events {

inline constexpr std::string_view kActivityDelay = "Delay";
inline constexpr std::string_view kActivityInterval = "Interval";
inline constexpr std::string_view kActivityGracePeriod = "GracePeriod";
inline constexpr std::string_view kActivityPriority = "Priority";
inline constexpr std::string_view kActivityRepeating = "Repeating";
inline constexpr std::string_view kActivityAllowBattery = "AllowBattery";
inline constexpr std::string_view kActivityRequireNetwork = "RequireNetworkConnectivity";
inline constexpr std::string_view kActivityRequireInexpensiveNetwork = "RequireInexpensiveNetworkConnectivity";
inline constexpr std::string_view kActivityRequireScreenSleep = "RequireScreenSleep";
inline constexpr std::string_view kActivityPriorityMaintenance = "Maintenance";
inline constexpr std::string_view kActivityPriorityUtility = "Utility";
// The state key of the run event and of the job's answer.
inline constexpr std::string_view kActivityStateKey = "State";

inline const std::optional<common::Value> kActivityCheckIn = std::nullopt;

enum class ActivityState : std::int64_t { CheckIn = 0, Wait = 1, Run = 2, Defer = 3, Continue = 4, Done = 5 };

// One call of an activity's handler; copies share the run.
class ActivityRun {
public:
    struct State;
    explicit ActivityRun(std::shared_ptr<State> state) : state_(std::move(state)) {}

    const std::string& identifier() const;
    ActivityState state() const;
    // In a run: Defer, Done or Continue (the answer is sent when the handler returns, or, after
    // Continue, at the later Done or Defer). False for other states or a run already answered.
    bool setState(ActivityState state) const;
    // Whether the launcher would now rather the work stopped (its criteria no longer hold).
    bool shouldDefer() const;
    // The activity's criteria as the launcher has them (none yet: none), and new ones; for a
    // handler in the CheckIn state, which decides them.
    std::optional<common::Value> criteria() const;
    common::Result<void> setCriteria(common::Value criteria) const;

private:
    std::shared_ptr<State> state_;
};

using ActivityHandler = common::RepeatingCallback<void(ActivityRun)>;

common::Result<void> registerActivity(std::string identifier, std::optional<common::Value> criteria, Queue queue,
                                      ActivityHandler handler);
common::Result<void> unregisterActivity(std::string_view identifier);

}  // namespace platform::events
