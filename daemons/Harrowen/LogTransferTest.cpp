// Harrowen as the launch service runs it: its activities run through the control tool, the
// proxied device's calls read back, the disable preference and its notification.

#include <gtest/gtest.h>

#include "common/prefs/Preferences.h"
#include "daemons/Harrowen/LogTransfer.h"
#include "common/plist/PropertyList.h"
#include "platform/telemetry/ProxiedDevice.h"
#include "platform/testkit/DeviceClock.h"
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
    // A distributed notification the job subscribes to, as the launcher hands it over.
    void notify(const char* subscription) {
        ASSERT_EQ(device_.zidevectl({"fire", "com.tamsor.harrowen", kNotificationStream, subscription}).status, 0);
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
    // A success an hour ago on the device's clock: not due.
    auto preferences = common::prefs::Preferences::forDomain(kPreferenceDomain, common::prefs::User::Mobile);
    ASSERT_TRUE(preferences && preferences->setValue("LastSuccess", Value(common::Date{platform::testkit::deviceNow().seconds - 3600})));
    runActivity(kWatchdog);
    runActivity(kScheduledRun);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return calls().size() >= 5; }));
    EXPECT_EQ(calls()[3], call("sendDeviceMetadata")) << "the watchdog started nothing";
    // The notification only says that resuming is not supported.
    notify(kDisableNotification);
    EXPECT_TRUE(logged("Sorry, but xpc_activity doesn't support resuming a suspended schedule"));
}

TEST_F(LogTransferTest, DisabledSubmissionStartsNothingAndTheNotificationSuspends) {
    boot(true);
    runActivity(kScheduledRun);
    EXPECT_TRUE(logged("Ignoring ScheduledRun; DisableLogSubmission is set"));
    runActivity(kWatchdog);
    EXPECT_TRUE(logged("Ignoring RidarDog; DisableLogSubmission is set"));
    EXPECT_TRUE(calls().empty());
    notify(kDisableNotification);
    EXPECT_TRUE(logged("Log submission disabled; schedules suspended"));
}

// A notification of another name is only logged.
TEST_F(LogTransferTest, OtherNotificationsAreOnlyLogged) {
    boot(true);
    // The job's definition with one more subscription, loaded again.
    const std::string definition = std::string(platform::testkit::kZideveDaemons) + "/com.tamsor.harrowen.plist";
    auto job = common::plist::readFile(device_.host(definition));
    ASSERT_TRUE(job && job->dictionary());
    common::Dictionary keys = *job->dictionary();
    common::Dictionary events = *keys["LaunchEvents"].dictionary();
    common::Dictionary matching = *events[kNotificationStream].dictionary();
    matching["com.example.Other"] = Value(common::Dictionary{{"Name", "com.example.Other"}});
    events[kNotificationStream] = Value(std::move(matching));
    keys["LaunchEvents"] = Value(std::move(events));
    ASSERT_EQ(device_.zidevectl({"unload", "com.tamsor.harrowen"}).status, 0);
    ASSERT_TRUE(device_.writeJob("com.tamsor.harrowen", std::move(keys)));
    ASSERT_EQ(device_.zidevectl({"load", definition}).status, 0);

    // The name is the daemon's to redact; what counts is one line per notification and that
    // only the disable notification suspends.
    auto count = [&](const std::string& text) {
        const std::string log = platform::testkit::readText(device_.jobLog("com.tamsor.harrowen"));
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    notify("com.example.Other");
    EXPECT_TRUE(logged(" notification."));
    notify(kDisableNotification);
    EXPECT_TRUE(logged("Log submission disabled; schedules suspended"));
    EXPECT_EQ(count(" notification."), 2u);
    EXPECT_EQ(count("Log submission disabled"), 1u);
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
