#include "TKMonitor.h"

#include <gtest/gtest.h>

#include "TKOccurrelApplicationMonitor.h"
#include "TKTestSupport.h"
#include "TKUserEventHistoricalHandler.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/usagecontext/SharedKeyValueStore.h"

namespace tandrel {
namespace {

KnowledgeEvent event(const char* value, double start) {
    return KnowledgeEvent{platform::usagecontext::kAppInFocusStream, common::Date{start}, platform::usagecontext::kDistantFuture,
                          value, {}};
}

class TKMonitorTest : public ::testing::Test {
protected:
    // Returns once the monitor's queued work (state changes, saves) has run.
    static void settle(TKMonitor& monitor) { monitor.queue().sync([] {}); }

    common::testing::TempDeviceRoot root_;
};

TEST_F(TKMonitorTest, OnlyTheFirstActivationAndTheLastDeactivationAct) {
    auto monitor = TKMonitor::create();
    EXPECT_TRUE(monitor->instantMonitorNeedsActivation());
    EXPECT_FALSE(monitor->instantMonitorNeedsActivation());
    EXPECT_FALSE(monitor->instantMonitorNeedsDeactivation());
    EXPECT_TRUE(monitor->instantMonitorNeedsDeactivation());
}

TEST_F(TKMonitorTest, AChangeOfValueEndsThePreviousEventAndHandsItOn) {
    auto monitor = TKMonitor::create();
    auto history = std::make_shared<testing::HistoryRecorder>();
    std::vector<std::optional<KnowledgeEvent>> instants;
    monitor->setHistoricalHandler([history](const std::vector<KnowledgeEvent>& events) { history->add(events); });
    monitor->setInstantHandler([&instants](const std::optional<KnowledgeEvent>& current) { instants.push_back(current); });

    monitor->setCurrentEvent(event("com.example.a", 10), true);
    monitor->setCurrentEvent(event("com.example.b", 20), true);
    monitor->setCurrentEvent(event("com.example.b", 30), true);  // the same app again
    settle(*monitor);
    KnowledgeEvent ended = event("com.example.a", 10);
    ended.endDate = common::Date{20};
    EXPECT_EQ(history->snapshot(), std::vector<KnowledgeEvent>{ended});
    ASSERT_EQ(instants.size(), 2u);
    EXPECT_EQ(instants.back()->value, "com.example.b");
    EXPECT_EQ(monitor->currentEvent()->startDate, common::Date{30});
    monitor->queue().sync([&] {
        EXPECT_EQ(monitor->savedState().currentEvent->startDate, common::Date{30});
        EXPECT_TRUE(monitor->lastUpdate());
    });

    // Without inference nothing is handed on; a cleared event tells the instant handler.
    monitor->setCurrentEvent(event("com.example.c", 40));
    monitor->invalidateInstantState();
    settle(*monitor);
    EXPECT_EQ(history->snapshot().size(), 1u);
    EXPECT_FALSE(instants.back());
    EXPECT_FALSE(monitor->currentEvent());
}

TEST_F(TKMonitorTest, TheSavedStateOutlivesTheMonitorUnlessItIsUnreadableOrKeptInMemory) {
    {
        auto monitor = TKMonitor::create();
        monitor->setCurrentEvent(event("com.example.a", 10));
        monitor->queue().sync([&] { monitor->setLastUpdate(common::Date{99}); });
        settle(*monitor);
    }
    auto again = TKMonitor::create();
    again->queue().sync([&] {
        EXPECT_EQ(again->savedState().currentEvent, event("com.example.a", 10));
        EXPECT_EQ(again->lastUpdate(), common::Date{99});
    });

    ASSERT_TRUE(platform::usagecontext::SharedKeyValueStore::sharedInstance().setData("_TKMonitor", {'b', 'a', 'd'}));
    auto fresh = TKMonitor::create();
    fresh->queue().sync([&] {
        EXPECT_FALSE(fresh->savedState().currentEvent);
        EXPECT_FALSE(fresh->lastUpdate());
    });

    auto inMemory = TKOccurrelApplicationMonitor::create();
    inMemory->setCurrentEvent(event("com.example.a", 10));
    settle(*inMemory);
    EXPECT_FALSE(platform::usagecontext::SharedKeyValueStore::sharedInstance().data("TKOccurrelApplicationMonitor"));
}

TEST_F(TKMonitorTest, TheHistoricalHandlerSavesFinishedEventsIntoTheKnowledgeStore) {
    auto& store = platform::usagecontext::KnowledgeStore::storeWithDirectReadWriteAccess();
    platform::Queue queue = platform::Queue::serial("test.knowledge");
    auto handler = TKUserEventHistoricalHandler(store, queue);
    handler({});
    handler({event("com.example.a", 10), event("com.example.b", 20)});
    queue.sync([] {});
    store.setRefusingSavesForTesting(true);
    handler({event("com.example.c", 30)});  // logged and dropped
    queue.sync([] {});
    store.setRefusingSavesForTesting(false);
    EXPECT_EQ(store.savedEvents(), (std::vector<KnowledgeEvent>{event("com.example.a", 10), event("com.example.b", 20)}));
}

}  // namespace
}  // namespace tandrel
