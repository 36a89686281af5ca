/*
 * Turns a caller's dictionary into a well-formed job and then judges that job against a device
 * state. Validation comes first: it writes defaults and initial status keys into the dictionary
 * itself, and the judging functions later read those keys without checking ranges again. Judging
 * leaves the job untouched and returns a new result, built from the two timed requirements, the
 * network and the battery. An absent number travels as not-a-number and an absent flag as false,
 * so the order of the tests for absence matters throughout.
 */
#include "JobDescriptor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/events/BackgroundTaskAgentKeys.h"
#include "JobWindowLog.h"

namespace jobwindow {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns false so that a failed check can record the status and leave in one statement.
bool reject(common::Value& job) {
    job.set(kBackgroundTaskAgentJobStatus, common::Value::int64(kBackgroundTaskAgentJobRejected));
    return false;
}

// The screen-blanked or plugged-in requirement: whether it holds and how long is left to wait
// (-1 when there is nothing to wait for).
struct TimedRequirement {
    bool required = false;
    bool holds = false;
    bool currentlyTrue = false;
    double wait = -1;
};

// Compares a required duration with the time its state has lasted. With 600 s required, 100 s
// elapsed leaves a wait of 500, while 700 s gives -100 and holds. A wait of zero or less therefore
// means the duration has been reached.
TimedRequirement judgeDuration(double requiredSeconds, double elapsed) {
    // Zero seconds is still a requirement: it fails while the state is off and holds as soon as
    // the state begins.
    if (std::isnan(requiredSeconds) || requiredSeconds < 0) return {false, true, false, -1};
    // The state itself is missing, so no length of waiting can be worked out.
    if (elapsed < 0) return {true, false, false, -1};
    const double wait = requiredSeconds - elapsed;
    return {true, wait <= 0, true, wait};
}

}  // namespace

double numberIn(const common::Value& job, const char* key) { return job.doubleAt(key).value_or(kNaN); }
bool flagIn(const common::Value& job, const char* key) { return job.boolAt(key).value_or(false); }
std::int64_t statusOf(const common::Value& job) { return job.int64At(kBackgroundTaskAgentJobStatus).value_or(0); }

std::string clientNameOf(const common::Value& job) {
    const std::string* name = job.stringAt(kBackgroundTaskAgentClientName);
    return name ? *name : "(null)";
}

// The two permissions are counted inverted, so a job that says nothing about calls or roaming is
// counted for both. An absent power level counts for nothing here, but validation turns it into 2,
// so the answer can differ before and after validation.
CountedConditions countedConditionsOf(const common::Value& job) {
    return {
        .adjustTime = flagIn(job, kBackgroundTaskAgentJobWindowAdjustTime),
        .network = flagIn(job, kBackgroundTaskAgentNetworkRequired),
        .screenBlanked = !std::isnan(numberIn(job, kBackgroundTaskAgentScreenBlankedTime)),
        .powerPluggedin = !std::isnan(numberIn(job, kBackgroundTaskAgentPowerPluggedinTime)) ||
                          job.int64At(kBackgroundTaskAgentPowerOptLevel) == 2,
        .voiceCall = !flagIn(job, kBackgroundTaskAgentAllowedDuringVoiceCall),
        .roaming = !flagIn(job, kBackgroundTaskAgentAllowedDuringRoaming),
    };
}

// Checks and writes alternate, so a rejected job keeps the defaults written before the failing
// check.
bool validateAndAddDefaults(common::Value& job, double now) {
    const std::string client = clientNameOf(job);
    double start = numberIn(job, kBackgroundTaskAgentJobWindowStartTime);
    if (std::isnan(start)) {
        start = now;
        job.set(kBackgroundTaskAgentJobWindowStartTime, now);
    }
    // An absent end stays not-a-number. The three comparisons on it below are then false, so an
    // open-ended job is accepted and the key stays absent.
    const double end = numberIn(job, kBackgroundTaskAgentJobWindowEndTime);
    if (start < now - kJobTimeErrorMargin) {
        logError("validateAndAddDefaults(%{public}s): Start Time (%.1f) Less Than Now (%.1f)", client, start, now);
        return reject(job);
    }
    if (end < start) {
        logError("validateAndAddDefaults(%{public}s): End Time (%.1f) < Start Time (%.1f)", client, end, start);
        return reject(job);
    }
    if (end > start + kJobWindowMaxDuration + kJobTimeErrorMargin) {
        logError("validateAndAddDefaults(%{public}s): End Time (%.1f) > Start Time (%.1f) + "
                 "BACKGROUND_TASK_AGENT_JOB_WINDOW_MAX_DURATION_SEC (%.1f) + BACKGROUND_TASK_AGENT_JOB_TIME_ERROR_MARGIN (%.1f)",
                 client, end, start, kJobWindowMaxDuration, kJobTimeErrorMargin);
        return reject(job);
    }
    // This limit counts from now, not from the start. A window from day 2 to day 36 lasts only 34
    // days and passes the check above, yet fails here.
    if (end > now + kJobWindowMaxTimeFromNow + kJobTimeErrorMargin) {
        logError("validateAndAddDefaults(%{public}s): End Time (%.1f) > now (%.1f) + "
                 "BACKGROUND_TASK_AGENT_JOB_WINDOW_MAX_TIME_FROM_NOW_SEC (%.1f) + BACKGROUND_TASK_AGENT_JOB_TIME_ERROR_MARGIN (%.1f)",
                 client, end, now, kJobWindowMaxTimeFromNow, kJobTimeErrorMargin);
        return reject(job);
    }
    // Overwrites whatever the caller sent, so a descriptor submitted again does not start out
    // expired.
    job.set(kBackgroundTaskAgentJobExpired, false);
    // Tests for presence, not truth, so that an explicit false survives the default of true.
    if (!job.boolAt(kBackgroundTaskAgentJobWindowAdjustTime)) job.set(kBackgroundTaskAgentJobWindowAdjustTime, true);

    const bool networkRequired = flagIn(job, kBackgroundTaskAgentNetworkRequired);
    if (!networkRequired) job.set(kBackgroundTaskAgentNetworkRequired, false);
    // A condition that is not required starts as met, a required one as unmet. The other status
    // keys below follow the same rule.
    job.set(kBackgroundTaskAgentJobStatusNetwork, !networkRequired);

    if (!flagIn(job, kBackgroundTaskAgentCellularAllowed)) {
        job.set(kBackgroundTaskAgentCellularAllowed, false);
    } else if (!networkRequired) {
        logError("validateAndAddDefaults(%{public}s): kBackgroundTaskAgentCellularAllowed set to true even "
                 "thoughkBackgroundTaskAgentNetworkRequired is set to false",
                 client);
        return reject(job);
    }

    // An explicit 0 is treated like an absent level, and both become 2.
    const std::int64_t level = job.int64At(kBackgroundTaskAgentPowerOptLevel).value_or(0);
    if (level == 0) {
        job.set(kBackgroundTaskAgentPowerOptLevel, common::Value::int64(2));
    } else if (level != 1 && level != 2) {
        logError("validateAndAddDefaults(%{public}s): Invalid kBackgroundTaskAgentPowerOptimization: %d", client, level);
        return reject(job);
    }

    struct DurationKey {
        const char* requirement;
        const char* status;
        const char* failure;
    };
    // Both durations follow the same rules, and each failure format must take the client and then
    // the seconds.
    for (const DurationKey& d :
         {DurationKey{kBackgroundTaskAgentScreenBlankedTime, kBackgroundTaskAgentJobStatusScreenBlanked,
                      "validateAndAddDefaults(%{public}s): screenBlankedTime (%.1f) < 0!!"},
          DurationKey{kBackgroundTaskAgentPowerPluggedinTime, kBackgroundTaskAgentJobStatusPowerPluggedin,
                      "validateAndAddDefaults(%{public}s): powerPluggedinTime (%.1f) < 0!!"}}) {
        const double seconds = numberIn(job, d.requirement);
        if (std::isnan(seconds)) {
            // The key now exists but still reads as no requirement, which judgeDuration()
            // recognises.
            job.set(d.requirement, kNaN);
            job.set(d.status, true);
        } else if (seconds < 0) {
            logError(d.failure, client, seconds);
            return reject(job);
        } else {
            job.set(d.status, false);
        }
    }

    // Unlike the durations, absence is stored here as 0, a level that a battery percentage cannot
    // fall below.
    const double battery = numberIn(job, kBackgroundTaskAgentRequiredBatteryLevel);
    if (std::isnan(battery) || battery == 0) {
        job.set(kBackgroundTaskAgentRequiredBatteryLevel, 0.0);
        job.set(kBackgroundTaskAgentJobStatusBatteryLevel, true);
    } else if (battery < 0 || battery > 100) {
        logError("validateAndAddDefaults(%{public}s): Invalid kBackgroundTaskAgentRequiredBatteryLevel: %.1f", client, battery);
        return reject(job);
    } else {
        job.set(kBackgroundTaskAgentJobStatusBatteryLevel, false);
    }

    for (const char* allowed : {kBackgroundTaskAgentAllowedDuringVoiceCall, kBackgroundTaskAgentAllowedDuringRoaming})
        if (!flagIn(job, allowed)) job.set(allowed, false);
    // Written last, so this status appears only once the checks above have passed. Whether the
    // conditions hold is left to evalJobConditions().
    job.set(kBackgroundTaskAgentJobStatus, common::Value::int64(kBackgroundTaskAgentJobNotSatisfied));
    return true;
}

bool areNetworkingRequirementsMet(const common::Value& job, const CurrentDeviceState& state) {
    if (!flagIn(job, kBackgroundTaskAgentNetworkRequired)) return true;
    // Calls and roaming count only against a cellular link; on another kind of link this value is
    // ignored.
    const bool cellularOK = flagIn(job, kBackgroundTaskAgentCellularAllowed) &&
                            (flagIn(job, kBackgroundTaskAgentAllowedDuringVoiceCall) || !state.isInVoiceCall) &&
                            (flagIn(job, kBackgroundTaskAgentAllowedDuringRoaming) || !state.isRoaming);
    // Power connected this very moment reads as 0 and already counts. Plugged in or at level 1,
    // quality 1 is enough; otherwise the link must reach 2.
    const bool anyLinkWillDo = state.currentPowerPluggedinTime >= 0 || job.int64At(kBackgroundTaskAgentPowerOptLevel) == 1;
    const bool linkOK = anyLinkWillDo ? state.primaryLinkQuality != 0 : state.primaryLinkQuality >= 2;
    return linkOK && (!state.primaryLinkIsCellular || cellularOK);
}

// The network is decided first, then the battery, and a timed wait is offered only when nothing
// else is missing.
JobConditionResult evalJobConditions(const common::Value& job, const CurrentDeviceState& state) {
    const TimedRequirement screen = judgeDuration(numberIn(job, kBackgroundTaskAgentScreenBlankedTime), state.currentScreenBlankedTime);
    const TimedRequirement power = judgeDuration(numberIn(job, kBackgroundTaskAgentPowerPluggedinTime), state.currentPowerPluggedinTime);
    const double requiredBattery = numberIn(job, kBackgroundTaskAgentRequiredBatteryLevel);

    JobConditionResult result;
    result.isScreenBlankedSatisfied = screen.holds;
    result.isPowerPluggedinSatisfied = power.holds;
    result.isNetworkSatisfied = areNetworkingRequirementsMet(job, state);
    // A missing requirement (not-a-number) compares false: read it as no requirement.
    result.isBatteryLevelSatisfied = std::isnan(requiredBattery) || state.currentBatteryLevel >= requiredBattery;

    auto waitForBattery = [&] {
        result.isBatteryLevelNotificationNeeded = true;
        result.notificationBatteryLevel = requiredBattery;
    };
    // A requirement may wait only if it is absent or its state already holds, because then time
    // alone can complete it. A screen that is still on rules out a timed wait.
    const bool screenMayWait = !screen.required || screen.currentlyTrue;
    const bool powerMayWait = !power.required || power.currentlyTrue;
    if (!result.isNetworkSatisfied) {
        // Not satisfied, nothing to wait for.
    } else if (screen.holds && power.holds) {
        if (result.isBatteryLevelSatisfied) result.isSatisfied = true;
        else waitForBattery();
    } else if (screenMayWait && powerMayWait) {
        // A low battery takes precedence over pending durations: only the battery notification is
        // requested and the wait time stays -1.
        if (result.isBatteryLevelSatisfied) {
            result.isOnlyTimeWaitNeeded = true;
            // Both durations must be reached, so the longer wait counts: 500 and 20 give 500. A
            // requirement that is absent or reached contributes zero or less and cannot win, since
            // at least one is still pending in this branch.
            result.waitTime = std::max(screen.wait, power.wait);
        } else {
            waitForBattery();
        }
    }
    logNotice("evalJobConditions(%{public}s): isSatisfied = %d, isNetworkSatisfied = %d, isScreenBlankedSatisfied = %d, "
              "isPowerPluggedinSatisfied = %d, isBatteryLevelSatisfied = %d, isBatteryLevelNotificationNeeded = %d, "
              "notificationBatteryLevel = %.1f, isOnlyTimeWaitNeeded = %d, waitTime = %.1f",
              clientNameOf(job), result.isSatisfied, result.isNetworkSatisfied, result.isScreenBlankedSatisfied,
              result.isPowerPluggedinSatisfied, result.isBatteryLevelSatisfied, result.isBatteryLevelNotificationNeeded,
              result.notificationBatteryLevel, result.isOnlyTimeWaitNeeded, result.waitTime);
    return result;
}

}  // namespace jobwindow
