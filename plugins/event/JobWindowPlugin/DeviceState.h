#pragma once
// The device's state as one evaluation of the job list sees it, and what the evaluation finds
// for one job.

#include <cstdint>

namespace jobwindow {

struct CurrentDeviceState {
    double currentTime = 0;                 // absolute time (seconds since 2001)
    double currentScreenBlankedTime = -1;   // seconds since the screen was blanked; -1 while on
    double currentPowerPluggedinTime = -1;  // seconds since power was connected; -1 while unplugged
    double currentBatteryLevel = 0;         // percent
    bool isInVoiceCall = false;
    bool isRoaming = false;
    std::int32_t primaryLinkQuality = 0;  // 0 none, 1 poor or unknown, 2 good
    bool primaryLinkIsCellular = false;
};

inline constexpr double kNoBatteryNotification = 101;

struct JobConditionResult {
    bool isSatisfied = false;
    bool isNetworkSatisfied = false;
    bool isScreenBlankedSatisfied = false;
    bool isPowerPluggedinSatisfied = false;
    bool isBatteryLevelSatisfied = false;
    bool isBatteryLevelNotificationNeeded = false;
    double notificationBatteryLevel = kNoBatteryNotification;
    // Only the screen-blanked or plugged-in durations are missing, their states already hold.
    bool isOnlyTimeWaitNeeded = false;
    double waitTime = -1;  // seconds until those durations are reached
};

}  // namespace jobwindow
