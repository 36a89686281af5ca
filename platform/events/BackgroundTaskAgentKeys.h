/*
 * Declares, outside any namespace, the string keys and status numbers used in background-job
 * dictionaries. Each key's text is its constant's name without the leading k. That text is what is
 * stored in the dictionaries, so changing it here cuts off any client or plug-in still built with
 * the old spelling.
 */
#pragma once
// The keys of a background-job descriptor, shared by the clients that build descriptors
// (BackgroundTaskAgent.h) and the job-window plug-in that judges them, and the values of its
// status key.

#include <cstdint>

inline constexpr const char* kBackgroundTaskAgentJobWindowStartTime = "BackgroundTaskAgentJobWindowStartTime";
inline constexpr const char* kBackgroundTaskAgentJobWindowEndTime = "BackgroundTaskAgentJobWindowEndTime";
inline constexpr const char* kBackgroundTaskAgentJobWindowAdjustTime = "BackgroundTaskAgentJobWindowAdjustTime";
inline constexpr const char* kBackgroundTaskAgentNetworkRequired = "BackgroundTaskAgentNetworkRequired";
inline constexpr const char* kBackgroundTaskAgentCellularAllowed = "BackgroundTaskAgentCellularAllowed";
inline constexpr const char* kBackgroundTaskAgentPowerOptLevel = "BackgroundTaskAgentPowerOptLevel";
inline constexpr const char* kBackgroundTaskAgentScreenBlankedTime = "BackgroundTaskAgentScreenBlankedTime";
inline constexpr const char* kBackgroundTaskAgentPowerPluggedinTime = "BackgroundTaskAgentPowerPluggedinTime";
inline constexpr const char* kBackgroundTaskAgentRequiredBatteryLevel = "BackgroundTaskAgentRequiredBatteryLevel";
inline constexpr const char* kBackgroundTaskAgentAllowedDuringVoiceCall = "BackgroundTaskAgentAllowedDuringVoiceCall";
inline constexpr const char* kBackgroundTaskAgentAllowedDuringRoaming = "BackgroundTaskAgentAllowedDuringRoaming";
inline constexpr const char* kBackgroundTaskAgentJobStatus = "BackgroundTaskAgentJobStatus";
inline constexpr const char* kBackgroundTaskAgentJobExpired = "BackgroundTaskAgentJobExpired";
inline constexpr const char* kBackgroundTaskAgentJobStatusNetwork = "BackgroundTaskAgentJobStatusNetwork";
inline constexpr const char* kBackgroundTaskAgentJobStatusScreenBlanked = "BackgroundTaskAgentJobStatusScreenBlanked";
inline constexpr const char* kBackgroundTaskAgentJobStatusPowerPluggedin = "BackgroundTaskAgentJobStatusPowerPluggedin";
inline constexpr const char* kBackgroundTaskAgentJobStatusBatteryLevel = "BackgroundTaskAgentJobStatusBatteryLevel";
// Filled in by backgroundTaskAgentAddJob() with the name given to backgroundTaskAgentInit(); a
// value the caller puts under this key is overwritten.
inline constexpr const char* kBackgroundTaskAgentClientName = "BackgroundTaskAgentClientName";
inline constexpr const char* kBackgroundTaskAgentMessage = "BackgroundTaskAgentMessage";

// Unscoped with a fixed 64-bit base, so a value converts implicitly to an int64 and compares
// directly with one read from a dictionary; the way back needs a cast. Numbering starts at 1, so a
// missing status read as 0 equals none of them.
enum BackgroundTaskAgentJobStatus : std::int64_t {
    kBackgroundTaskAgentJobRejected = 1,
    kBackgroundTaskAgentJobSatisfied = 2,
    kBackgroundTaskAgentJobNotSatisfied = 3,
};
