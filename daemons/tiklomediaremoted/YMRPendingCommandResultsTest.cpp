// The pending command table as the three triggers and the sender meet it. Each step's queued
// work is done once a later pop returns: the access queue is serial.

#include "daemons/tiklomediaremoted/YMRPendingCommandResults.h"

#include <gtest/gtest.h>

#include <memory>

namespace tiklomediaremoted {
namespace {

struct PendingTableFixture {
    YMRPendingCommandResults table{platform::Queue::serial("pending command results test")};
    std::vector<std::string> endedEarly;
    std::vector<std::vector<std::int32_t>> answered;

    PendingCommandResult handlerFor(std::uint32_t command) {
        return {command, [this](std::int64_t, const std::vector<std::int32_t>& statuses) { answered.push_back(statuses); }};
    }
    void push(const std::string& identifier, std::uint32_t command = 4) {
        table.push(identifier, handlerFor(command), [this, identifier](PendingCommandResult pending, EarlyCommandOutcome early) {
            endedEarly.push_back(identifier);
            pending.handler(early.errorCode, early.statuses);
        });
    }
};

// The link's failure to deliver, the phone's reply, and the time-out (which brings no outcome).
const EarlyCommandOutcome kFailure{0, {2}, true};
const EarlyCommandOutcome kReply{0, {0, 7}, false};
constexpr std::nullopt_t kTimeOut = std::nullopt;

TEST(YMRPendingCommandResultsTest, AFailureReportedBeforeTheHandlerIsParkedFinishesItAtThePush) {
    PendingTableFixture f;
    f.table.willSend();
    // The link reports the failure before the sender parked its handler.
    EXPECT_FALSE(f.table.pop("m1", kFailure));
    f.push("m1");
    // The push hands the handler over at once; nothing is left for the time-out.
    EXPECT_FALSE(f.table.pop("m1", kTimeOut));
    EXPECT_EQ(f.endedEarly, std::vector<std::string>{"m1"});
    EXPECT_EQ(f.answered, (std::vector<std::vector<std::int32_t>>{{2}}));
}

TEST(YMRPendingCommandResultsTest, AReplyBeforeTheHandlerIsParkedFinishesItAtThePushWithTheReplysStatuses) {
    PendingTableFixture f;
    f.table.willSend();
    bool kept = false;
    EXPECT_FALSE(f.table.pop("m1", kReply, &kept));
    EXPECT_TRUE(kept);
    f.push("m1");
    // Handed over at once: the time-out and a second reply find nothing, and nothing is kept.
    EXPECT_FALSE(f.table.pop("m1", kTimeOut));
    EXPECT_FALSE(f.table.pop("m1", kReply, &kept));
    EXPECT_FALSE(kept);
    EXPECT_EQ(f.answered, (std::vector<std::vector<std::int32_t>>{{0, 7}}));
}

TEST(YMRPendingCommandResultsTest, TheFirstTriggerTakesTheHandlerAndTheLaterOnesFindNothing) {
    PendingTableFixture f;
    f.table.willSend();
    f.push("m1", 7);
    auto reply = f.table.pop("m1", kReply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, 7u);
    EXPECT_FALSE(f.table.pop("m1", kFailure));
    EXPECT_FALSE(f.table.pop("m1", kTimeOut));
    EXPECT_TRUE(f.endedEarly.empty());
}

TEST(YMRPendingCommandResultsTest, OtherMessagesFailuresNeitherCrowdOutAnEarlyFailureNorOutliveTheSends) {
    PendingTableFixture f;
    f.table.willSend();
    EXPECT_FALSE(f.table.pop("command", kFailure));
    // Any number of failed state, artwork or prewarm messages while the command is in flight.
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(f.table.pop("other-" + std::to_string(i), kFailure));
    f.push("command");
    EXPECT_FALSE(f.table.pop("command", kTimeOut));
    EXPECT_EQ(f.endedEarly, std::vector<std::string>{"command"});

    // With no command send in flight the others' failures were let go: a push under one parks.
    f.table.willSend();
    f.push("other-7");
    EXPECT_TRUE(f.table.pop("other-7", kTimeOut));
    // A failure while nothing is in flight is not kept either.
    EXPECT_FALSE(f.table.pop("late", kFailure));
    f.table.willSend();
    f.push("late");
    EXPECT_TRUE(f.table.pop("late", kTimeOut));
    EXPECT_EQ(f.endedEarly.size(), 1u);
}

TEST(YMRPendingCommandResultsTest, ASendThatGaveNothingToParkEndsItsWindow) {
    PendingTableFixture f;
    f.table.willSend();
    f.table.sendEnded();
    EXPECT_FALSE(f.table.pop("stray", kFailure));
    f.table.willSend();
    f.push("stray");
    EXPECT_TRUE(f.table.pop("stray", kTimeOut));
    EXPECT_TRUE(f.endedEarly.empty());
}

}  // namespace
}  // namespace tiklomediaremoted
