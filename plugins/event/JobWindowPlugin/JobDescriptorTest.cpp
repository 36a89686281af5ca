/*
 * Checks how job descriptors are validated, given defaults and judged against a device state,
 * without a real clock or device. Most tests walk a table whose rows name only the keys and device
 * changes that matter to them. Rows about conditions pass through validation before they are
 * judged, so they see the same defaults as an accepted job. Each row starts from a fresh
 * descriptor, and the device rows from a fresh good state, so rows cannot affect one another.
 */
#include "JobDescriptor.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/events/BackgroundTaskAgentKeys.h"

namespace jobwindow {
namespace {

// A fixed present: validation takes the time as an argument, so window limits can be tested to the
// second.
constexpr double kNow = 800'000'000;  // absolute time
constexpr double kDay = 86'400;

// Takes the keys by value, so adding the client name leaves the caller's table row unchanged.
common::Value job(common::Dictionary keys) {
    keys.emplace(kBackgroundTaskAgentClientName, "com.example.client");
    return common::Value(std::move(keys));
}

// The rows sit on either side of each limit. With a margin of 300 s, a start 299 s ago passes and
// one 301 s ago fails; a window of 35 days and exactly 300 s still passes, because the comparison
// is strict.
TEST(JobDescriptorTest, ValidationAcceptsOnlyWellFormedWindowsAndRequirements) {
    struct Case {
        const char* what;
        common::Dictionary keys;
        bool accepted;
    } cases[] = {
        {"no keys at all", {}, true},
        {"start 299 s in the past", {{kBackgroundTaskAgentJobWindowStartTime, kNow - 299}}, true},
        {"start 301 s in the past", {{kBackgroundTaskAgentJobWindowStartTime, kNow - 301}}, false},
        {"end before start", {{kBackgroundTaskAgentJobWindowStartTime, kNow + 10}, {kBackgroundTaskAgentJobWindowEndTime, kNow + 5}}, false},
        {"window of 35 days and 300 s", {{kBackgroundTaskAgentJobWindowEndTime, kNow + 35 * kDay + 300}}, true},
        {"window one second longer", {{kBackgroundTaskAgentJobWindowEndTime, kNow + 35 * kDay + 301}}, false},
        {"end too far from now",
         {{kBackgroundTaskAgentJobWindowStartTime, kNow + 2 * kDay}, {kBackgroundTaskAgentJobWindowEndTime, kNow + 36 * kDay}},
         false},
        {"cellular without network", {{kBackgroundTaskAgentCellularAllowed, true}}, false},
        {"cellular with network", {{kBackgroundTaskAgentCellularAllowed, true}, {kBackgroundTaskAgentNetworkRequired, true}}, true},
        {"power level 1", {{kBackgroundTaskAgentPowerOptLevel, 1}}, true},
        {"power level 3", {{kBackgroundTaskAgentPowerOptLevel, 3}}, false},
        {"negative screen time", {{kBackgroundTaskAgentScreenBlankedTime, -1.0}}, false},
        {"negative plugged-in time", {{kBackgroundTaskAgentPowerPluggedinTime, -1.0}}, false},
        {"battery 100", {{kBackgroundTaskAgentRequiredBatteryLevel, 100.0}}, true},
        {"battery 100.5", {{kBackgroundTaskAgentRequiredBatteryLevel, 100.5}}, false},
        {"battery below 0", {{kBackgroundTaskAgentRequiredBatteryLevel, -3.0}}, false},
    };
    for (const Case& c : cases) {
        // Puts the row's name into a failure message, since the expectations below are shared by
        // all rows.
        SCOPED_TRACE(c.what);
        common::Value descriptor = job(c.keys);
        EXPECT_EQ(validateAndAddDefaults(descriptor, kNow), c.accepted);
        // The return value and the stored status must agree, as later readers of the descriptor
        // have only the status.
        EXPECT_EQ(statusOf(descriptor), c.accepted ? kBackgroundTaskAgentJobNotSatisfied : kBackgroundTaskAgentJobRejected);
    }
}

// Fixes the full set of defaults, so a change to one of them shows up here even if no condition
// test depends on it.
TEST(JobDescriptorTest, DefaultsMakeAnEmptyRequestAJobWithoutRequirementsThatStartsNow) {
    common::Value descriptor = job({});
    ASSERT_TRUE(validateAndAddDefaults(descriptor, kNow));
    // Exact equality is fine because the given time is stored without any arithmetic.
    EXPECT_EQ(descriptor.doubleAt(kBackgroundTaskAgentJobWindowStartTime), kNow);
    // No end is invented: a job without one stays open-ended.
    EXPECT_FALSE(descriptor.contains(kBackgroundTaskAgentJobWindowEndTime));
    EXPECT_EQ(descriptor.boolAt(kBackgroundTaskAgentJobWindowAdjustTime), true);
    EXPECT_EQ(descriptor.int64At(kBackgroundTaskAgentPowerOptLevel), 2);
    // Not-a-number is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(numberIn(descriptor, kBackgroundTaskAgentScreenBlankedTime)));
    EXPECT_EQ(descriptor.doubleAt(kBackgroundTaskAgentRequiredBatteryLevel), 0.0);
    // Nothing is required, so these four conditions start out as met.
    for (const char* key : {kBackgroundTaskAgentJobStatusNetwork, kBackgroundTaskAgentJobStatusScreenBlanked,
                            kBackgroundTaskAgentJobStatusPowerPluggedin, kBackgroundTaskAgentJobStatusBatteryLevel})
        EXPECT_EQ(descriptor.boolAt(key), true) << key;
    // The keys must hold an explicit false. An absent key gives an empty optional, which does not
    // equal false and would fail.
    for (const char* key : {kBackgroundTaskAgentNetworkRequired, kBackgroundTaskAgentCellularAllowed,
                            kBackgroundTaskAgentAllowedDuringVoiceCall, kBackgroundTaskAgentAllowedDuringRoaming,
                            kBackgroundTaskAgentJobExpired})
        EXPECT_EQ(descriptor.boolAt(key), false) << key;
    // Level 2 by default: the job counts among those waiting for power.
    const CountedConditions counted = countedConditionsOf(descriptor);
    EXPECT_TRUE(counted.powerPluggedin && counted.adjustTime && counted.voiceCall && counted.roaming);
    // These two stay out because the job neither requires a network nor carries a screen-blanked
    // time.
    EXPECT_FALSE(counted.network || counted.screenBlanked);
}

// Pins the order of the checks: the power level is judged before the durations and the battery, so
// a bad level must leave their keys absent. Moving the level check further down would break this
// test.
TEST(JobDescriptorTest, ARejectedRequestKeepsTheKeysAfterTheFailedCheck) {
    common::Value descriptor = job({{kBackgroundTaskAgentPowerOptLevel, 3}});
    ASSERT_FALSE(validateAndAddDefaults(descriptor, kNow));
    EXPECT_FALSE(descriptor.contains(kBackgroundTaskAgentScreenBlankedTime));
    EXPECT_FALSE(descriptor.contains(kBackgroundTaskAgentJobStatusBatteryLevel));
}

// A device with a good non-cellular link and 90 percent battery. The fields left at their defaults
// matter too: the screen is on and power is unplugged, so a row that needs either state must set
// its elapsed time itself.
CurrentDeviceState goodDevice() {
    CurrentDeviceState state;
    state.currentTime = kNow;
    state.currentBatteryLevel = 90;
    state.primaryLinkQuality = 2;
    return state;
}

// Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function returning
// void. After a failure the test goes on with the rejected descriptor.
common::Value validated(common::Dictionary keys) {
    common::Value descriptor = job(std::move(keys));
    EXPECT_TRUE(validateAndAddDefaults(descriptor, kNow));
    return descriptor;
}

// Rows that name no power level are judged at the default of 2, which on battery demands a good
// link. Changing that default would change the meaning of several rows.
TEST(JobDescriptorTest, NetworkRequirementsDependOnLevelPowerAndCellularRestrictions) {
    struct Case {
        const char* what;
        common::Dictionary keys;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*device)(CurrentDeviceState&);
        bool met;
    } cases[] = {
        {"level 2 on battery, poor link", {{kBackgroundTaskAgentNetworkRequired, true}},
         [](CurrentDeviceState& s) { s.primaryLinkQuality = 1; }, false},
        {"level 2 plugged in, poor link", {{kBackgroundTaskAgentNetworkRequired, true}},
         [](CurrentDeviceState& s) { s.primaryLinkQuality = 1; s.currentPowerPluggedinTime = 0; }, true},
        {"level 1 on battery, poor link", {{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentPowerOptLevel, 1}},
         [](CurrentDeviceState& s) { s.primaryLinkQuality = 1; }, true},
        {"level 1, no network", {{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentPowerOptLevel, 1}},
         [](CurrentDeviceState& s) { s.primaryLinkQuality = 0; }, false},
        {"cellular link, cellular not allowed", {{kBackgroundTaskAgentNetworkRequired, true}},
         [](CurrentDeviceState& s) { s.primaryLinkIsCellular = true; }, false},
        {"cellular link during a call, calls not allowed",
         {{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentCellularAllowed, true}},
         [](CurrentDeviceState& s) { s.primaryLinkIsCellular = true; s.isInVoiceCall = true; }, false},
        {"cellular link during a call, calls allowed",
         {{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentCellularAllowed, true},
          {kBackgroundTaskAgentAllowedDuringVoiceCall, true}},
         [](CurrentDeviceState& s) { s.primaryLinkIsCellular = true; s.isInVoiceCall = true; }, true},
        {"non-cellular link during a call", {{kBackgroundTaskAgentNetworkRequired, true}},
         [](CurrentDeviceState& s) { s.isInVoiceCall = true; }, true},
        {"cellular link while roaming, roaming not allowed",
         {{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentCellularAllowed, true}},
         [](CurrentDeviceState& s) { s.primaryLinkIsCellular = true; s.isRoaming = true; }, false},
        {"no network needed", {}, [](CurrentDeviceState& s) { s.primaryLinkQuality = 0; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurrentDeviceState state = goodDevice();
        // Applied to this row's own copy of the state, after the good values, so the row's changes
        // win.
        c.device(state);
        EXPECT_EQ(areNetworkingRequirementsMet(validated(c.keys), state), c.met);
    }
}

// Each row expects one of four outcomes: satisfied, a timed wait, a battery notification, or
// nothing to wait for. With 600 s required and 100 s elapsed, the expected wait is 500.
TEST(JobDescriptorTest, ConditionsSayWhatAnUnsatisfiedJobWaitsFor) {
    struct Case {
        const char* what;
        common::Dictionary keys;
        void (*device)(CurrentDeviceState&);
        bool satisfied;
        // -1 when the row expects no timed wait.
        double waitTime;
        // 101 when the row expects no battery notification, as no battery reaches that level.
        double batteryLevel;
    } cases[] = {
        {"nothing required", {}, [](CurrentDeviceState&) {}, true, -1, 101},
        {"screen blanked 100 s of 600", {{kBackgroundTaskAgentScreenBlankedTime, 600.0}},
         [](CurrentDeviceState& s) { s.currentScreenBlankedTime = 100; }, false, 500, 101},
        {"screen blanked 600 s of 600", {{kBackgroundTaskAgentScreenBlankedTime, 600.0}},
         [](CurrentDeviceState& s) { s.currentScreenBlankedTime = 600; }, true, -1, 101},
        {"screen on while required", {{kBackgroundTaskAgentScreenBlankedTime, 600.0}}, [](CurrentDeviceState&) {}, false, -1, 101},
        {"both durations pending: the longer wait",
         {{kBackgroundTaskAgentScreenBlankedTime, 600.0}, {kBackgroundTaskAgentPowerPluggedinTime, 60.0}},
         [](CurrentDeviceState& s) { s.currentScreenBlankedTime = 550; s.currentPowerPluggedinTime = 10; }, false, 50, 101},
        {"unplugged while required", {{kBackgroundTaskAgentPowerPluggedinTime, 60.0}}, [](CurrentDeviceState&) {}, false, -1, 101},
        {"battery below the required level", {{kBackgroundTaskAgentRequiredBatteryLevel, 95.0}}, [](CurrentDeviceState&) {},
         false, -1, 95},
        {"battery low while a duration is pending",
         {{kBackgroundTaskAgentRequiredBatteryLevel, 95.0}, {kBackgroundTaskAgentScreenBlankedTime, 600.0}},
         [](CurrentDeviceState& s) { s.currentScreenBlankedTime = 100; }, false, -1, 95},
        {"network missing: nothing to wait for",
         {{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentRequiredBatteryLevel, 95.0}},
         [](CurrentDeviceState& s) { s.primaryLinkQuality = 0; }, false, -1, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurrentDeviceState state = goodDevice();
        c.device(state);
        const JobConditionResult result = evalJobConditions(validated(c.keys), state);
        EXPECT_EQ(result.isSatisfied, c.satisfied);
        // The flag is derived from the expected wait, so a row cannot contradict itself: 500 means
        // true, -1 means false.
        EXPECT_EQ(result.isOnlyTimeWaitNeeded, c.waitTime >= 0);
        EXPECT_DOUBLE_EQ(result.waitTime, c.waitTime);
        // Derived in the same way: 95 asks for a notification, 101 does not.
        EXPECT_EQ(result.isBatteryLevelNotificationNeeded, c.batteryLevel <= 100);
        EXPECT_DOUBLE_EQ(result.notificationBatteryLevel, c.batteryLevel);
    }
}

}  // namespace
}  // namespace jobwindow
