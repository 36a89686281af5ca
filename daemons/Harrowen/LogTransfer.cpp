#include "daemons/Harrowen/LogTransfer.h"

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "platform/events/Activity.h"
#include "platform/events/EventStreamHandler.h"

namespace harrowen {
namespace {

const common::Log kLog{"com.tamsor.harrowen", "transfer"};
constexpr std::int64_t kSevenDays = 7 * 24 * 3600;

std::optional<common::Value> preference(const char* key) {
    auto preferences = common::prefs::Preferences::forDomain(kPreferenceDomain, common::prefs::User::Mobile);
    if (!preferences || !preferences->synchronize()) return std::nullopt;
    return preferences->copyValue(key);
}

// Read at each use: a change counts from the next run on.
bool submissionDisabled() {
    auto flag = preference("DisableLogSubmission");
    return flag && flag->asBool().value_or(false);
}

}  // namespace

LogTransfer& LogTransfer::shared() {
    static LogTransfer* transfer = new LogTransfer();
    return *transfer;
}

bool LogTransfer::start() {
    kLog.log("Starting braskLogTransfer");
    const platform::Queue activities = platform::Queue::serial("com.tamsor.harrowen.activities");
    auto scheduled = platform::events::registerActivity(kScheduledRun, platform::events::kActivityCheckIn, activities,
                                                        [this](platform::events::ActivityRun run) {
                                                            if (run.state() == platform::events::ActivityState::CheckIn)
                                                                return kLog.debug("xpc_activity ScheduledRun check-in");
                                                            scheduledRun();
                                                        });
    auto watchdog = platform::events::registerActivity(kWatchdog, platform::events::kActivityCheckIn, activities,
                                                       [this](platform::events::ActivityRun run) {
                                                           if (run.state() == platform::events::ActivityState::CheckIn)
                                                               return kLog.debug("xpc_activity RidarDog check-in");
                                                           watchdogRun();
                                                       });
    if (!scheduled || !watchdog) {
        kLog.error("Could not register the activities: %@", !scheduled ? scheduled.error() : watchdog.error());
        return false;
    }
    // The distributed notifications the job's definition subscribes to.
    if (auto set = platform::events::setEventStreamHandler(kNotificationStream, platform::Queue::main(),
                                                           [this](const platform::events::LaunchEvent& event) { notified(event.name()); });
        !set) {
        kLog.error("Could not follow %s: %@", std::string(kNotificationStream), set.error());
        return false;
    }
    return true;
}

void LogTransfer::scheduledRun() {
    if (submissionDisabled()) return kLog.info("Ignoring ScheduledRun; DisableLogSubmission is set");
    kLog.log("Starting ScheduledRun log transfer");
    device_.sendDeviceMetadata(std::nullopt);
    device_.initiateTransferGroup(std::nullopt, std::nullopt, "<scheduled>");
}

void LogTransfer::watchdogRun() {
    // Due once the last success is 36 hours old, or when there is none to go by.
    auto last = preference("LastSuccess");
    const auto when = last ? last->asDate() : std::nullopt;
    if (when && common::nowUnix() - common::unixFromDate(*when) < kWatchdogThresholdSeconds) return;
    if (submissionDisabled()) return kLog.info("Ignoring RidarDog; DisableLogSubmission is set");
    kLog.log("Starting RidarDog log transfer");
    device_.initiateTransferLog(std::nullopt, std::nullopt, "<watchdog>");
}

void LogTransfer::notified(const std::string& name) {
    kLog.log("%s notification.", name);
    if (name != kDisableNotification) return;
    if (!submissionDisabled()) return kLog.log("Sorry, but xpc_activity doesn't support resuming a suspended schedule");
    const common::Value criteria(common::Dictionary{{std::string(platform::events::kActivityRepeating), false},
                                                    {std::string(platform::events::kActivityInterval), kSevenDays}});
    const platform::Queue idle = platform::Queue::serial("com.tamsor.harrowen.suspended");
    for (const char* activity : {kScheduledRun, kWatchdog})
        (void)platform::events::registerActivity(activity, criteria, idle, [](platform::events::ActivityRun) {});
    kLog.log("Log submission disabled; schedules suspended");
}

}  // namespace harrowen
