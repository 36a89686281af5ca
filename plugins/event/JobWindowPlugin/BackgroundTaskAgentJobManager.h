#pragma once
// The background-task job list: accepts job descriptors of the stream's subscriptions, judges
// each against the device state the condition monitor keeps, tells a job's client each time
// its status changes or its window ends, and leaves behind the timers that bring the next
// evaluation in time (a waking one for deadlines, a non-waking one for window starts that can
// wait). Deadline jobs are remembered by token, so a job that leaves the list leaves nothing
// dangling.
//
// Lives on the provider's queue: every method runs there, as do the monitor, the timers and
// the delayed evaluations. Owns the monitor, the timers and the descriptors of its jobs.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackgroundTaskAgentMonitor.h"
#include "common/core/Callback.h"
#include "common/log/Level.h"
#include "common/value/Value.h"
#include "DeviceState.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/dispatch/WeakRef.h"
#include "platform/notify/NotificationCenter.h"

namespace jobwindow {

// What the manager needs of its event stream.
struct JobStream {
    // Fires the subscription's token with the job's descriptor as the event.
    common::RepeatingCallback<void(std::uint64_t token, const common::Value& event)> fire;
    // The subscribing job's name for the event, when known.
    common::RepeatingCallback<std::optional<std::string>(std::uint64_t token)> eventName;
};

inline constexpr double kNoDeadline = 6'048'000;  // 70 days

class BackgroundTaskAgentJobManager {
public:
    // None when the condition monitor cannot be made. `timerDevice` (where waking timers ask
    // for wakes) must outlive the manager.
    static std::unique_ptr<BackgroundTaskAgentJobManager> create(JobStream stream, platform::Queue queue,
                                                                 std::unique_ptr<ConditionSources> sources,
                                                                 platform::device::Device& timerDevice);
    ~BackgroundTaskAgentJobManager();
    BackgroundTaskAgentJobManager(const BackgroundTaskAgentJobManager&) = delete;
    BackgroundTaskAgentJobManager& operator=(const BackgroundTaskAgentJobManager&) = delete;

    void newJob(const common::Value* descriptor, std::uint64_t token);
    void cancelJobWithToken(std::uint64_t token);
    // One evaluation 200 milliseconds from now, however often it is asked for meanwhile.
    void processJobList();
    void processJobListImmediately();
    // The monitor's report.
    void monitoredConditionChanged(const double* clockJump);

    const std::map<std::uint64_t, common::Value>& jobList() const { return jobList_; }
    BackgroundTaskAgentMonitor& monitor() { return *monitor_; }
    bool hasPendingJobs() const { return hasPendingJobs_; }
    const platform::connectiontimers::ConnectionTimer* hardTimerForTesting() const { return hardTimer_.get(); }
    const platform::connectiontimers::ConnectionTimer* softTimerForTesting() const { return softTimer_.get(); }

private:
    BackgroundTaskAgentJobManager(JobStream stream, platform::Queue queue, platform::device::Device& timerDevice);

    void addJobToQueue(common::Value job, std::uint64_t token);
    void removeJob(std::uint64_t token);
    void countJob(const common::Value& job, int delta);
    void postClientNotificationForJob(common::Value& job, std::uint64_t token);
    void processPendingJobs();
    CurrentDeviceState getCurrentDeviceState() const;
    // Judges one job; an ended window adds its token to `expired`.
    void hasJobStatusChanged(common::Value& job, std::uint64_t token, const CurrentDeviceState& state,
                             std::vector<std::uint64_t>& expired);
    void setNextHardDeadline(double relative, std::uint64_t token);
    void scheduleTimerIfNecessary();
    void hardTimerFired();
    void qtTimerFired();
    void cancelTimer();
    void adjustTime(double seconds);
    void printJobList(const char* prefix, common::log::Level level, bool withStatus) const;

    platform::QueueChecker checker_;
    JobStream stream_;
    platform::device::Device& timerDevice_;
    std::map<std::uint64_t, common::Value> jobList_;
    std::unique_ptr<BackgroundTaskAgentMonitor> monitor_;

    double batteryLevelNotificationThreshold_ = kNoBatteryNotification;
    double nextHardDeadlineTime_ = 0;  // seconds from now
    double nextSoftDeadlineTime_ = 0;
    std::optional<std::uint64_t> nextHardDeadlineJob_, nextSoftDeadlineJob_, lastHardDeadlineJob_;
    std::optional<double> lastFireDate_;  // absolute time
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> hardTimer_, softTimer_;
    bool shouldScheduleConditionTimer_ = false;
    bool hasPendingJobs_ = false;
    bool evaluationScheduled_ = false;
    std::optional<double> lastPeriodicTimerScheduling_;  // absolute time

    platform::NotificationCenter::Observation networkStabilized_;
    platform::WeakFactory<BackgroundTaskAgentJobManager> weak_;
};

}  // namespace jobwindow
