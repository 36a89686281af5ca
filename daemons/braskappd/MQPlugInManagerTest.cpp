// The extension records and the plug-in manager over them: records made only for native wrist
// apps, the background-task markers that outlive the daemon, connection state, the interface
// flags and what the queries and reports make of them.

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/braskappd/MQBraskPlugInManager.h"
#include "daemons/braskappd/MQExtension.h"
#include "platform/appregistry/AppRegistrySimulator.h"

namespace braskappd {
namespace {

// SetUp registers this app with a bundle URL and one plug-in, so a record can be made for it. The
// app below gets neither.
constexpr const char* kNative = "com.example.native";
constexpr const char* kPhoneHosted = "com.example.phonehosted";

// One client callback flattened to a kind, an app and a number, so that a test can compare a whole
// sequence with one EXPECT_EQ on a vector. A bool is stored as 0 or 1.
struct Report {
    std::string what;
    std::string app;
    std::uint64_t value = 0;
    friend bool operator==(const Report&, const Report&) = default;
};

// Keeps the callbacks in the order they arrive. The second argument of
// extensionGotUnknownInterfaceController is dropped, so a test that needs it has to extend Report.
class RecordingClient final : public MQPlugInManagerClient {
public:
    void setExtensionWithServerIdentifier(const std::string& app, bool debugging) override {
        reports.push_back({"debugging", app, debugging});
    }
    void uiActiveStateDidChange(const std::string& app, std::uint64_t type) override { reports.push_back({"state", app, type}); }
    void extensionGotUnknownInterfaceController(const std::string& app, const std::string&) override {
        reports.push_back({"unknown", app, 0});
    }
    std::vector<Report> reports;
};

// The manager is a shared instance and the extension records are static state of MQExtension, so
// both outlive a single test. The fixture therefore resets the records on the way in and on the
// way out, and lends the manager a client just for the length of the test.
class MQPlugInManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MQExtension::resetForTesting();
        platform::appregistry::ApplicationProxy native;
        native.bundleIdentifier = kNative;
        native.bundleURL = "/Applications/Native.app";
        native.isWristelApp = true;
        // The plug-in identifier is the app's plus ".ext", giving "com.example.native.ext", which
        // the first test expects back from the record.
        native.fennixPlugins.push_back({std::string(kNative) + ".ext", "com.tamsor.wristel", "/Applications/Native.app/PlugIns/Ext.appex", {}});
        platform::appregistry::ApplicationProxy hosted;
        hosted.bundleIdentifier = kPhoneHosted;
        hosted.isWristelApp = true;
        ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({native, hosted}));
        manager_.setClient(&client_);
    }
    // The manager outlives this fixture, so it has to let go of client_ before that member is
    // destroyed.
    void TearDown() override {
        manager_.setClient(nullptr);
        MQExtension::resetForTesting();
    }
    // Host path of a capability marker: the cache folder, the app identifier and the suffix, so
    // ".y" ends in "/com.example.native.y". The folder is dereferenced unchecked and must exist as
    // a value.
    std::filesystem::path marker(const char* suffix) const {
        auto folder = MQExtension::handlesBackgroundTasksCacheDirectory();
        return common::fs::hostPath(*folder + "/" + kNative + suffix);
    }

    // Members are built in declaration order, so the temporary device root is in place before the
    // manager is first asked for, and it goes away after the client.
    common::testing::TempDeviceRoot root_;
    RecordingClient client_;
    MQBraskPlugInManager& manager_ = MQBraskPlugInManager::sharedPlugInManager();
};

TEST_F(MQPlugInManagerTest, RecordsExistOnlyForAppsWithANativeExtension) {
    // With false as second argument the call is a plain lookup, and nothing has made a record yet.
    // With true it makes one if it can.
    EXPECT_FALSE(MQExtension::extensionWithAppIdentifier(kNative, false));
    common::log::Capture capture;
    // Being an installed wrist app is not enough: this one has no plug-in, so even a call that may
    // create gets nothing, and the failure is logged.
    EXPECT_FALSE(MQExtension::extensionWithAppIdentifier(kPhoneHosted, true));
    EXPECT_TRUE(capture.contains("Failed to find extension"));
    auto record = MQExtension::extensionWithAppIdentifier(kNative, true);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->extensionIdentifier(), "com.example.native.ext");
    // The plain lookup now finds the record made above rather than a second one.
    EXPECT_EQ(MQExtension::extensionWithAppIdentifier(kNative, false), record);
    // In a fresh record -1 stands for "not known", for the process as well as for the
    // background-task capability.
    EXPECT_EQ(record->lastKnownPID(), -1);
    EXPECT_EQ(record->handlesBackgroundTasks(), -1);
}

TEST_F(MQPlugInManagerTest, TheBackgroundTaskCapabilityIsCachedInOneMarker) {
    auto record = MQExtension::extensionWithAppIdentifier(kNative, true);
    ASSERT_TRUE(record);
    record->setHandlesBackgroundTasks(1);
    EXPECT_TRUE(std::filesystem::exists(marker(".y")));
    // Changing the answer has to remove the old marker as well as write the new one. If both files
    // stayed, a later start could not tell which is current.
    record->setHandlesBackgroundTasks(0);
    EXPECT_TRUE(std::filesystem::exists(marker(".n")));
    EXPECT_FALSE(std::filesystem::exists(marker(".y")));
    // Going back to unknown leaves the marker alone, so the last definite answer is still there
    // for the next start.
    record->setHandlesBackgroundTasks(-1);
    EXPECT_TRUE(std::filesystem::exists(marker(".n")));
    // A new daemon's record starts from the marker.
    MQExtension::resetForTesting();
    // The reset dropped the record in memory but not the file. The new record reads ".n" and
    // starts at 0 instead of -1.
    EXPECT_EQ(MQExtension::extensionWithAppIdentifier(kNative, true)->handlesBackgroundTasks(), 0);
}

TEST_F(MQPlugInManagerTest, ForegroundAndNotificationReportsFollowTheFlags) {
    manager_.appDidEnterBackground(kNative);  // no record, nothing to report
    manager_.appWillEnterForeground(kNative);
    // The app is already in the foreground, so this repeat adds no report: the two foreground
    // calls together give the single state 1 expected below.
    manager_.appWillEnterForeground(kNative);
    manager_.notificationUIDidBecomeActive(kNative, "A-");
    manager_.notificationUIDidBecomeActive(kNative, "B-");
    // Notification interfaces are tracked by identifier. "A-" resigning is reported, again as
    // state 2, but "B-" is still active, so the notification flag stays set until the call for
    // "B-" further down.
    manager_.notificationUIWillResignActive(kNative, "A-");
    EXPECT_EQ(client_.reports, (std::vector<Report>{{"state", kNative, 1}, {"state", kNative, 2}, {"state", kNative, 2}, {"state", kNative, 2}}));
    EXPECT_TRUE(manager_.fetchExtensionUIActiveStateForBundleID(kNative).doingNotificationControllerCreation);
    manager_.notificationUIWillResignActive(kNative, "B-");
    const auto state = manager_.fetchExtensionUIActiveStateForBundleID(kNative);
    // Ending the last notification interface clears its own flag and leaves the foreground flag as
    // it was.
    EXPECT_TRUE(state.uiIsActive);
    EXPECT_FALSE(state.doingNotificationControllerCreation);
}

TEST_F(MQPlugInManagerTest, QueriesAnswerFromTheRecords) {
    auto record = MQExtension::extensionWithAppIdentifier(kNative, true);
    common::log::Capture capture;
    // The native app has a record but no process, and the other app has no record at all. Both are
    // left out of the answer instead of appearing with placeholder values.
    EXPECT_TRUE(manager_.appStateInfosForAppBundleIDs({kNative, kPhoneHosted}).empty());
    EXPECT_TRUE(capture.contains("has no PID yet"));
    // Recording a connection with a process ID is what makes the app count as running, and it is
    // also the "pid" returned below.
    record->setHasActiveAppConnectionWithPid(4321);
    EXPECT_TRUE(manager_.isAppRunning(kNative));
    const auto infos = manager_.appStateInfosForAppBundleIDs({kNative});
    EXPECT_EQ(common::Value(infos), common::Value(common::Dictionary{
                                        {kNative, common::Dictionary{{"pid", 4321}, {"workout", false}, {"btSupport", -1}}}}));
    manager_.appActiveWorkoutStatusDidChange(kNative, true);
    // The mask 9 is 8 + 1, and the answer holds one entry per requested bit, keyed by the bit's
    // decimal value. Nothing has put the app in the foreground, so "1" is false, while the workout
    // reported just before shows under "8".
    EXPECT_EQ(common::Value(manager_.activeUIStateInfosForAppBundleIDs({kNative}, 9)),
              common::Value(common::Dictionary{{kNative, common::Dictionary{{"1", false}, {"8", 1}}}}));
    // An app without a record answers with the same -1 as a record whose capability is not known.
    EXPECT_EQ(manager_.fetchExtensionCapabilitiesForAppBundleID(kPhoneHosted), -1);
    // Losing the connection also forgets the process ID, so a stale number cannot be handed out
    // later.
    record->setDoesNotHaveActiveAppConnection();
    EXPECT_FALSE(manager_.isAppRunning(kNative));
    EXPECT_EQ(record->lastKnownPID(), -1);
}

TEST_F(MQPlugInManagerTest, DebuggingLaunchesAndTerminationsAreToldToTheServer) {
    manager_.appRemoteTerminateWithIdentifier(kNative);  // not being debugged: nothing
    manager_.appRemoteLaunchWithIdentifier(kNative, {{"K", "V"}}, {"-a"});
    // The debugging report does not depend on a record: this app cannot have one, and the client
    // is told all the same.
    manager_.appRemoteLaunchWithIdentifier(kPhoneHosted, {}, {});
    // The same call was silent at the top of the test. It reports now, with value 0, because the
    // launch in between marked the app as being debugged.
    manager_.appRemoteTerminateWithIdentifier(kNative);
    EXPECT_EQ(client_.reports, (std::vector<Report>{{"debugging", kNative, 1}, {"debugging", kPhoneHosted, 1}, {"debugging", kNative, 0}}));
    // This lookup may not create, so finding a record shows that the launch made it and left the
    // arguments there.
    EXPECT_EQ(MQExtension::extensionWithAppIdentifier(kNative, false)->launchArgs(), (common::Array{"-a"}));
}

// The direction an extension is told: right to left for an app whose best localization is
// Arabic, Hebrew or Farsi, else by the value after the force flag among the launch arguments.
TEST_F(MQPlugInManagerTest, TheLayoutDirectionFollowsTheLocalizationThenTheForceFlag) {
    // Lays out a minimal bundle. The .lproj folders come first because an output stream does not
    // create missing directories, and Info.plist needs the bundle folder. The list must not be
    // empty, since its first entry becomes the development region.
    auto bundle = [](const char* path, std::vector<std::string> localizations) {
        for (const auto& localization : localizations)
            std::filesystem::create_directories(common::fs::hostPath(std::string(path) + "/" + localization + ".lproj"));
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the lambda returns.
        std::ofstream(common::fs::hostPath(std::string(path) + "/Info.plist"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>x</string>"
               "<key>CFBundleDevelopmentRegion</key><string>"
            << localizations.front() << "</string></dict></plist>";
    };
    platform::appregistry::ApplicationProxy hebrew;
    hebrew.bundleIdentifier = "com.example.hebrew";
    hebrew.bundleURL = "/Applications/Hebrew.app";
    hebrew.isWristelApp = true;
    // This adds to the apps from SetUp: the cases for the native app still need its bundle URL to
    // be found.
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({hebrew}));
    bundle("/Applications/Native.app", {"en"});
    bundle("/Applications/Hebrew.app", {"he"});
    const common::Array forced{"-NSForceRightToLeftWritingDirection", "YES"};
    // An empty direction differs from 0. Zero is a definite left-to-right answer, empty means
    // there is none to send.
    struct Case {
        const char* app;
        common::Array arguments;
        std::optional<std::int32_t> direction;
    };
    // In the doubled-flag case the first flag is followed by another flag, not a value, and the
    // search goes on to find "YES". A flag at the very end has no value and counts as not forced.
    // "NO" does not turn the Hebrew app around, because the localization is decided before the
    // arguments matter.
    const Case cases[] = {
        {kNative, {}, 0},
        {kNative, forced, 1},
        {kNative, {"-NSForceRightToLeftWritingDirection", "-NSForceRightToLeftWritingDirection", "YES"}, 1},
        {kNative, {"-NSForceRightToLeftWritingDirection", "NO"}, 0},
        {kNative, {"-NSForceRightToLeftWritingDirection"}, 0},
        {"com.example.hebrew", {}, 1},
        {"com.example.hebrew", {"-NSForceRightToLeftWritingDirection", "NO"}, 1},
        {kPhoneHosted, forced, std::nullopt},  // no bundle location: nothing is sent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " " + common::Value(c.arguments).description());
        EXPECT_EQ(MQBraskPlugInManager::layoutDirectionForApp(c.app, c.arguments), c.direction);
    }
}

}  // namespace
}  // namespace braskappd
