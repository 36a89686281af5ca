#include <gtest/gtest.h>

#include <fstream>

#include "common/core/Time.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"

namespace occurrel::testing {
namespace {

using platform::testkit::waitUntil;

class OccurrelTest : public OccurrelFixture {
protected:
    // The alarm plug-in, a bundle naming an initializer it lacks and a legacy bundle without
    // "CFPlugInFactories".
    void installPluginFolder() {
        installBundle(std::string(BUNDLES_DIR) + "/alarm.plugin", "alarm");
        auto missing = installBundle(std::string(BUNDLES_DIR) + "/alarm.plugin", "missing");
        writePlist(missing / "Info.plist", common::Value(common::Dictionary{{"CFBundleIdentifier", "com.example.missing"},
                                                                            {"CFBundleExecutable", "alarm"},
                                                                            {"XPCEventModuleInitializer", "no_such_initializer"}}));
        auto legacy = installBundle(std::string(BUNDLES_DIR) + "/alarm.plugin", "legacy");
        writePlist(legacy / "Info.plist",
                   common::Value(common::Dictionary{{"CFBundleIdentifier", "com.example.legacy"}, {"CFBundleExecutable", "alarm"}}));
        auto factory = host(kPluginFolder) / "factory.plugin";
        std::filesystem::create_directories(factory);
        std::filesystem::copy_file(LEGACY_TEST_PLUGIN, factory / "factory");
        writePlist(factory / "Info.plist",
                   common::Value(common::Dictionary{
                       {"CFBundleIdentifier", "com.example.factory"},
                       {"CFBundleExecutable", "factory"},
                       {"CFPlugInFactories", common::Dictionary{{"FB86416D-6164-2070-726F-70735C216EC0", "TestFactory"}}}}));
        // A bundle folder whose Info dictionary is no property list.
        auto unreadable = installBundle(std::string(BUNDLES_DIR) + "/alarm.plugin", "unreadable");
        std::ofstream(unreadable / "Info.plist") << "not a property list";
    }

    common::Value alarmNow() {
        return common::Value(common::Dictionary{{"Date", common::Value(common::now())}});
    }
};

TEST_F(OccurrelTest, StartedByHandItSaysSoAndExits) {
    auto out = root() / "byhand.out";
    pid_t pid = platform::testkit::spawn({OCCURREL_PATH}, {.output = out, .newProcessGroup = false});
    int status = platform::testkit::waitForExit(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(platform::testkit::readText(out), "This program is not meant to be run directly.\n");
}

TEST_F(OccurrelTest, LoadsThePluginFolderSkippingBrokenBundlesAndServesTheStreams) {
    installPluginFolder();
    auto record = writeSubscriber("com.example.alarmed", "com.tamsor.alarm", "a", alarmNow());
    startLauncher();
    ASSERT_TRUE(logShows("All plugins finished initializing"));
    ASSERT_TRUE(waitUntil([&] { return platform::testkit::readText(record).find("event") != std::string::npos; }))
        << launcherLog();
    std::string log = launcherLog();
    EXPECT_EQ(count(log, "missing.plugin: dlsym(no_such_initializer) failed"), 1u) << log;
    EXPECT_EQ(count(log, "does not support IOccurrel"), 0u);
    EXPECT_EQ(count(log, "Failed to copy info dictionary for bundle " + host(kPluginFolder).string() + "/unreadable.plugin"), 1u)
        << log;
    // The factory plug-in was installed on the main thread before the wait.
    EXPECT_LT(log.find("Initializer for " + host(kPluginFolder).string() + "/factory.plugin finished"),
              log.find("Waiting for plugins to finish initializing..."))
        << log;
    EXPECT_LT(log.find("Waiting for plugins to finish initializing..."), log.find("All plugins finished initializing"));
}

TEST_F(OccurrelTest, AnEmptyPluginFolderStillFinishesStartUp) {
    startLauncher();
    EXPECT_TRUE(logShows("All plugins finished initializing"));
    EXPECT_TRUE(logShows("Starting runloop"));
}

TEST_F(OccurrelTest, InALoginWindowSessionNoSubscribedJobStarts) {
    installPluginFolder();
    auto record = writeSubscriber("com.example.alarmed", "com.tamsor.alarm", "a", alarmNow());
    startLauncher({"--agent-session", "LoginWindow"});
    ASSERT_TRUE(logShows("Starting runloop"));
    // The past-due alarm would fire at once if its stream were active.
    EXPECT_FALSE(waitUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(2)));
    EXPECT_EQ(listedPid("com.example.alarmed"), 0);
}

TEST_F(OccurrelTest, APluginFolderOthersMayWriteIsNotLoaded) {
    installPluginFolder();
    std::filesystem::permissions(host(kPluginFolder), std::filesystem::perms(0777));
    auto record = writeSubscriber("com.example.alarmed", "com.tamsor.alarm", "a", alarmNow());
    startLauncher();
    ASSERT_TRUE(logShows("All plugins finished initializing"));
    EXPECT_NE(launcherLog().find("refusing plug-in folder"), std::string::npos);
    EXPECT_FALSE(waitUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace occurrel::testing
