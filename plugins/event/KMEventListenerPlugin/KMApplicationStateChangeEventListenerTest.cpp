#include "KMApplicationStateChangeEventListener.h"
#include "platform/device/DeviceModels.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "KMBundleExtension.h"
#include "KMTestSupport.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/usageanalytics/DailyReportService.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/shell/ShellSimulator.h"
#include "platform/telemetry/Tasking.h"
#include "platform/telemetry/TelemetryReader.h"

namespace kmevents {
namespace {

using platform::appregistry::ApplicationProxy;
using platform::shell::ApplicationStateChange;

ApplicationProxy userApp(const char* id, const char* version) {
    ApplicationProxy proxy;
    proxy.bundleIdentifier = id;
    proxy.bundleVersion = version;
    proxy.shortVersionString = version;
    proxy.applicationType = platform::appregistry::kUserApplicationType;
    return proxy;
}

common::Value change(std::int64_t pid, const char* id, std::int64_t state) {
    return common::Value(common::Dictionary{{platform::shell::kProcessIdKey, common::Value::int64(pid)},
                                            {platform::shell::kDisplayIdKey, id},
                                            {platform::shell::kStateKey, common::Value::int64(state)}});
}

class ListenerTest : public ::testing::Test {
protected:
    // Runs `f` on the session queue once the work queued before it has run.
    template <class F>
    auto onSessionQueue(F f) {
        return listener_->sessionQueue().syncValue(f);
    }
    std::vector<std::string> activeKeys() {
        return onSessionQueue([&] { return keysOf(listener_->activeBundles()); });
    }
    std::vector<std::string> versedKeys() {
        return onSessionQueue([&] { return keysOf(listener_->versedBundles()); });
    }
    static std::vector<std::string> keysOf(const KMApplicationStateChangeEventListener::Sessions& sessions) {
        std::vector<std::string> keys;
        for (const auto& [key, session] : sessions) keys.push_back(key + "=" + session->versionKey());
        return keys;
    }
    // From the day the test began on: a report made after midnight counts too.
    std::int64_t scalar(const std::string& key) const {
        return platform::telemetry::scalarValueSince(key, firstDay_).value().value_or(0);
    }

    common::testing::TempDeviceRoot root_;
    const std::int64_t firstDay_ = platform::telemetry::currentDay();
    std::unique_ptr<KMApplicationStateChangeEventListener> listener_ =
        std::make_unique<KMApplicationStateChangeEventListener>(std::string(platform::device::models::kSimulatedProductType), std::string(platform::device::models::kProductVersion) + " (" + std::string(platform::device::models::kCustomerBuild) + ")");
};

TEST_F(ListenerTest, StateChangesAreCountedUnderTheAppsOwnIdentifier) {
    ASSERT_TRUE(platform::shell::ShellSimulator::setApplicationInfo(77, "com.example.webclip"));
    listener_->applicationStateChanged(change(77, "com.tamsor.webapp", 8));
    listener_->applicationStateChanged(change(-1, "com.tamsor.webapp", 8));
    listener_->applicationStateChanged(change(5, "com.example.a", 32));  // obscured counts as foreground
    common::Value noPid = change(0, "com.example.b", 8);
    noPid.erase(platform::shell::kProcessIdKey);
    listener_->applicationStateChanged(noPid);
    // Ill-formed changes are ignored.
    common::Value textState = change(5, "com.example.bad", 8);
    textState.set(platform::shell::kStateKey, "8");
    common::Value noId = change(5, "com.example.bad", 8);
    noId.set(platform::shell::kDisplayIdKey, 5);
    listener_->applicationStateChanged(textState);
    listener_->applicationStateChanged(noId);
    EXPECT_EQ(activeKeys(), (std::vector<std::string>{"com.example.a=com.example.a:(null):(null)",
                                                      "com.example.b=com.example.b:(null):(null)",
                                                      "com.example.webclip=com.example.webclip:(null):(null)",
                                                      "com.tamsor.webapp=com.tamsor.webapp:(null):(null)"}));
    for (const char* id : {"com.example.webclip", "com.tamsor.webapp", "com.example.a", "com.example.b"})
        EXPECT_EQ(scalar(std::string("appActivationCount.") + id), 1) << id;
}

TEST_F(ListenerTest, InstallEventsMoveSessionsBetweenActiveAndVersioned) {
    using Keys = std::vector<std::string>;
    listener_->applicationStateChanged(change(5, "com.example.a", 8));
    ASSERT_EQ(activeKeys(), Keys{"com.example.a=com.example.a:(null):(null)"});

    // An update of a running app: the old version's session is kept by its version key.
    listener_->applicationsDidInstall({userApp("com.example.a", "2")});
    EXPECT_EQ(activeKeys(), Keys{"com.example.a=com.example.a:2:2"});
    EXPECT_EQ(versedKeys(), Keys{"com.example.a:(null):(null)=com.example.a:(null):(null)"});

    // A failed install of another version leaves the active session alone.
    listener_->applicationsDidFailToInstall({userApp("com.example.a", "3")});
    EXPECT_EQ(activeKeys(), Keys{"com.example.a=com.example.a:2:2"});
    EXPECT_EQ(versedKeys(), (Keys{"com.example.a:(null):(null)=com.example.a:(null):(null)", "com.example.a:3:3=com.example.a:3:3"}));

    // An uninstall of an app with only an active session files it under the proxy's key.
    listener_->applicationStateChanged(change(6, "com.example.b", 8));
    listener_->applicationsDidUninstall({userApp("com.example.b", "9")});
    EXPECT_EQ(activeKeys(), Keys{"com.example.a=com.example.a:2:2"});
    EXPECT_TRUE(onSessionQueue([&] { return listener_->versedBundles().contains("com.example.b:9:9"); }));

    // A started install of the version in use takes it out of the active ones; its finish brings it back.
    listener_->applicationInstallsDidStart({userApp("com.example.a", "2")});
    EXPECT_TRUE(activeKeys().empty());
    listener_->applicationsDidInstall({userApp("com.example.a", "2")});
    EXPECT_EQ(activeKeys(), Keys{"com.example.a=com.example.a:2:2"});
    EXPECT_TRUE(onSessionQueue([&] { return listener_->activeBundles().at("com.example.a")->activeSinceLastCheck(); }));

    // System apps and placeholders are not followed.
    ApplicationProxy system = userApp("com.example.system", "1");
    system.applicationType = platform::appregistry::kSystemApplicationType;
    ApplicationProxy placeholder = userApp("com.example.placeholder", "1");
    placeholder.isPlaceholder = true;
    listener_->applicationsDidInstall({system, placeholder});
    EXPECT_EQ(activeKeys(), Keys{"com.example.a=com.example.a:2:2"});
    EXPECT_TRUE(platform::telemetry::crashReports().value().empty());
}

TEST_F(ListenerTest, ASessionBothActiveAndVersionedIsReportedAsASimulatedCrash) {
    ApplicationProxy unversioned = userApp("com.example.a", "");
    unversioned.bundleVersion.reset();
    unversioned.shortVersionString.reset();
    listener_->applicationStateChanged(change(5, "com.example.a", 8));  // known by activity only
    listener_->applicationsDidUninstall({userApp("com.example.a", "2")});  // filed under version 2's key
    listener_->applicationsDidFailToInstall({unversioned});              // a second session under the first's own key
    listener_->applicationsDidInstall({userApp("com.example.a", "2")});    // the first comes back as the active one
    listener_->applicationInstallsDidCancel({unversioned});
    activeKeys();
    auto reports = platform::telemetry::crashReports();
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_NE(reports->front().content.find("0xdeadb0de"), std::string::npos);
    EXPECT_NE(reports->front().content.find("Session SimCrash -- LS event 50000 metadata is duplicated: com.example.a:(null):(null)"),
              std::string::npos);
    // The bookkeeping goes on: the cancel landed on the versioned session.
    EXPECT_EQ(versedKeys(), std::vector<std::string>{"com.example.a:(null):(null)=com.example.a:(null):(null)"});
}

TEST_F(ListenerTest, ACollectionSendsTheActiveAppsAndPrunesEverySessionWithoutEvents) {
    testing::DailyReportService service;
    listener_->applicationsDidInstall({userApp("com.example.a", "2")});
    listener_->applicationStateChanged(change(5, "com.example.b", 8));
    listener_->applicationStateChanged(change(5, "com.example.b", 4));
    listener_->applicationStateChanged(change(6, "com.example.c", 8));
    onSessionQueue([&] {
        listener_->gatherActivatedInfo();
        return 0;
    });
    auto message = service.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->int64At("operation"), 2);
    std::vector<std::string> sent;
    for (const common::Value& app : *message->arrayAt("app_data")) sent.push_back(*app.stringAt("bundle_id"));
    EXPECT_EQ(sent, (std::vector<std::string>{"com.example.a", "com.example.b"}));
    EXPECT_TRUE(activeKeys().empty());
    EXPECT_TRUE(versedKeys().empty());

    // Switched off by tasking: an empty list still goes out.
    ASSERT_TRUE(platform::telemetry::setTaskingValue("KMActivatedAppInfo", common::Value(false)));
    listener_->applicationsDidInstall({userApp("com.example.a", "2")});
    onSessionQueue([&] {
        listener_->gatherActivatedInfo();
        return 0;
    });
    message = service.next();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->arrayAt("app_data")->empty());
    EXPECT_TRUE(activeKeys().empty());
}

TEST_F(ListenerTest, ACollectionWithoutTheServiceStillPrunes) {
    listener_->applicationsDidInstall({userApp("com.example.a", "2")});
    ASSERT_EQ(activeKeys().size(), 1u);
    onSessionQueue([&] {
        listener_->gatherActivatedInfo();
        return 0;
    });
    EXPECT_TRUE(activeKeys().empty());
}

}  // namespace
}  // namespace kmevents
