// fxreporter: the counts and floors of its report, and the tool on a booted device whose apps
// carry plug-ins.

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/pluginhost/PlugInHost.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/DeviceClock.h"
#include "platform/testkit/Processes.h"
#include "tools/fxreporter/PlugInReport.h"

namespace fxreporter {
namespace {

using platform::pluginhost::PlugIn;

// Without a `point` the attribute is left out altogether, which is what sends the plug-in to the
// unknown group.
PlugIn plugin(std::string identifier, std::int64_t election, std::optional<std::string> point) {
    PlugIn p;
    p.identifier = std::move(identifier);
    p.userElection = election;
    if (point) p.attributes[std::string(platform::pluginhost::kProtocolAttribute)] = *point;
    return p;
}

TEST(PlugInReportTest, PowerOfTwoFloors) {
    // Covers zero, exact powers, which stay as they are, and values between two powers, which drop
    // to the lower one.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {1, 1}, {3, 2}, {5, 4}, {8, 8}, {1000, 512}};
    for (const auto& [x, floor] : cases) EXPECT_EQ(powerOfTwoFloor(x), floor) << x;
}

// Five keyboard plug-ins are reported as 4. Three of them have election 1, reported as 2; those
// with elections 0 and 2 are not counted as enabled. The plug-in without an extension point and
// the one with an unlisted point form two more groups, giving three types and seven plug-ins, and
// the total 7 is reported as 4.
TEST(PlugInReportTest, GroupsAreCountedAndTheKnownOnesReported) {
    const std::vector<PlugIn> plugins{
        plugin("com.tamsor.kb.a", 1, "com.tamsor.keyboard-service"), plugin("com.tamsor.kb.b", 1, "com.tamsor.keyboard-service"),
        plugin("org.example.kb", 1, "com.tamsor.keyboard-service"),  plugin("org.example.off", 0, "com.tamsor.keyboard-service"),
        plugin("com.tamsor.kb.c", 2, "com.tamsor.keyboard-service"), plugin("org.example.bare", 1, std::nullopt),
        plugin("org.example.other", 1, "org.example.point"),
    };
    std::map<std::string, std::int64_t> set;
    const Totals totals = report(plugins, [&](const std::string& key, std::int64_t value) { set[key] = value; });
    EXPECT_EQ(totals.plugins, 7);
    EXPECT_EQ(totals.types, 3u);
    // The whole map is compared, so an extra key fails the test just as a missing or wrong one
    // does.
    EXPECT_EQ(set, (std::map<std::string, std::int64_t>{{"com.tamsor.fennix.keyboard.extensionsinstalled", 4},
                                                         {"com.tamsor.fennix.keyboard.enabled", 2},
                                                         {"com.tamsor.fennix.extensionsinstalled", 4}}))
        << "no statistic for unknown or unlisted extension points";
}

// The tool over the plug-ins of the installed apps and the wearer's elections.
TEST(PlugInReportTest, ToolReportsTheInstalledPlugIns) {
    platform::testkit::Device device{[] {
        platform::testkit::DeviceOptions options;
        options.components = {"fxreporter"};
        return options;
    }()};
    ASSERT_TRUE(device.boot());
    platform::appregistry::ApplicationProxy app;
    app.bundleIdentifier = "org.example.app";
    app.applicationType = "User";
    // Three share plug-ins, of which two are elected below: the installed count 3 has the floor 2,
    // and the enabled count 2 is its own floor.
    for (const char* id : {"org.example.app.share", "org.example.app.share2", "org.example.app.share3"}) {
        platform::appregistry::PluginProxy p;
        p.bundleIdentifier = id;
        p.protocol = "com.tamsor.share-services";
        app.fennixPlugins.push_back(p);
    }
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app}));
    ASSERT_TRUE(platform::pluginhost::PlugInHost::setUserElection("org.example.app.share", 1));
    ASSERT_TRUE(platform::pluginhost::PlugInHost::setUserElection("org.example.app.share2", 1));
    // The tool records under the device's day: from the one the test began on.
    const auto firstDay = platform::testkit::deviceDay();
    // The process id in the name keeps test processes that run at the same time from writing to
    // one another's output file.
    const auto out = std::filesystem::path(::testing::TempDir()) / ("fxreporter-" + std::to_string(::getpid()) + ".out");
    const std::string program = device.host("/usr/libexec/fxreporter").string();
    // A bad option ends with status 2 and prints the usage. The text is read back from `out`
    // before the next run, which uses the same path.
    EXPECT_EQ(platform::testkit::runTool({program, "--bogus"}, out).status, 2);
    EXPECT_NE(platform::testkit::readText(out).find("Usage: \tfxreporter [-d|--debug] [-v|--verbose]\n"), std::string::npos);
    ASSERT_EQ(platform::testkit::runTool({program, "-d", "--verbose"}, out).status, 0) << platform::testkit::readText(out);
    // Gives -1 both when the read fails and when no value was recorded. A floor is never negative,
    // so -1 cannot pass for a reported count.
    auto scalar = [&](const char* key) {
        auto value = platform::telemetry::scalarValueSince(key, firstDay);
        return value && *value ? **value : -1;
    };
    EXPECT_EQ(scalar("com.tamsor.fennix.social.extensionsinstalled"), 2);
    EXPECT_EQ(scalar("com.tamsor.fennix.social.enabled"), 2);
    // Only a lower bound, because the total covers every plug-in the tool discovers and not just
    // the three installed here. Those three alone already give a floor of 2.
    EXPECT_GE(scalar("com.tamsor.fennix.extensionsinstalled"), 2);
    std::filesystem::remove(out);
}

// Plug-ins that cannot be discovered (the elections cannot be read): status 1, no statistic.
TEST(PlugInReportTest, ADiscoveryThatFailsEndsWithStatusOne) {
    platform::testkit::Device device{[] {
        platform::testkit::DeviceOptions options;
        options.components = {"fxreporter"};
        return options;
    }()};
    ASSERT_TRUE(device.boot());
    const auto elections = common::fs::sharedPlatformStateDir() / "pluginhost" / "Elections.plist";
    // Opening an output stream creates the file but not its folders, so they have to exist first.
    std::filesystem::create_directories(elections.parent_path());
    // The temporary stream is closed at the end of this statement, so the unreadable content is in
    // the file before the tool starts.
    std::ofstream(elections) << "not a property list";
    // Taken before the run, so that a statistic recorded after a change of day during the test
    // would still be found.
    const auto firstDay = platform::testkit::deviceDay();
    const auto out = std::filesystem::path(::testing::TempDir()) / ("fxreporter-" + std::to_string(::getpid()) + ".out");
    const auto run = platform::testkit::runTool({device.host("/usr/libexec/fxreporter").string()}, out);
    // The file can go before the checks, since they read the output held in `run`, and a failed
    // check then leaves nothing behind.
    std::filesystem::remove(out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Discovery of plugins fails: "), std::string::npos) << run.output;
    // The overall total is the one statistic a completed report sets whatever plug-ins it finds,
    // so its absence shows that the tool stopped before reporting.
    auto total = platform::telemetry::scalarValueSince("com.tamsor.fennix.extensionsinstalled", firstDay);
    EXPECT_FALSE(total && *total) << "no statistic";
}

}  // namespace
}  // namespace fxreporter
