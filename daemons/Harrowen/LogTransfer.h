#pragma once
// Harrowen: hands the wrist's crash and diagnostic logs to the paired phone through the OS
// analytics library's proxied device, at two scheduled moments: the scheduled run (device
// metadata, then the pending log group) and the watchdog (a log transfer once the last success
// is 36 hours old). "DisableLogSubmission", read afresh at each run and on its notification,
// stops both, and its notification then suspends the schedules.

#include <memory>

#include "platform/telemetry/ProxiedDevice.h"

namespace harrowen {

inline constexpr const char* kPreferenceDomain = "com.tamsor.harrowen";
inline constexpr const char* kScheduledRun = "com.tamsor.harrowen.ScheduledRun";
inline constexpr const char* kWatchdog = "com.tamsor.harrowen.RidarDog";
inline constexpr const char* kDisableNotification = "DisableLogSubmission";
// Distributed notifications as launch events; an event is named by its subscription.
inline constexpr const char* kNotificationStream = "com.tamsor.notebroadd.matching";
inline constexpr double kWatchdogThresholdSeconds = 129600;

class LogTransfer {
public:
    static LogTransfer& shared();
    // Registers the activities and the notification; false on failure.
    bool start();

private:
    void scheduledRun();
    void watchdogRun();
    void notified(const std::string& name);

    platform::telemetry::ProxiedDevice device_{platform::telemetry::PairedDeviceEndpoint{}};
};

}  // namespace harrowen
