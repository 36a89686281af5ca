/*
 * Checks, against a temporary device root, that scripted topic statuses reach the query's handler
 * and that each manager replaces and removes only its own pending work.
 */
#include "platform/launchstats/LaunchStats.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include <algorithm>

#include "platform/dispatch/Dispatch.h"

namespace platform::launchstats {
namespace {

TEST(LaunchStatsTest, ScriptedStatusesAnswerTheirTopicAndEachManagersPendingWorkIsItsOwn) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(setTopicStatus("a", kMessageStatusKeep));
    ASSERT_TRUE(setTopicStatus("b", kMessageStatusDrop));
    ASSERT_TRUE(setTopicStatus("b", std::nullopt));  // unscripted again
    auto manager = Manager::create();
    Queue queue = Queue::serial("test.launchstats");
    // Signalled once per topic. The two waits below let both handlers finish before the map is
    // read, and the serial queue keeps their writes to it from overlapping.
    Semaphore answered(0);
    std::map<std::string, std::uint64_t> answers;
    for (const char* topic : {"a", "b"})
        manager->okToPassPushMessageForTopic(topic, queue, [&, topic](std::uint64_t status) {
            answers[topic] = status;
            answered.signal();
        });
    answered.wait();
    answered.wait();
    EXPECT_EQ(answers, (std::map<std::string, std::uint64_t>{{"a", kMessageStatusKeep}, {"b", kMessageStatusPass}}));

    auto other = Manager::create();
    manager->setPendingWorkQueue({"x"});
    other->setPendingWorkQueue({"y", "z"});
    manager->setPendingWorkQueue({"w"});  // replaces its own list only
    auto work = pendingWork();
    ASSERT_TRUE(work);
    // Sorted because the managers' lists come back grouped by their keys, and the test does not
    // depend on which key comes first.
    std::sort(work->begin(), work->end());
    EXPECT_EQ(*work, (std::vector<std::string>{"w", "y", "z"}));
    other.reset();  // a manager's work goes with it
    EXPECT_EQ(pendingWork(), std::vector<std::string>{"w"});
}

}  // namespace
}  // namespace platform::launchstats
