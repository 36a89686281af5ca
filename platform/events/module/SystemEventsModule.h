#pragma once
// The launcher module that runs the device's notification broker and launch-event streams
// (with the built-in notification-matching and activity streams) inside the launcher, on its
// queue: jobs' LaunchEvents come from the launcher's job table, jobs are started and kept
// alive through it, and the control tool gains the commands below.
//
//   post <name>                          posts a system notification
//   observe <name>                       waits for the next post of the name
//   state <name>                         prints the name's state
//   fire <job> <stream> <event>          fires an empty event for a job's subscription
//   run-activity <job> <identifier>      runs an activity now, whatever its criteria
//   advance-clock <seconds>              moves the activity scheduler's clock forward

#include <memory>

#include "platform/events/broker/ActivityScheduler.h"
#include "platform/events/broker/DeviceConditions.h"
#include "platform/events/broker/EventStreamBroker.h"
#include "platform/events/broker/NotificationMatching.h"
#include "platform/launch/LauncherModule.h"
#include "platform/notify/broker/NotificationBroker.h"

namespace platform::events {

class SystemEventsModule final : public launch::LauncherModule, public launch::JobObserver, public JobHost {
public:
    SystemEventsModule() = default;
    ~SystemEventsModule() override;

    common::Result<void> start(launch::LauncherServices& services) override;
    void stop() override;

    // launch::JobObserver
    void jobLoaded(const launch::JobSnapshot& job) override;
    void jobUnloaded(const std::string& label) override;
    void jobStopping(const launch::JobSnapshot& job) override;
    void jobExited(const launch::JobSnapshot& job) override;

    // JobHost
    void startJob(const std::string& label) override;
    void setEventKeepAlive(const std::string& label, bool keepAlive) override;
    void eventDelivered(const std::string& label) override;
    std::optional<std::string> jobOf(const ipc::Peer& peer) override;

private:
    common::Result<void> addCommands();

    launch::LauncherServices* services_ = nullptr;
    // Until the device simulator provides the device's conditions, activities see a device on
    // power, online and asleep.
    FixedConditions conditions_;
    std::unique_ptr<notify::NotificationBroker> notifications_;
    std::unique_ptr<EventStreamBroker> events_;
    std::unique_ptr<NotificationMatching> matching_;
    std::unique_ptr<ActivityScheduler> activities_;
};

}  // namespace platform::events
