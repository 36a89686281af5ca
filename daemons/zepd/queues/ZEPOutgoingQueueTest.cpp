#include "daemons/zepd/queues/ZEPOutgoingQueue.h"

#include <gtest/gtest.h>

#include "daemons/zepd/test/ZepdUnitFixture.h"

namespace zepd {
namespace {

using namespace std::chrono_literals;

// A queue whose send operations go out on `interface` (3: nothing can take them), recording
// what was sent and how each entry ended.
class ZEPOutgoingQueueTest : public testing::ZepdUnitFixture {
protected:
    void TearDown() override {
        queue_.reset();
        ZepdUnitFixture::TearDown();
    }
    void enqueue(int id, std::optional<double> timeout = std::nullopt) {
        queue_->enqueueSendBlock(
            [this, id](std::optional<common::Error>&) {
                if (interface_ != 3) sent_.push_back(id);
                return interface_;
            },
            [this, id](const std::optional<common::Dictionary>& answer, const std::optional<common::Error>& error) {
                ended_.push_back({id, answer.has_value(), error ? error->code() : 0,
                                  error ? error->localizedDescription() : std::string()});
            },
            timeout);
    }
    struct End {
        int id;
        bool answered;
        std::int64_t code;
        std::string text;
    };
    std::unique_ptr<ZEPOutgoingQueue> queue_ = std::make_unique<ZEPOutgoingQueue>();
    std::int64_t interface_ = 3;
    std::vector<int> sent_;
    std::vector<End> ended_;
};

TEST_F(ZEPOutgoingQueueTest, EntriesWaitInOrderAndAnAnswerCompletesTheOldestSentOnItsInterface) {
    enqueue(1);
    enqueue(2);
    EXPECT_TRUE(sent_.empty());
    interface_ = 0;
    queue_->handleConnectionOpened();
    EXPECT_EQ(sent_, (std::vector<int>{1, 2}));
    interface_ = 1;
    enqueue(3);
    queue_->handleResponseForPendingItem(common::Dictionary{}, std::nullopt, 1);
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_EQ(ended_[0].id, 3);  // the one sent on 1, although older ones went out on 0
    EXPECT_TRUE(ended_[0].answered);
    // Nothing sent on 1 any more: only a fault log.
    queue_->handleResponseForPendingItem(common::Dictionary{}, std::nullopt, 1);
    EXPECT_EQ(ended_.size(), 1u);
    EXPECT_EQ(queue_->count(), 2u);
}

TEST_F(ZEPOutgoingQueueTest, AClosedInterfaceSendsItsEntriesAgainBehindTheWaitingOnes) {
    interface_ = 0;
    enqueue(1);
    enqueue(2);
    interface_ = 3;
    enqueue(3);
    sent_.clear();
    interface_ = 1;
    queue_->handleConnectionClosedOnInterface(0);
    EXPECT_EQ(sent_, (std::vector<int>{3, 1, 2}));
}

TEST_F(ZEPOutgoingQueueTest, TheHundredAndFirstEntryFailsAtOnceWithoutBeingSent) {
    for (int i = 0; i < 100; ++i) enqueue(i);
    interface_ = 0;
    enqueue(100);
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_EQ(ended_[0].id, 100);
    EXPECT_EQ(ended_[0].code, 1);
    EXPECT_EQ(ended_[0].text, "Outgoing queue full");
    EXPECT_TRUE(sent_.empty());
}

TEST_F(ZEPOutgoingQueueTest, EntriesPastTheirTimeOutFailAndOnlyUnsentOnesLeave) {
    interface_ = 0;
    enqueue(1, 30);
    interface_ = 3;
    enqueue(2, 30);
    enqueue(3);  // no time-out of its own: the distant future
    EXPECT_TRUE(queue_->holdsPowerAssertion());
    advance(31s);
    ASSERT_EQ(ended_.size(), 2u);
    EXPECT_EQ(ended_[0].code, 4);
    EXPECT_EQ(ended_[0].text, "Timeout waiting for ack");
    EXPECT_EQ(ended_[1].text, "Timeout connecting to server");
    EXPECT_EQ(queue_->count(), 2u);  // the sent one waits for its late answer
    queue_->handleResponseForPendingItem(common::Dictionary{}, std::nullopt, 0);
    EXPECT_EQ(ended_.size(), 3u);
    EXPECT_EQ(queue_->count(), 1u);
    EXPECT_FALSE(queue_->holdsPowerAssertion());
}

}  // namespace
}  // namespace zepd
