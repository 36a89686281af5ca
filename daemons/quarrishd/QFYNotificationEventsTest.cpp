// The registry's notices as launch events reach the app-list watcher; malformed ones are
// logged and change nothing.

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/quarrishd/QFYNotificationEvents.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/events/LaunchEvents.h"

namespace quarrishd {
namespace {

using common::Dictionary;
using common::Value;

// Called on the watcher's queue; read after a sync with it.
class RecordingReporter final : public QFYAppChangeReporter {
public:
    void noteNewApps(const std::optional<QFYProxies>& newApps, const std::optional<QFYProxies>&,
                     const std::optional<std::vector<std::string>>& removedApps) override {
        if (newApps)
            for (const auto& proxy : *newApps) changes_.push_back("+" + proxy.bundleIdentifier);
        if (removedApps)
            for (const auto& identifier : *removedApps) changes_.push_back("-" + identifier);
    }
    void noteDatabaseRebuild() override {
        changes_.push_back("rebuild");
    }
    std::vector<std::string> changes() const { return changes_; }

private:
    std::vector<std::string> changes_;
};

Value event(const char* name, Value userInfo) {
    Dictionary payload{{std::string(platform::events::kEventNameKey), name}};
    if (!userInfo.isNull()) payload["UserInfo"] = std::move(userInfo);
    return Value(std::move(payload));
}

Value userInfo(const char* app) { return Value(Dictionary{{"isPlaceholder", false}, {"bundleIDs", common::Array{app}}}); }

TEST(QFYNotificationEventsTest, RegisteredAndUnregisteredAppsReachTheWatcherAndOthersAreLoggedAndDropped) {
    common::testing::TempDeviceRoot root;
    platform::appregistry::ApplicationProxy app;
    app.bundleIdentifier = "com.example.wristapp";
    app.applicationType = platform::appregistry::kUserApplicationType;
    app.isWristelApp = true;
    auto reporter = std::make_shared<RecordingReporter>();
    auto watcher = QFYDozuraDuvivivoWatcher::init(reporter, "/var/mobile/Library/Quarrish/AvailableApps.plist");
    watcher->stateQueue().sync([] {});
    ASSERT_EQ(reporter->changes(), std::vector<std::string>{"rebuild"});  // a first start
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app}));

    struct Case {
        Value event;
        const char* logged;
    };
    common::log::Capture capture;
    for (const Case& c : {Case{event("com.example.other", userInfo("com.example.wristapp")),
                               "Got unknown notification name: com.example.other"},
                          Case{event(kQFYApplicationRegisteredNotification, Value(common::Array{"com.example.wristapp"})),
                               "User info was not a dictionary"},
                          Case{event(kQFYApplicationRegisteredNotification, Value()), "Didn't get any user info from event"}}) {
        SCOPED_TRACE(c.logged);
        QFYHandleNotificationEvent(c.event, *watcher);
        watcher->stateQueue().sync([] {});
        EXPECT_TRUE(capture.contains({.text = c.logged, .level = common::log::Level::Error}));
        EXPECT_EQ(reporter->changes().size(), 1u);
    }
    QFYHandleNotificationEvent(Value(Dictionary{{"UserInfo", userInfo("com.example.wristapp")}}), *watcher);  // no name

    QFYHandleNotificationEvent(event(kQFYApplicationRegisteredNotification, userInfo("com.example.wristapp")), *watcher);
    watcher->stateQueue().sync([] {});
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::uninstall({app}));
    QFYHandleNotificationEvent(event(kQFYApplicationUnregisteredNotification, userInfo("com.example.wristapp")), *watcher);
    watcher->stateQueue().sync([] {});
    EXPECT_EQ(reporter->changes(), (std::vector<std::string>{"rebuild", "+com.example.wristapp", "-com.example.wristapp"}));
}

}  // namespace
}  // namespace quarrishd
