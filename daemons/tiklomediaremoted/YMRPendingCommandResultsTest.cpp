// The pending command table as the three triggers and the sender meet it. Each step's queued
// work is done once a later pop returns: the access queue is serial.

#include "daemons/tiklomediaremoted/YMRPendingCommandResults.h"

#include <gtest/gtest.h>

#include <memory>

namespace tiklomediaremoted {
namespace {

struct PendingTableFixture {
    YMRPendingCommandResults table{platform::Queue::serial("pending command results test")};
    std::vector<std::string> failedEarly;
    std::vector<std::vector<std::int32_t>> answered;

    PendingCommandResult handlerFor(std::uint32_t command) {
        return {command, [this](std::int64_t, const std::vector<std::int32_t>& statuses) { answered.push_back(statuses); }};
    }
    void push(const std::string& identifier, std::uint32_t command = 4) {
        table.push(identifier, handlerFor(command), [this, identifier](PendingCommandResult pending) {
            failedEarly.push_back(identifier);
            pending.handler(0, {2});
        });
    }
};

TEST(YMRPendingCommandResultsTest, AFailureReportedBeforeTheHandlerIsParkedFinishesItAtThePush) {
    PendingTableFixture f;
    f.table.willSend();
    // The link reports the failure before the sender parked its handler.
    EXPECT_FALSE(f.table.pop("m1", true));
    f.push("m1");
    // The push hands the handler over at once; nothing is left for the time-out.
    EXPECT_FALSE(f.table.pop("m1", false));
    EXPECT_EQ(f.failedEarly, std::vector<std::string>{"m1"});
    EXPECT_EQ(f.answered, (std::vector<std::vector<std::int32_t>>{{2}}));
}

TEST(YMRPendingCommandResultsTest, TheFirstTriggerTakesTheHandlerAndTheLaterOnesFindNothing) {
    PendingTableFixture f;
    f.table.willSend();
    f.push("m1", 7);
    auto reply = f.table.pop("m1", false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, 7u);
    EXPECT_FALSE(f.table.pop("m1", true));
    EXPECT_FALSE(f.table.pop("m1", false));
    EXPECT_TRUE(f.failedEarly.empty());
}

TEST(YMRPendingCommandResultsTest, OtherMessagesFailuresNeitherCrowdOutAnEarlyFailureNorOutliveTheSends) {
    PendingTableFixture f;
    f.table.willSend();
    EXPECT_FALSE(f.table.pop("command", true));
    // Any number of failed state, artwork or prewarm messages while the command is in flight.
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(f.table.pop("other-" + std::to_string(i), true));
    f.push("command");
    EXPECT_FALSE(f.table.pop("command", false));
    EXPECT_EQ(f.failedEarly, std::vector<std::string>{"command"});

    // With no command send in flight the others' failures were let go: a push under one parks.
    f.table.willSend();
    f.push("other-7");
    EXPECT_TRUE(f.table.pop("other-7", false));
    // A failure while nothing is in flight is not kept either.
    EXPECT_FALSE(f.table.pop("late", true));
    f.table.willSend();
    f.push("late");
    EXPECT_TRUE(f.table.pop("late", false));
    EXPECT_EQ(f.failedEarly.size(), 1u);
}

TEST(YMRPendingCommandResultsTest, ASendThatGaveNothingToParkEndsItsWindow) {
    PendingTableFixture f;
    f.table.willSend();
    f.table.sendEnded();
    EXPECT_FALSE(f.table.pop("stray", true));
    f.table.willSend();
    f.push("stray");
    EXPECT_TRUE(f.table.pop("stray", false));
    EXPECT_TRUE(f.failedEarly.empty());
}

}  // namespace
}  // namespace tiklomediaremoted
