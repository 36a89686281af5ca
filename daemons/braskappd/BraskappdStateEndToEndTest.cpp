// braskappd's app-manager service and state through real clients: the complications set after
// the phone reports the device locked, native extensions and their state, the UI-state
// observers and the workout owner, install events, and the serializer through the phone.

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/braskappd/MQProtoSerializer.h"
#include "daemons/braskappd/test/BraskEndToEnd.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "libs/prefsync/testing/RecordingPrefSyncServer.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/device/Device.h"
#include "platform/health/ActiveWorkout.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"
#include "platform/shell/SceneAction.h"
#include "platform/shell/TerminationAssertion.h"
#include "platform/testkit/Processes.h"

namespace braskappd::testing {
namespace {

using common::Dictionary;
using common::Value;

constexpr const char* kNative = "com.example.native";
constexpr const char* kNativeBundle = "/Applications/Native.app";
constexpr const char* kManagerEntitlement = "com.tamsor.braskappd.appmanager.allow";

// Counts the posts of a system notification (posts may coalesce: compare with "at least").
class BraskStateTest : public BraskEndToEndTest {
protected:
    void prepare() override {
        platform::appregistry::ApplicationProxy native;
        native.bundleIdentifier = kNative;
        native.bundleURL = kNativeBundle;
        native.isWristelApp = true;
        native.fennixPlugins.push_back({std::string(kNative) + ".ext", "com.tamsor.wristel", std::string(kNativeBundle) + "/PlugIns/Ext.appex", {}});
        ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({native}));
        const auto extension = device_->host(std::string(kNativeBundle) + "/PlugIns/Ext.appex");
        std::filesystem::create_directories(extension);
        std::error_code error;
        std::filesystem::create_hard_link(WRISTAPP_TEST_APP, extension / "WApp", error);
        if (error) std::filesystem::copy_file(WRISTAPP_TEST_APP, extension / "WApp", error);
        ASSERT_FALSE(error);
    }
    std::unique_ptr<platform::testkit::LineProcess> startManagerClient() {
        auto client = platform::testkit::LineProcess::spawn({WRISTAPP_TEST_APP}, {{kManagerEntitlement, true}}, std::pair{501u, 501u});
        if (!client) return nullptr;
        client->send("go");
        if (!client->expect("ready")) return nullptr;
        return client;
    }
    // A call of the app-manager service and its reply.
    static std::optional<Value> managerCall(platform::testkit::LineProcess& client, const std::string& selector, const std::string& json) {
        client.send("manager-call " + selector + " " + json);
        auto line = client.expect("reply");
        if (!line) return std::nullopt;
        auto parsed = common::plist::readJson(line->substr(6));
        return parsed ? std::optional<Value>(*parsed) : std::nullopt;
    }
};

TEST_F(BraskStateTest, ComplicationsAreStoredSyncedAndAnnouncedButNotSentWhileTheDeviceIsLocked) {
    auto recorder = prefsync::testing::RecordingPrefSyncServer::start();
    ASSERT_TRUE(recorder);
    PostCounter updated("com.tamsor.marionel.complications.updated");
    ASSERT_TRUE(updated.ok());
    startDaemon();
    sendFromPhone({{"c", "pd"}, {"pl", false}});
    ASSERT_TRUE(waitForLog("unlocked=0"));
    auto client = startManagerClient();
    ASSERT_TRUE(client);
    client->send("manager-set [\"com.example.wapp\"]");
    ASSERT_TRUE(waitForLog("Tossing send request."));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return updated.count() >= 1; }));
    auto prefs = common::prefs::Preferences::forDomain("com.tamsor.marionel.activeComplications");
    ASSERT_TRUE(prefs);
    (void)prefs->synchronize();
    EXPECT_EQ(prefs->copyValue("activeComplications"), Value(common::Array{"com.example.wapp"}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !(*recorder)->calls(prefsync::kSynchronizeSelector).empty(); }));
    EXPECT_EQ((*recorder)->calls(prefsync::kSynchronizeSelector).front().domainOrPath, "com.tamsor.marionel.activeComplications");
    EXPECT_EQ((*recorder)->calls(prefsync::kSynchronizeSelector).front().keys, std::set<std::string>{"activeComplications"});
    // The app connections still reach the phone, on the insecure channel.
    auto app = startApp();
    ASSERT_TRUE(app);
    app->send("call didActivateDataConnection:clientIdentifier: [\"com.example.wapp\",\"1F40001\"]");
    auto activated = awaitPhone("ac");
    ASSERT_TRUE(activated);
    EXPECT_FALSE(activated->secure);
    EXPECT_FALSE(awaitPhone("sac", std::chrono::milliseconds(300)));
}

TEST_F(BraskStateTest, ANativeExtensionIsTrackedUntilItsProcessEnds) {
    PostCounter running("com.tamsor.marionel.runningWristelAppsDidChange");
    ASSERT_TRUE(running.ok());
    auto extension = startApp(std::string(kNativeBundle) + "/PlugIns/Ext.appex");
    ASSERT_TRUE(extension);
    extension->send("register com.example.native 1F40001 1 1");
    ASSERT_TRUE(waitForLog("started RJSApplicationStateMonitor for native WK app com.example.native.ext"));
    auto client = startManagerClient();
    ASSERT_TRUE(client);
    auto state = managerCall(*client, "fetchWristelApplicationStateInfo:", "[]");
    ASSERT_TRUE(state && state->array());
    EXPECT_EQ(state->array()->front(),
              Value(Dictionary{{kNative, Dictionary{{"pid", static_cast<std::int64_t>(extension->pid())}, {"workout", false}, {"btSupport", 1}}}}));
    EXPECT_TRUE(std::filesystem::exists(device_->host("/private/var/mobile/tmp/com.tamsor.wristel.handlesbgtcache/com.example.native.y")));

    const int before = running.count();
    extension->send("quit");
    ASSERT_TRUE(waitForLog("app with bundle ID com.example.native.ext was terminated."));
    // The shell's monitor of the extension's bundle told of the end with the state it saw.
    EXPECT_TRUE(waitForLog("Got appStateMonitor update for com.example.native.ext with state 1: "));
    // The record owned the extension's connection and let it go with its end.
    ASSERT_TRUE(waitForLog("connection between braskappd and com.example.native.ext invalidated"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return running.count() > before; }));
    state = managerCall(*client, "fetchWristelApplicationStateInfo:", "[]");
    ASSERT_TRUE(state && state->array());
    EXPECT_EQ(state->array()->front(), Value(Dictionary{}));

    // The capability outlives the daemon.
    client.reset();
    ASSERT_TRUE(platform::launch::runControlCommand("stop", {kLabel}));
    client = startManagerClient();
    ASSERT_TRUE(client);
    auto capabilities = managerCall(*client, "fetchExtensionCapabilitiesForAppBundleID:completion:", "[\"com.example.native\"]");
    ASSERT_TRUE(capabilities && capabilities->array());
    EXPECT_EQ(capabilities->array()->front(), Value(Dictionary{{"btSupport", 1}}));
}

TEST_F(BraskStateTest, ObserversHearTheirStatesAndTheWorkoutOwnerMoves) {
    auto extension = startApp(std::string(kNativeBundle) + "/PlugIns/Ext.appex");
    ASSERT_TRUE(extension);
    extension->send("register com.example.native 1F40001 1");
    ASSERT_TRUE(waitForLog("registering connection - com.example.native:1F40001"));
    auto client = startManagerClient();
    ASSERT_TRUE(client);
    PostCounter notificationUI("com.example.observer.notification");
    ASSERT_TRUE(notificationUI.ok());
    managerCall(*client, "registerWKAppUIStateObserver:forBundleIDs:interestedStateTypes:",
                "[\"com.example.observer.notification\",[\"com.example.native\"],2]");
    managerCall(*client, "registerWKAppUIStateObserver:forBundleIDs:interestedStateTypes:", "[\"com.example.observer.a\",[\"com.example.a\"],8]");
    managerCall(*client, "registerWKAppUIStateObserver:forBundleIDs:interestedStateTypes:", "[\"com.example.observer.b\",[\"com.example.b\"],8]");
    // An observer only added to has no state bits: it hears nothing until it registers.
    managerCall(*client, "addBundleID:forWKAppUIStateObserver:", "[\"com.example.native\",\"com.example.observer.unregistered\"]");
    ASSERT_TRUE(waitForLog("Added com.example.native for com.example.observer.unregistered"));
    extension->send("call appWillEnterForeground: [\"com.example.native\"]");
    ASSERT_TRUE(waitForLog("com.example.native changed. Posting notifs []"));
    extension->send("call notificationUIDidBecomeActive:clientIdentifier: [\"com.example.native\",\"1F40002-\"]");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return notificationUI.count() >= 1; }));
    ASSERT_TRUE(waitForLog("com.example.native changed. Posting notifs [\"com.example.observer.notification\"]"));
    auto info = managerCall(*client, "fetchWKAppUIStateInfoForObserver:callback:", "[\"com.example.observer.notification\"]");
    ASSERT_TRUE(info && info->array());
    EXPECT_EQ(info->array()->front(), Value(Dictionary{{kNative, Dictionary{{"2", true}}}}));

    ASSERT_TRUE(platform::health::setActiveWorkoutApplicationIdentifierForTesting("com.example.a"));
    ASSERT_TRUE(waitForLog("com.example.a changed. Posting notifs [\"com.example.observer.a\"]"));
    ASSERT_TRUE(platform::health::setActiveWorkoutApplicationIdentifierForTesting("com.example.b"));
    ASSERT_TRUE(waitForLog("com.example.b changed. Posting notifs [\"com.example.observer.b\"]"));
    const std::string text = log();
    const auto lost = text.rfind("com.example.a changed. Posting notifs [\"com.example.observer.a\"]");
    const auto gained = text.rfind("com.example.b changed. Posting notifs [\"com.example.observer.b\"]");
    EXPECT_LT(text.find("com.example.a changed. Posting notifs [\"com.example.observer.a\"]"), lost);  // gained, then lost
    EXPECT_LT(lost, gained);
}

// The actions the shell-opened app recorded.
std::vector<Value> actionEvents(const std::vector<Value>& events, const char* kind) {
    std::vector<Value> out;
    for (const auto& event : events)
        if (event.stringAt("event") && *event.stringAt("event") == kind) out.push_back(event);
    return out;
}

TEST_F(BraskStateTest, ContextDataOpensTheAppSuspendedWithAnActionWhoseAnswerIsLogged) {
    auto client = startManagerClient();
    ASSERT_TRUE(client);
    auto reply = managerCall(*client, "sendContextData:toAppWithIdentifier:completion:", "[\"hex:6869\",\"com.example.wapp\"]");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isNull()) << reply->description();
    ASSERT_TRUE(waitForLog("Successfully sent contextData to com.example.wapp"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !actionEvents(openedAppEvents(), "action-answered").empty(); }));
    const Value action = actionEvents(openedAppEvents(), "action").front();
    EXPECT_EQ(*action.find("settings"), Value(Dictionary{{"1", 1}, {"2", Dictionary{{"contextData", "hex:6869"}}}}));
    EXPECT_EQ(actionEvents(openedAppEvents(), "action-answered").front().boolAt("ok"), true);
    ASSERT_TRUE(waitForLog("received response from com.example.wapp : {\"received\": 2}"));
    EXPECT_NE(log().find("from action <MQServerToExtensionAction type = 1; context = {contextData = <2 bytes>}>"), std::string::npos);
    bool suspended = false;
    const Value state = shellState();
    for (const auto& opened : *state.arrayAt("Opened"))
        if (const Value* options = opened.find("Options"))
            suspended = options->boolAt("ZMSOpenApplicationOptionKeyActivateSuspended").value_or(false);
    EXPECT_TRUE(suspended) << state.description();
}

TEST_F(BraskStateTest, ContextDataReachesAnAppThatAlreadyRuns) {
    auto client = startManagerClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(managerCall(*client, "sendContextData:toAppWithIdentifier:completion:", "[\"hex:6869\",\"com.example.wapp\"]"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return actionEvents(openedAppEvents(), "action-answered").size() == 1; }));
    auto reply = managerCall(*client, "sendContextData:toAppWithIdentifier:completion:", "[\"hex:686579\",\"com.example.wapp\"]");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isNull()) << reply->description();
    ASSERT_TRUE(waitForLog("received response from com.example.wapp : {\"received\": 3}"));
    const auto events = openedAppEvents();
    EXPECT_EQ(actionEvents(events, "started").size(), 1u);  // the same process got both
    ASSERT_EQ(actionEvents(events, "action").size(), 2u);
    EXPECT_EQ(*actionEvents(events, "action")[1].find("settings"), Value(Dictionary{{"1", 1}, {"2", Dictionary{{"contextData", "hex:686579"}}}}));
    const Value state = shellState();
    ASSERT_EQ(state.arrayAt("Opened")->size(), 2u) << state.description();
    EXPECT_EQ(state.arrayAt("Opened")->back().boolAt("AlreadyRunning"), true);

    // Only the process of an app the shell opened hears its actions.
    auto stranger = platform::shell::ActionListener::start(platform::Queue::serial("stranger"), [](platform::shell::ReceivedAction) {});
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().code(), static_cast<std::int64_t>(common::PlatformError::NotEntitled));
}

TEST_F(BraskStateTest, AnUnansweredContextDataActionTimesOutAfter240Seconds) {
    auto client = startManagerClient();
    ASSERT_TRUE(client);
    // The test app leaves an action whose context data reads "silent" unanswered.
    auto reply = managerCall(*client, "sendContextData:toAppWithIdentifier:completion:", "[\"hex:73696c656e74\",\"com.example.wapp\"]");
    ASSERT_TRUE(reply);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !actionEvents(openedAppEvents(), "action").empty(); }));
    // Only the app's own process may answer.
    const std::string token = *actionEvents(openedAppEvents(), "action").front().stringAt("token");
    auto forged = platform::shell::respondToAction(token, Dictionary{{"received", 99}});
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().code(), static_cast<std::int64_t>(common::PlatformError::NotEntitled));
    advanceClocks(230);
    EXPECT_EQ(log().find("received response from"), std::string::npos);
    advanceClocks(11);
    ASSERT_TRUE(waitForLog("received response from com.example.wapp : "));
    EXPECT_NE(log().find("the app did not answer the action in time"), std::string::npos) << log();
}

TEST_F(BraskStateTest, AnAppThatEndsWithoutAnsweringFailsItsContextDataAction) {
    auto client = startManagerClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(managerCall(*client, "sendContextData:toAppWithIdentifier:completion:", "[\"hex:73696c656e74\",\"com.example.wapp\"]"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !actionEvents(openedAppEvents(), "action").empty(); }));
    sendFromPhone({{"c", "kg"}, {"gi", kApp}, {"tid", 1}});
    ASSERT_TRUE(waitForLog("received response from com.example.wapp : "));
    EXPECT_NE(log().find("the app ended without answering the action"), std::string::npos) << log();
}

TEST_F(BraskEndToEndTest, ATransactionIdentifierComesBackWithTheKindsOfTheDecodingRule) {
    startDaemon();
    const Value tid(Dictionary{
        {"numbers", common::Array{true, Value::int8(-3), Value::int16(-2), Value::int32(7), Value::uint32(4000000000u), Value::longInteger(-9),
                                  Value::int64(1LL << 40), Value::uint64(UINT64_MAX), Value(0.5f), Value(2.25)}},
        {"when", common::Date{1000.5}},
        {"data", common::Bytes{1, 2, 3}},
        {"nested", Dictionary{{"list", common::Array{"a", Dictionary{{"b", "c"}}}}}},
    });
    sendFromPhone({{"c", "gs"}, {"gi", kApp}, {"tid", tid}});
    auto reply = awaitPhone("gs");
    ASSERT_TRUE(reply);
    // What the daemon decoded, encoded again, then decoded here.
    auto roundTrip = [](const Value& value) {
        return MQProtoSerializer::dictionaryWithMQPlist(MQProtoSerializer::mqPlistWithDictionary({{"v", value}}).get())["v"];
    };
    EXPECT_EQ(reply->plist["tid"], roundTrip(roundTrip(tid)));
    const common::Array& numbers = *reply->plist["tid"].arrayAt("numbers");
    EXPECT_TRUE(numbers[0].isBool());
    EXPECT_EQ(numbers[1].integer()->width, common::Integer::Width::Bits8);
    EXPECT_EQ(numbers[2].integer()->width, common::Integer::Width::Bits16);
    EXPECT_EQ(numbers[3], Value::int64(7));
    EXPECT_EQ(numbers[7], Value::int64(-1));
    EXPECT_TRUE(numbers[8].real()->isFloat);

    Value deep = "leaf";
    for (int i = 0; i < 80; ++i) deep = Value(common::Array{deep});
    sendFromPhone({{"c", "gs"}, {"gi", kApp}, {"tid", deep}});
    auto cut = awaitPhone("gs");
    ASSERT_TRUE(cut);
    const Value* level = &cut->plist["tid"];
    while (level->array() && !level->array()->empty()) level = &level->array()->front();
    EXPECT_TRUE(level->array() && level->array()->empty());
}

}  // namespace
}  // namespace braskappd::testing

namespace braskappd::testing {
namespace {

TEST_F(BraskEndToEndTest, TheSecureChannelFailsWristSendsUntilTheFirstUnlock) {
    // A device with a passcode that starts again is locked and not unlocked since its start.
    auto& device = platform::device::Device::shared();
    ASSERT_TRUE(device.setPasscode("1234"));
    ASSERT_TRUE(platform::launch::runControlCommand("stop", {"com.tamsor.platform.device"}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto state = device.lockState();
        return state && !state->unlockedSinceBoot;
    }));
    // The rest of the device starts again too: the daemon may have been started on the first
    // boot already (stopped here if so), and the link's broker keeps protected channels open
    // once it saw the device unlocked.
    (void)platform::launch::runControlCommand("stop", {kLabel});
    ASSERT_NO_FATAL_FAILURE(restartLinkBroker());
    startDaemon();
    ASSERT_TRUE(waitForLog("WYNErrorDomain 31"));
    EXPECT_FALSE(awaitPhone("pr", std::chrono::milliseconds(300)));
    ASSERT_TRUE(device.unlock("1234"));
    sendFromPhone({{"c", "gs"}, {"gi", kApp}, {"tid", 1}}, false);
    auto reply = awaitPhone("gs");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->secure);
}

}  // namespace
}  // namespace braskappd::testing
