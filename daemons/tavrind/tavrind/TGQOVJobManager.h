#pragma once
// The daemon's deferred work, scheduled with the platform: the removal of profiles whose removal
// date has passed and the daily aggregate statistics (background-task-agent jobs with a two-hour
// window that never opens before the next 03:00 local time), and the end of the period in which
// profiles may be installed from the user interface (an activity). A job's work goes to the
// server, which runs it on its worker queue. All scheduling runs on the manager's work queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Time.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace tavrind {

inline constexpr std::string_view kJanitorJobName = "com.tamsor.tavrind.janitor";
inline constexpr std::string_view kAggregateLogJobName = "com.tamsor.tavrind.aggregatelog";
inline constexpr std::string_view kSpeedBumpActivityName = "com.tamsor.tavrind.speedbump";
inline constexpr std::string_view kJobAgentClientName = "com.tamsor.tavrin.tavrind";

// Where the jobs' work goes (the service server).
class TGJobServer {
public:
    virtual void removeExpiredProfiles() = 0;
    virtual void logToCumbrel() = 0;
    virtual void checkProfileInstallationSpeedBump() = 0;
    virtual void setUIProfileInstallationEnabled(bool enabled) = 0;

protected:
    ~TGJobServer() = default;
};

// The platform's schedulers: the background task agent and the activity scheduler.
class TGJobScheduler {
public:
    using JobEventHandler = std::function<void(const std::string& jobName, const common::Dictionary& event)>;
    using ActivityHandler = std::function<void()>;
    virtual ~TGJobScheduler() = default;
    virtual void initAgent(const platform::Queue& queue, JobEventHandler handler) = 0;
    virtual void addJob(std::string_view name, common::Dictionary criteria) = 0;
    virtual void removeJob(std::string_view name) = 0;
    // `run` is called when the activity's run comes.
    virtual void registerActivity(std::string_view name, common::Dictionary criteria, ActivityHandler run) = 0;
    virtual void unregisterActivity(std::string_view name) = 0;
    // Over the platform's background task agent and activities.
    static std::unique_ptr<TGJobScheduler> platformScheduler();
};

class TGQOVJobManager : public std::enable_shared_from_this<TGQOVJobManager> {
public:
    TGQOVJobManager(TGJobServer& server, std::unique_ptr<TGJobScheduler> scheduler);

    // Watches the profile list (and the effective settings where the speed bump applies), takes
    // the agent's events and schedules the first aggregate logging.
    void start();
    void stop();
    void rescheduleProfileJanitorJob();
    void rescheduleAggregateLogJob(std::optional<common::Date> date);
    // 600 s from now.
    void rescheduleDisableUIProfileInstallationJob();
    void rescheduleDisableUIProfileInstallationJob(std::optional<common::Date> date);

    // The next 03:00 local time.
    static common::Date nextRegularDate(common::Date now);
    // The proposed date, but not after the next regular date and at least 10 s from now.
    static common::Date startDate(std::optional<common::Date> proposed, common::Date now);
    static common::Dictionary jobWithDescription(std::string_view description, std::optional<common::Date> proposed, common::Date now);
    static common::Dictionary xpcCriteriaWithDescription(std::string_view description, std::optional<common::Date> proposed, common::Date now,
                                                         std::optional<std::int64_t> gracePeriod, std::optional<std::string_view> priority);
    // The agent's event for a job: only a satisfied or expired one acts.
    void handleJobEvent(const std::string& jobName, const common::Dictionary& event);

    const platform::Queue& workQueue() const { return workQueue_; }

private:
    TGJobServer& server_;
    std::unique_ptr<TGJobScheduler> scheduler_;
    platform::Queue workQueue_;
    std::optional<platform::notify::Registration> profileChange_;
    std::optional<platform::notify::Registration> effectiveSettingsChanged_;
};

}  // namespace tavrind
