#include "daemons/zepd/queues/ZEPOutgoingMessageQueue.h"

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"

namespace zepd {
namespace {

using namespace std::chrono_literals;

class RecordingQueueDelegate final : public ZEPOutgoingMessageQueueDelegate {
public:
    bool shouldForceShortTimeouts() override { return twoChannels; }
    void outgoingMessageQueueRequestCriticalMessageFlush(std::uint16_t length) override { flushes.push_back(length); }
    void outgoingMessageQueueLateAcknowledgmentForCriticalOutgoingMessage(const ZEPQueuedOutgoingMessage& m) override {
        late.push_back(m.message.identifier);
    }
    void outgoingMessageQueueShortMessageTimeoutExceeded() override { ++shortExceeded; }
    bool twoChannels = false;
    std::vector<std::uint16_t> flushes;
    std::vector<std::uint64_t> late;
    int shortExceeded = 0;
};

class SilentOriginator final : public ZEPOutgoingMessageOriginator {
public:
    void handleResultForSendingOutgoingMessage(const std::optional<common::Error>& error,
                                               const platform::push::OutgoingMessage&) override {
        results.push_back(error ? error->code() : 0);
    }
    std::optional<common::Bytes> publicToken() const override { return std::nullopt; }
    std::vector<std::int64_t> results;
};

class ZEPOutgoingMessageQueueTest : public testing::ZepdUnitFixture {
protected:
    void SetUp() override {
        ZepdUnitFixture::SetUp();
        queue_ = std::make_unique<ZEPOutgoingMessageQueue>();
        queue_->setDelegate(&delegate_);
        queue_->handleConnectionOpened();
    }
    void TearDown() override {
        queue_.reset();
        ZepdUnitFixture::TearDown();
    }
    // Queued and written on NonCellular; `seconds` of its own time-out.
    void sendMessage(std::uint64_t identifier, bool critical, double seconds = 120) {
        platform::push::OutgoingMessage m;
        m.topic = "com.example.topic";
        m.identifier = identifier;
        m.critical = critical;
        m.expirationDate = common::dateFromUnix(common::nowUnix() + seconds);
        ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), originator_));
        for (auto* queued : queue_->messagesToSend()) queue_->handleSentOutgoingMessage(*queued, 1);
    }
    RecordingQueueDelegate delegate_;
    std::shared_ptr<SilentOriginator> originator_ = std::make_shared<SilentOriginator>();
    std::unique_ptr<ZEPOutgoingMessageQueue> queue_;
};

TEST_F(ZEPOutgoingMessageQueueTest, AnUnansweredCriticalMessageIsProbedWithGrowingFlushesThenReported) {
    sendMessage(7, true);
    advance(10s);
    EXPECT_TRUE(delegate_.flushes.empty());  // late only once more than 10 s passed
    advance(1s);
    EXPECT_EQ(delegate_.flushes, std::vector<std::uint16_t>{128});
    advance(10s);
    advance(10s);
    EXPECT_EQ(delegate_.flushes, (std::vector<std::uint16_t>{128, 256, 512}));
    EXPECT_TRUE(delegate_.late.empty());
    advance(10s);
    EXPECT_EQ(delegate_.late, std::vector<std::uint64_t>{7});
    EXPECT_EQ(queue_->criticalMessageFlushCount(), 0u);
}

TEST_F(ZEPOutgoingMessageQueueTest, AnAcknowledgementEndsTheProbingAndOrdinaryMessagesAreNeverProbed) {
    sendMessage(1, false);
    advance(30s);
    EXPECT_TRUE(delegate_.flushes.empty());
    sendMessage(2, true);
    advance(12s);
    ASSERT_EQ(delegate_.flushes.size(), 1u);
    // Any acknowledgement on the connection (here the first message's) proves it alive.
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_EQ(queue_->criticalMessageFlushCount(), 0u);
    advance(9s);
    EXPECT_EQ(delegate_.flushes.size(), 1u);
    EXPECT_TRUE(delegate_.late.empty());
}

TEST_F(ZEPOutgoingMessageQueueTest, WithTwoChannelsASlowMessageExceedsTheShortTimeout) {
    delegate_.twoChannels = true;
    sendMessage(1, false);
    advance(2s);
    EXPECT_EQ(delegate_.shortExceeded, 0);  // more than 2 s, not 2
    advance(3s);
    EXPECT_EQ(delegate_.shortExceeded, 1);
}

TEST_F(ZEPOutgoingMessageQueueTest, ACriticalMessageThatTimesOutAfterTwentySecondsIsReportedLate) {
    queue_->setNumberOfCriticalMessageFlushesBeforeDisconnecting(100);  // probing alone never reports
    sendMessage(9, true, 25);
    advance(26s);
    EXPECT_EQ(originator_->results, std::vector<std::int64_t>{4});
    EXPECT_EQ(delegate_.late, std::vector<std::uint64_t>{9});
}

TEST_F(ZEPOutgoingMessageQueueTest, TheRoundTripOfTheLastAcknowledgedMessageIsGivenWhereTheServerAskedForIt) {
    sendMessage(1, false);
    advance(1500ms);
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_EQ(originator_->results, std::vector<std::int64_t>{0});
    EXPECT_FALSE(queue_->lastReversePushRTTMillisecondsOnInterface(1));
    queue_->setShouldReportLastReversePushRTT(true, 1);
    EXPECT_EQ(queue_->lastReversePushRTTMillisecondsOnInterface(1), 1500u);
    EXPECT_FALSE(queue_->lastReversePushRTTMillisecondsOnInterface(0));
    // No message in flight there: nothing is answered.
    EXPECT_FALSE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 0));
}

}  // namespace
}  // namespace zepd
