#include <gtest/gtest.h>

#include "KMTestSupport.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "libs/usageanalytics/DailyReportService.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/notify/Notify.h"
#include "platform/shell/ShellSimulator.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/DeviceClock.h"

namespace occurrel::testing {
namespace {

using platform::testkit::waitUntil;
using platform::shell::ShellSimulator;

class KMEventListenerTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/KMEventListenerPlugin.plugin", "KMEventListenerPlugin");
    }
    void start() {
        startLauncher();
        ASSERT_TRUE(logShows("All plugins finished initializing")) << launcherLog();
        firstDay_ = platform::testkit::deviceDay();
    }
    // Recorded under the device's day, from the one the test began on.
    std::optional<std::int64_t> scalar(const std::string& key) const {
        auto value = platform::telemetry::scalarValueSince(key, firstDay_);
        return value ? *value : std::nullopt;
    }

    std::int64_t firstDay_ = 0;
};

TEST_F(KMEventListenerTest, AnAppUsedForTenSecondsIsCountedAndHandedToTheDailyReport) {
    ASSERT_NO_FATAL_FAILURE(start());

    // The shell stamps the changes: ten seconds in the foreground without waiting for them.
    const std::int64_t launched = platform::clockNow(platform::Clock::Uptime);
    ASSERT_TRUE(ShellSimulator::reportApplicationState({4242, "A", platform::shell::kStateForegroundRunning, false, launched}));
    ASSERT_TRUE(ShellSimulator::reportApplicationState(
        {4242, "A", platform::shell::kStateBackgroundRunning, false, launched + 10'000'000'000LL}));
    ASSERT_TRUE(waitUntil([&] { return scalar("appActiveTime.A").has_value(); })) << launcherLog();
    EXPECT_EQ(scalar("appLaunchCount.A"), 1);
    EXPECT_EQ(scalar("appActivationCount.A"), 1);
    EXPECT_EQ(scalar("appActiveTime.A"), 10);

    kmevents::testing::DailyReportService service;
    ASSERT_TRUE(platform::notify::post(usageanalytics::kActivatedAppsRequestNotification));
    auto message = service.next();
    ASSERT_TRUE(message) << launcherLog();
    EXPECT_EQ(message->int64At("operation"), 2);
    const common::Array* apps = message->arrayAt("app_data");
    ASSERT_TRUE(apps);
    ASSERT_EQ(apps->size(), 1u);
    EXPECT_EQ(*apps->front().stringAt("bundle_id"), "A");
    EXPECT_EQ(*apps->front().stringAt("version"), "???");
    EXPECT_EQ(apps->front().dataAt("uuid")->size(), 16u);
}

TEST_F(KMEventListenerTest, AnInstallReportedByTheRegistryReachesTheDailyReport) {
    ASSERT_NO_FATAL_FAILURE(start());
    platform::appregistry::ApplicationProxy installed;
    installed.bundleIdentifier = "com.example.installed";
    installed.bundleVersion = "31";
    installed.shortVersionString = "3.1";
    installed.applicationType = platform::appregistry::kUserApplicationType;
    installed.itemID = 4242;
    platform::appregistry::ApplicationProxy system = installed;
    system.bundleIdentifier = "com.example.system";
    system.applicationType = platform::appregistry::kSystemApplicationType;
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({installed, system}));

    kmevents::testing::DailyReportService service;
    // The install and the request travel different ways: ask until the install has been heard.
    std::optional<common::Value> message;
    ASSERT_TRUE(waitUntil([&] {
        if (!platform::notify::post(usageanalytics::kActivatedAppsRequestNotification)) return false;
        message = service.next();
        return message && message->arrayAt("app_data") && !message->arrayAt("app_data")->empty();
    })) << launcherLog();
    const common::Array& apps = *message->arrayAt("app_data");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(*apps.front().stringAt("bundle_id"), "com.example.installed");
    EXPECT_EQ(*apps.front().stringAt("version"), "31 (3.1)");
    EXPECT_EQ(apps.front().int64At("corrick_id"), 4242);
}

TEST_F(KMEventListenerTest, ThermalLevelsAreRecordedAsTheyChange) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto device = platform::device::Device::connect();
    for (std::int64_t level : {3, 1}) ASSERT_TRUE(device->setThermalLevel(level));
    auto samples = [&] {
        auto recorded = platform::telemetry::distributionSamplesSince("com.tamsor.homlet.thermalLevels", firstDay_);
        std::vector<double> values;
        for (const auto& sample : recorded.value_or(std::vector<platform::telemetry::DistributionSample>{})) values.push_back(sample.value);
        return values;
    };
    ASSERT_TRUE(waitUntil([&] { return samples().size() == 2; })) << launcherLog();
    EXPECT_EQ(samples(), (std::vector<double>{3, 1}));
}

}  // namespace
}  // namespace occurrel::testing
