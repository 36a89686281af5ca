#pragma once
// Reading, validating and judging one background-job descriptor (a dictionary of the keys in
// BackgroundTaskAgentKeys.h). Plain functions, no state of their own.

#include <cstdint>
#include <string>

#include "common/value/Value.h"
#include "DeviceState.h"

namespace jobwindow {

// Fixed limits of a window, in seconds.
inline constexpr double kJobTimeErrorMargin = 300;
inline constexpr double kJobWindowMaxDuration = 3'024'000;  // 35 days
inline constexpr double kJobWindowMaxTimeFromNow = 3'024'000;

// A number under `key`, or not-a-number when it is absent or not a number.
double numberIn(const common::Value& job, const char* key);
bool flagIn(const common::Value& job, const char* key);
std::int64_t statusOf(const common::Value& job);
std::string clientNameOf(const common::Value& job);

// The condition monitor's job counters that a job takes part in.
struct CountedConditions {
    bool adjustTime = false;
    bool network = false;
    bool screenBlanked = false;
    bool powerPluggedin = false;  // a plugged-in time, or power optimisation level 2
    bool voiceCall = false;       // not allowed during a voice call
    bool roaming = false;         // not allowed while roaming
};
CountedConditions countedConditionsOf(const common::Value& job);

// Checks `job` against `now` (absolute time) and writes the defaults and the initial status
// keys. A failed check is logged, writes status 1 and leaves the later keys as they were.
bool validateAndAddDefaults(common::Value& job, double now);

bool areNetworkingRequirementsMet(const common::Value& job, const CurrentDeviceState& state);
JobConditionResult evalJobConditions(const common::Value& job, const CurrentDeviceState& state);

}  // namespace jobwindow
