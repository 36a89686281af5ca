#include "TKApplicationMonitor.h"

#include <gtest/gtest.h>

#include "TKOccurrelApplicationMonitor.h"
#include "TKTestSupport.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/braskapp/testing/AppManagerTestServer.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/shell/ShellSimulator.h"
#include "platform/usagecontext/UserContext.h"

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using platform::shell::DisplayLayout;
using platform::shell::DisplayLayoutElement;
using platform::shell::ShellSimulator;
using platform::usagecontext::UserContext;
using testing::waitUntil;

DisplayLayoutElement app(const char* id, std::int64_t role = platform::shell::kLayoutRolePrimary) { return {id, id, role, true, true}; }
DisplayLayoutElement shellPanel(const char* id) { return {id, std::nullopt, platform::shell::kLayoutRolePrimary, true, false}; }
DisplayLayout mainDisplay(std::vector<DisplayLayoutElement> elements) {
    return {platform::shell::kDisplayTypeMain, 200, 100, std::move(elements)};
}

common::Value contextValue(const char* keyPath) { return UserContext::userContext().value(keyPath); }

class TKApplicationMonitorTest : public ::testing::Test {
protected:
    // Shows a layout and waits until the app in focus reads `focal`.
    void show(const DisplayLayout& layout, const char* focal) {
        ASSERT_TRUE(ShellSimulator::showLayout(layout));
        ASSERT_TRUE(waitUntil([&] { return contextValue(platform::usagecontext::kKeyPathForForegroundApp) == common::Value(focal); }))
            << focal;
        monitor_->queue().sync([] {});
    }
    std::vector<std::string> historyValues() {
        monitor_->queue().sync([] {});
        std::vector<std::string> values;
        for (const KnowledgeEvent& event : history_->snapshot()) values.push_back(event.value.value_or("(none)"));
        return values;
    }

    common::testing::TempDeviceRoot root_;
    std::shared_ptr<TKOccurrelApplicationMonitor> monitor_ = TKOccurrelApplicationMonitor::create();
    std::shared_ptr<testing::HistoryRecorder> history_ = std::make_shared<testing::HistoryRecorder>();
};

TEST_F(TKApplicationMonitorTest, TheAppInFocusIsPublishedAndFinishedOnesGoToHistory) {
    monitor_->setHistoricalHandler([history = history_](const std::vector<KnowledgeEvent>& events) { history->add(events); });
    monitor_->start();
    show(mainDisplay({shellPanel(platform::shell::kAlertElementIdentifier), app("com.example.a")}), "com.example.a");
    show(mainDisplay({app("com.example.b")}), "com.example.b");
    ASSERT_EQ(history_->snapshot().size(), 1u);
    const KnowledgeEvent ended = history_->snapshot().front();
    EXPECT_EQ(ended.value, "com.example.a");
    EXPECT_EQ(ended.endDate, monitor_->currentEvent()->startDate);

    ASSERT_TRUE(ShellSimulator::showLayout(mainDisplay({app("com.example.b")})));  // the same app again: nothing handed on
    show(mainDisplay({shellPanel(platform::shell::kHomeScreenIdentifier)}), "");
    show(mainDisplay({}), "");                // nothing in focus
    show(mainDisplay({app("unknown")}), "unknown");
    show(mainDisplay({app("com.example.c")}), "com.example.c");
    EXPECT_EQ(historyValues(), (std::vector<std::string>{"com.example.a", "com.example.b", platform::shell::kHomeScreenIdentifier}));
}

TEST_F(TKApplicationMonitorTest, TheAppSwitchersCardsAppearInTheForegroundUntilItIsLeft) {
    monitor_->start();
    const char* services = platform::usagecontext::kKeyPathForServicesAppearingForeground;
    show(mainDisplay({shellPanel(platform::shell::kAppSwitcherElementIdentifier),
                      app("com.example.x", platform::shell::kLayoutRoleSecondary), app("com.example.y", platform::shell::kLayoutRoleSecondary),
                      shellPanel("com.example.panel")}),
         platform::shell::kAppSwitcherElementIdentifier);
    EXPECT_EQ(contextValue(services), common::Value(common::Array{"com.example.x", "com.example.y"}));
    ASSERT_TRUE(UserContext::userContext().addObjectsAndRemoveObjects({"com.example.other"}, {}, services));
    show(mainDisplay({app("com.example.a")}), "com.example.a");
    EXPECT_EQ(contextValue(services), common::Value(common::Array{"com.example.other"}));
}

TEST_F(TKApplicationMonitorTest, StartsAndStopsAreCounted) {
    monitor_->start();
    monitor_->start();
    monitor_->stop();
    show(mainDisplay({app("com.example.a")}), "com.example.a");  // still running
    monitor_->stop();
    auto fence = platform::shell::DisplayLayoutMonitor::create(platform::shell::kDisplayTypeMain);
    ASSERT_TRUE(fence);
    const DisplayLayout after = mainDisplay({app("com.example.b")});
    ASSERT_TRUE(ShellSimulator::showLayout(after));
    ASSERT_TRUE(waitUntil([&] { return (*fence)->currentLayout() == after; }));
    EXPECT_EQ(contextValue(platform::usagecontext::kKeyPathForForegroundApp), common::Value("com.example.a"));
}

TEST_F(TKApplicationMonitorTest, ComplicationsArePublishedOnStartAndNilWhenTheHostIsSilent) {
    auto host = braskapp::testing::AppManagerTestServer::start();
    ASSERT_TRUE(host);
    (*host)->setActiveComplications(std::vector<std::string>{"com.example.weather", ""});
    monitor_->start();
    EXPECT_EQ(contextValue(platform::usagecontext::kKeyPathForActiveComplications), common::Value(common::Array{"com.example.weather"}));

    (*host)->setActiveComplications(std::nullopt);
    monitor_->setComplicationsTimeoutForTesting(20ms);
    monitor_->complicationsQueue().sync([&] { monitor_->setCurrentActiveComplications(); });
    EXPECT_TRUE(contextValue(platform::usagecontext::kKeyPathForActiveComplications).isNull());
}

TEST_F(TKApplicationMonitorTest, ABurstOfComplicationChangesRefreshesOnceTwoSecondsAfterTheLast) {
    monitor_.reset();
    platform::VirtualTime time;  // before the monitor arms its timer
    monitor_ = TKOccurrelApplicationMonitor::create();
    monitor_->start();
    auto refreshes = [] { return UserContext::userContext().history(platform::usagecontext::kKeyPathForActiveComplications).size(); };
    ASSERT_EQ(refreshes(), 1u);  // the one at start
    for (int i = 0; i < 5; ++i) {
        monitor_->complicationsQueue().sync([&] { monitor_->complicationsChanged(); });
        time.advance(200ms);
    }
    time.advance(1700ms);
    EXPECT_EQ(refreshes(), 1u);
    time.advance(500ms);
    time.runUntilIdle();
    EXPECT_EQ(refreshes(), 2u);
}

TEST(TKApplicationMonitorClassTest, EventsWithoutAnIdentifierOrTheDefaultOneStayOutOfHistory) {
    struct Case {
        std::optional<std::string> identifier;
        bool keptOut;
    } cases[] = {{std::nullopt, true}, {"", true}, {"unknown", true}, {"com.example.a", false}};
    for (const Case& c : cases)
        EXPECT_EQ(TKApplicationMonitor::eventFilterBlock(TKApplicationMonitor::eventWithBundleIdentifier(c.identifier, std::nullopt)), c.keptOut)
            << c.identifier.value_or("(none)");
    KnowledgeEvent launched = TKApplicationMonitor::eventWithBundleIdentifier("com.example.a", "notification");
    EXPECT_EQ(*launched.metadata.at(platform::usagecontext::kLaunchReasonMetadataKey).string(), "notification");
    EXPECT_TRUE(TKApplicationMonitor::eventWithBundleIdentifier("com.example.a", "").metadata.empty());
    EXPECT_EQ(launched.endDate, platform::usagecontext::kDistantFuture);
    EXPECT_TRUE(TKApplicationMonitor::ignoreAppExtension("com.tamsor.webkit.WebContent"));
    EXPECT_FALSE(TKApplicationMonitor::ignoreAppExtension("com.example.a"));
}

}  // namespace
}  // namespace tandrel
