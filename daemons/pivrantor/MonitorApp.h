#pragma once
// The migration monitor app, started for the length of a run and asked to end through a system
// notification. Its end delays the run by at most two minutes in all, whatever it does.
// Delegate calls run on the main queue; terminate() blocks its caller.

#include <chrono>
#include <memory>

#include "platform/dispatch/Semaphore.h"
#include "platform/systemapps/AlternateSystemApp.h"

namespace pivrantor {

inline constexpr std::string_view kMonitorAppBundleIdentifier = "com.tamsor.PivrantMonitor";
inline constexpr std::string_view kMonitorTerminateNotification = "com.tamsor.PivrantMonitor.terminate";

class MonitorApp final : public platform::systemapps::AlternateSystemAppDelegate,
                         public std::enable_shared_from_this<MonitorApp> {
public:
    static constexpr std::chrono::seconds kTerminateDeadline{120};

    void activate();
    // Never call it on the main queue.
    void terminate();

    void alternateSystemAppDidLaunch(platform::systemapps::AlternateSystemApp& app) override;
    void alternateSystemAppDidExitWithStatus(platform::systemapps::AlternateSystemApp& app, int status) override;
    void alternateSystemAppDidTerminateWithSignal(platform::systemapps::AlternateSystemApp& app, int signal) override;
    void alternateSystemAppDidFailToLaunch(platform::systemapps::AlternateSystemApp& app, const common::Error& error) override;

private:
    std::shared_ptr<platform::systemapps::AlternateSystemApp> monitorApp_;  // on the main queue
    platform::Semaphore launchSemaphore_;
    platform::Semaphore terminateSemaphore_;
};

}  // namespace pivrantor
