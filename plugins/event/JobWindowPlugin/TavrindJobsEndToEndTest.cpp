// The profile daemon's background jobs through this plug-in, all in real processes: tavrind
// asks for its janitor and aggregate-logging windows, the plug-in opens them as the device's
// clock reaches them, and each run does its work and asks for its next window.

#include <algorithm>
#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/device/Device.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/DeviceClock.h"

namespace occurrel::testing {
namespace {

using platform::testkit::waitUntil;
namespace profiles = platform::profiles;

// 03:00 there is 21:30 UTC, and the zone keeps no summer time.
constexpr const char* kTimeZone = "Asia/Kolkata";
constexpr double kThreeOClockLocalAsUTC = 21 * 3600 + 30 * 60;
constexpr double kDay = 86400;

struct Window {
    double start = 0;
    double end = 0;
};

class TavrindJobsTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/JobWindowPlugin.plugin", "JobWindowPlugin");
        ASSERT_THAT(device_.installProgram(TAVRIND_PATH, "/usr/libexec/tavrind"), platform::testkit::Succeeded());
        ASSERT_THAT(device_.installFile(TAVRIND_JOB_FILE, std::string(platform::testkit::kZideveDaemons) + "/com.tamsor.tavrind.plist"),
                    platform::testkit::Succeeded());
        const common::Dictionary entitlements{{std::string(profiles::kConfigurationProfilesEntitlement),
                                               common::Value(common::Array{common::Value("SilentNonUIInstallation")})}};
        ASSERT_THAT(device_.installClient(TAVRIN_PROBE_PATH, "/usr/local/bin/tavrin-probe", entitlements), platform::testkit::Succeeded());
    }

    static double deviceNow() { return platform::testkit::deviceNow().seconds; }
    // The window of the last "Scheduling <what> between <start> and <end>." line.
    std::optional<Window> scheduled(const std::string& what) {
        const std::regex line("Scheduling " + what + " between ([0-9]+) and ([0-9]+)\\.");
        const std::string log = launcherLog();
        std::optional<Window> last;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
            last = Window{std::stod((*it)[1]), std::stod((*it)[2])};
        return last;
    }
    // Waits until the last window asked for opens after `after`.
    std::optional<Window> windowOpeningAfter(const std::string& what, double after) {
        if (!waitUntil([&] {
                auto last = scheduled(what);
                return last && last->start > after;
            }))
            return std::nullopt;
        return scheduled(what);
    }
    // Lets the device's clocks reach `when`.
    void advanceTo(double when) {
        const double by = when - deviceNow();
        ASSERT_GT(by, 0);
        ASSERT_LE(by, kDay);
        ASSERT_TRUE(clocks_->advanceClocks(by));
    }
    void installExpiringProfile(const std::string& identifier, double removal) {
        const common::Dictionary profile{{"PayloadType", "Configuration"}, {"PayloadIdentifier", identifier}, {"PayloadUUID", identifier + "-UUID"},
                                         {"PayloadDisplayName", "Expiring"}, {"PayloadVersion", common::Value::int64(1)},
                                         {"RemovalDate", common::Value(common::Date{removal})}, {"PayloadContent", common::Value(common::Array{})}};
        auto bytes = common::plist::write(common::Value(profile), common::plist::Format::Xml);
        ASSERT_TRUE(bytes);
        const auto file = root() / "expiring.mobileconfig";
        ASSERT_TRUE(common::fs::writeFileAtomically(file, *bytes, 0644));
        auto ran = platform::testkit::runTool({host("/usr/local/bin/tavrin-probe").string(), "call", std::string(profiles::kInstallProfileData),
                                               "[\"@data:" + file.string() + "\", false, {}]"},
                                              root() / "probe.out");
        ASSERT_EQ(ran.status, 0) << ran.output;
        ASSERT_NE(ran.output.find(identifier), std::string::npos) << ran.output;
    }
    bool installed(const std::string& identifier) {
        const auto ids = profiles::Manifest::shared().allInstalledProfileIdentifiers();
        return std::find(ids.begin(), ids.end(), identifier) != ids.end();
    }

    std::shared_ptr<platform::device::Device> clocks_;
};

TEST_F(TavrindJobsTest, TheJanitorRunsAtThreeInTheDevicesZoneAndRemovesAProfileOnlyOnceItIsDue) {
    startLauncher();
    clocks_ = platform::device::Device::connect();
    ASSERT_TRUE(clocks_);
    ASSERT_TRUE(clocks_->setTime(std::nullopt, std::string(kTimeZone)));

    const std::string id = "com.example.expiring";
    const double removal = std::floor(deviceNow()) + 7 * kDay;
    installExpiringProfile(id, removal);
    auto window = windowOpeningAfter("check for expired profiles", 0);
    ASSERT_TRUE(window) << launcherLog();
    // The next 03:00 in the device's zone, for two hours.
    EXPECT_EQ(std::fmod(common::referenceToUnix(window->start) - kThreeOClockLocalAsUTC, kDay), 0) << window->start;
    EXPECT_GT(window->start, deviceNow());
    EXPECT_LE(window->start, deviceNow() + kDay);
    EXPECT_EQ(window->end - window->start, 7200);
    // Aggregate logging asked for its first window at start.
    ASSERT_TRUE(scheduled("aggregate logging")) << launcherLog();

    int nightsKept = 0;
    for (int night = 0; night < 8 && installed(id); ++night) {
        SCOPED_TRACE(night);
        const std::size_t runs = count(launcherLog(), "Performing profile janitor cleanup");
        const double opens = window->start;
        advanceTo(opens + 1);
        ASSERT_TRUE(waitUntil([&] { return count(launcherLog(), "Performing profile janitor cleanup") > runs; })) << launcherLog();
        if (opens >= removal) {
            EXPECT_TRUE(waitUntil([&] { return !installed(id); })) << launcherLog();
            break;
        }
        // Not due yet: it stays, and the next window opens at the next 03:00 or at the removal date.
        window = windowOpeningAfter("check for expired profiles", opens);
        ASSERT_TRUE(window) << launcherLog();
        EXPECT_TRUE(installed(id)) << "removed before it was due";
        ++nightsKept;
        EXPECT_EQ(window->start, std::min(removal, opens + kDay));
        if (night == 0) {
            // The first night ran aggregate logging too; it asks again within a day.
            auto aggregate = windowOpeningAfter("aggregate logging", opens);
            ASSERT_TRUE(aggregate) << launcherLog();
            EXPECT_GT(aggregate->start, opens);
            EXPECT_LE(aggregate->start, opens + 1 + kDay);
        }
    }
    EXPECT_FALSE(installed(id)) << launcherLog();
    EXPECT_GE(deviceNow(), removal);
    EXPECT_GE(nightsKept, 6);
}

// The run's work goes on after the job's event handler returned, on two queues: the daemon,
// ended as idle whenever it holds no transaction, still records the statistics and asks again.
TEST_F(TavrindJobsTest, AggregateLoggingRecordsTheInstalledProfilesAndAsksForItsNextWindow) {
    startLauncher();
    clocks_ = platform::device::Device::connect();
    ASSERT_TRUE(clocks_);
    ASSERT_TRUE(clocks_->setTime(std::nullopt, std::string(kTimeZone)));
    installExpiringProfile("com.example.counted", std::floor(deviceNow()) + 30 * kDay);
    auto window = windowOpeningAfter("aggregate logging", 0);
    ASSERT_TRUE(window) << launcherLog();
    constexpr const char* kInstalledKey = "com.tamsor.tavrin.profiles.installed";

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::size_t runs = count(launcherLog(), "Performing aggregate logging");
        const double opens = window->start;
        advanceTo(opens + 1);
        // Recorded under the device's day, which the advance may have moved past the host's; a
        // run that opened just before the device's midnight may record under the next one.
        const std::int64_t day = platform::testkit::deviceDay();
        ASSERT_TRUE(waitUntil([&] { return count(launcherLog(), "Performing aggregate logging") > runs; })) << launcherLog();
        EXPECT_TRUE(waitUntil([&] {
            auto recorded = platform::telemetry::scalarValueSince(kInstalledKey, day);
            return recorded && *recorded == std::optional<std::int64_t>(1);
        })) << launcherLog();
        window = windowOpeningAfter("aggregate logging", opens);
        ASSERT_TRUE(window) << launcherLog();
        EXPECT_LE(window->start, opens + 1 + kDay);
        ASSERT_TRUE(platform::telemetry::resetTelemetry());
    }
}

}  // namespace
}  // namespace occurrel::testing
