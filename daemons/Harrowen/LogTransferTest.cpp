// Harrowen as the launch service runs it: its activities run through the control tool, the
// proxied device's calls read back, the disable preference and its notification.

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/prefs/Preferences.h"
#include "daemons/Harrowen/LogTransfer.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/telemetry/ProxiedDevice.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"

namespace harrowen {
namespace {

using common::Value;

Value call(const char* name, std::optional<const char*> job = std::nullopt) {
    common::Dictionary out{{"Call", name}};
    if (job) out["Job"] = *job;
    return Value(std::move(out));
}

class LogTransferTest : public ::testing::Test {
protected:
    void boot(std::optional<bool> disabled) {
        if (disabled) {
            auto preferences = common::prefs::Preferences::forDomain(kPreferenceDomain, common::prefs::User::Mobile);
            ASSERT_TRUE(preferences && preferences->setValue("DisableLogSubmission", Value(*disabled)));
        }
        ASSERT_TRUE(device_.boot());
    }
    void runActivity(const char* activity) {
        ASSERT_EQ(device_.zidevectl({"run-activity", "com.tamsor.harrowen", activity}).status, 0);
    }
    std::vector<Value> calls() { return platform::telemetry::proxiedDeviceCalls().value_or(std::vector<Value>{}); }
    bool logged(const char* text) { return device_.waitForLogLine(device_.jobLog("com.tamsor.harrowen"), text, std::chrono::seconds(10)); }

    platform::testkit::Device device_{[] {
        platform::testkit::DeviceOptions options;
        options.components = {"Harrowen"};
        return options;
    }()};
};

TEST_F(LogTransferTest, ScheduledRunSendsMetadataThenTheGroupAndTheWatchdogATransfer) {
    boot(std::nullopt);
    runActivity(kScheduledRun);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return calls().size() >= 2; }));
    EXPECT_EQ(calls(), (std::vector<Value>{call("sendDeviceMetadata"), call("transferGroup", "<scheduled>")}));
    // Without a last success the watchdog is due.
    runActivity(kWatchdog);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return calls().size() >= 3; }));
    EXPECT_EQ(calls().back(), call("transferLog", "<watchdog>"));
    // A success an hour ago: not due.
    auto preferences = common::prefs::Preferences::forDomain(kPreferenceDomain, common::prefs::User::Mobile);
    ASSERT_TRUE(preferences && preferences->setValue("LastSuccess", Value(common::dateFromUnix(common::nowUnix() - 3600))));
    runActivity(kWatchdog);
    runActivity(kScheduledRun);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return calls().size() >= 5; }));
    EXPECT_EQ(calls()[3], call("sendDeviceMetadata")) << "the watchdog started nothing";
    // The notification only says that resuming is not supported.
    ASSERT_TRUE(platform::notecenter::postToDevice("distributed", {kDisableNotification, std::nullopt, std::nullopt}));
    EXPECT_TRUE(logged("Sorry, but xpc_activity doesn't support resuming a suspended schedule"));
}

TEST_F(LogTransferTest, DisabledSubmissionStartsNothingAndTheNotificationSuspends) {
    boot(true);
    runActivity(kScheduledRun);
    EXPECT_TRUE(logged("Ignoring ScheduledRun; DisableLogSubmission is set"));
    runActivity(kWatchdog);
    EXPECT_TRUE(logged("Ignoring RidarDog; DisableLogSubmission is set"));
    EXPECT_TRUE(calls().empty());
    ASSERT_TRUE(platform::notecenter::postToDevice("distributed", {kDisableNotification, std::nullopt, std::nullopt}));
    EXPECT_TRUE(logged("Log submission disabled; schedules suspended"));
}

// The flag is read at each run: turning it off takes effect without a restart.
TEST_F(LogTransferTest, TheFlagIsReadAtEachRun) {
    boot(true);
    runActivity(kWatchdog);
    EXPECT_TRUE(logged("Ignoring RidarDog; DisableLogSubmission is set"));
    auto preferences = common::prefs::Preferences::forDomain(kPreferenceDomain, common::prefs::User::Mobile);
    ASSERT_TRUE(preferences && preferences->setValue("DisableLogSubmission", Value(false)));
    runActivity(kWatchdog);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !calls().empty(); }));
    EXPECT_EQ(calls(), std::vector<Value>{call("transferLog", "<watchdog>")});
}

}  // namespace
}  // namespace harrowen
