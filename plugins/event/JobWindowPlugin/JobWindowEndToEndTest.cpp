#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/events/BackgroundTaskAgentKeys.h"
#include "common/core/Time.h"
#include "common/prefs/Preferences.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/device/Device.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/DeviceClock.h"

namespace occurrel::testing {
namespace {

using platform::testkit::readText;
using platform::testkit::waitUntil;

// What the monitor logs when a network change restarts its settling wait.
constexpr const char* kSettlingStarted = "Scheduled NSTimer with Time Interval = 5.0";

class JobWindowTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/JobWindowPlugin.plugin", "JobWindowPlugin");
        // Notices on the console channel, so the test can follow the plug-in in the launcher's log.
        auto prefs = common::prefs::Preferences::forDomain("com.tamsor.JobWindowPlugin", common::prefs::User::Mobile);
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(prefs->setValue("logToConsole", true));
    }

    // The events recorded so far, one line each.
    std::vector<std::string> events(const std::filesystem::path& record) {
        std::vector<std::string> lines;
        std::istringstream text(readText(record));
        for (std::string line; std::getline(text, line);)
            if (line.starts_with("event ")) lines.push_back(line);
        return lines;
    }
    bool waitForEvents(const std::filesystem::path& record, std::size_t count) {
        return waitUntil([&] { return events(record).size() >= count; }, std::chrono::seconds(20));
    }
    static bool says(const std::string& event, const char* key, const char* value) {
        return event.find("\"" + std::string(key) + "\": " + value) != std::string::npos;
    }
};

TEST_F(JobWindowTest, ANetworkJobFollowsTheSettledNetworkUntilItsWindowEnds) {
    // A fresh root's device clock reads the host's until the test moves it.
    const double now = common::now().seconds;
    // The window opens once the network is down, and ends after the two changes below.
    auto record = writeSubscriber("com.example.bgtask", "com.tamsor.backgroundtaskagent", "refresh",
                                  common::Value(common::Dictionary{
                                      {kBackgroundTaskAgentClientName, "com.example.bgtask"},
                                      {kBackgroundTaskAgentNetworkRequired, true},
                                      {kBackgroundTaskAgentPowerOptLevel, 1},
                                      {kBackgroundTaskAgentJobWindowStartTime, now + 10},
                                      {kBackgroundTaskAgentJobWindowEndTime, now + 30},
                                  }));
    startLauncher();
    ASSERT_TRUE(logShows("userEventCallback: Add Event")) << launcherLog();
    auto device = platform::device::Device::connect();
    ASSERT_TRUE(device);
    // The device's wall clock, which runs ahead of this process's as the test moves it.
    auto deviceNow = [] { return platform::testkit::deviceNow().seconds; };
    // Each network change restarts the monitor's settling wait; once it has, the test lets the
    // wait pass on the device's clocks.
    std::size_t settling = count(launcherLog(), kSettlingStarted);
    auto settleAfterChange = [&] {
        ASSERT_TRUE(waitUntil([&] { return count(launcherLog(), kSettlingStarted) > settling; })) << launcherLog();
        settling = count(launcherLog(), kSettlingStarted);
        ASSERT_TRUE(device->advanceClocks(5));
    };
    // Until the window opens, a waking timer for its start holds a wake of the device.
    EXPECT_TRUE(waitUntil([&] {
        auto wakes = device->scheduledWakes();
        return wakes && std::any_of(wakes->begin(), wakes->end(), [&](const platform::device::ScheduledWake& wake) {
                   return wake.scheduledBy == "ZAD-com.example.bgtask" && std::abs(wake.date.seconds - (now + 10)) < 1;
               });
    })) << launcherLog();
    ASSERT_TRUE(device->setInterface("en0", false));
    settleAfterChange();
    ASSERT_TRUE(logShows("updateNetworkLinkQuality - primaryLinkQuality = 0")) << launcherLog();

    ASSERT_TRUE(device->setLinkQuality("en0", 60));
    ASSERT_TRUE(device->setInterface("en0", true));
    const double changed = deviceNow();
    // The window has opened on the way; the job hears of the network once it has settled.
    settleAfterChange();
    ASSERT_TRUE(waitForEvents(record, 1)) << launcherLog();
    EXPECT_GT(deviceNow() - changed, 4.5);
    auto seen = events(record);
    EXPECT_TRUE(says(seen[0], kBackgroundTaskAgentJobStatus, "2")) << seen[0];
    EXPECT_TRUE(says(seen[0], kBackgroundTaskAgentMessage, "true")) << seen[0];
    EXPECT_TRUE(says(seen[0], kBackgroundTaskAgentJobStatusNetwork, "true")) << seen[0];

    ASSERT_TRUE(device->setInterface("en0", false));
    settleAfterChange();
    ASSERT_TRUE(waitForEvents(record, 2)) << launcherLog();
    seen = events(record);
    EXPECT_TRUE(says(seen[1], kBackgroundTaskAgentJobStatus, "3")) << seen[1];
    EXPECT_TRUE(says(seen[1], kBackgroundTaskAgentJobExpired, "false")) << seen[1];

    // On to the window's end.
    ASSERT_TRUE(device->advanceClocks(std::max(now + 30 - deviceNow(), 0.0) + 1));
    ASSERT_TRUE(waitForEvents(record, 3)) << launcherLog();
    seen = events(record);
    EXPECT_TRUE(says(seen[2], kBackgroundTaskAgentJobExpired, "true")) << seen[2];
    EXPECT_TRUE(says(seen[2], kBackgroundTaskAgentJobStatus, "3")) << seen[2];
    EXPECT_GE(deviceNow(), now + 30 - 1);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(JobWindowTest, WhenRequestsAreIgnoredNoneIsAnswered) {
    auto prefs = common::prefs::Preferences::forDomain("com.tamsor.JobWindowPlugin", common::prefs::User::Mobile);
    ASSERT_TRUE(prefs && prefs->setValue("ignoreRequests", true));
    auto record = writeSubscriber("com.example.bad", "com.tamsor.backgroundtaskagent", "bad",
                                  common::Value(common::Dictionary{{kBackgroundTaskAgentCellularAllowed, true}}));
    startLauncher();
    ASSERT_TRUE(logShows("zadInstall: registered emptyUserEventCallback")) << launcherLog();
    // A request that reaches the manager is answered at once, rejected.
    EXPECT_FALSE(waitUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(2)));
    EXPECT_EQ(launcherLog().find("userEventCallback"), std::string::npos);
}

TEST_F(JobWindowTest, AMalformedRequestIsSentBackRejectedAtOnce) {
    auto record = writeSubscriber("com.example.bad", "com.tamsor.backgroundtaskagent", "bad",
                                  common::Value(common::Dictionary{{kBackgroundTaskAgentClientName, "com.example.bad"},
                                                                   {kBackgroundTaskAgentCellularAllowed, true}}));
    startLauncher();
    ASSERT_TRUE(waitForEvents(record, 1)) << launcherLog();
    auto seen = events(record);
    EXPECT_TRUE(says(seen[0], kBackgroundTaskAgentJobStatus, "1")) << seen[0];
    EXPECT_TRUE(logShows("validateAndAddDefaults(com.example.bad): kBackgroundTaskAgentCellularAllowed set to true"))
        << launcherLog();
    // The power-log event is reported after the rejection has gone out.
    common::Result<std::vector<platform::telemetry::PowerLogEvent>> logged;
    ASSERT_TRUE(waitUntil([&] { return (logged = platform::telemetry::powerLogEvents("ZAD Job")) && !logged->empty(); }))
        << launcherLog();
    ASSERT_EQ(logged->size(), 1u);
    EXPECT_EQ(logged->front().payload.stringAt("name") ? *logged->front().payload.stringAt("name") : "", "bad");
    EXPECT_EQ(logged->front().payload.stringAt("client") ? *logged->front().payload.stringAt("client") : "", "com.example.bad");
}

}  // namespace
}  // namespace occurrel::testing
