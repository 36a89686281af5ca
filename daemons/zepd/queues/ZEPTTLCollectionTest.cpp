#include "daemons/zepd/queues/ZEPTTLCollection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/dispatch/VirtualTime.h"

namespace zepd {
namespace {

using namespace std::chrono_literals;

class RecordingDelegate final : public ZEPTTLCollectionDelegate {
public:
    void ttlCollectionItemsDidExpire(ZEPTTLCollection&, std::vector<common::Value> items) override {
        expired.insert(expired.end(), items.begin(), items.end());
    }
    std::vector<common::Value> expired;
};

// A collection with a 10 s time-to-live on a queue of its own, under virtual time.
class ZEPTTLCollectionTest : public ::testing::Test {
protected:
    ZEPTTLCollectionTest() {
        queue_.sync([&] {
            collection_ = std::make_unique<ZEPTTLCollection>(queue_, 10);
            collection_->setDelegate(&delegate_);
        });
    }
    ~ZEPTTLCollectionTest() override {
        queue_.sync([&] { collection_.reset(); });
    }
    void onQueue(const std::function<void()>& block) { queue_.sync(block); }

    platform::VirtualTime time_;
    platform::Queue queue_ = platform::Queue::serial("test.ttl");
    RecordingDelegate delegate_;
    std::unique_ptr<ZEPTTLCollection> collection_;
};

TEST_F(ZEPTTLCollectionTest, AnItemExpiresAtTheFirstSweepAfterItsTime) {
    onQueue([&] { collection_->addItem("a"); collection_->addItem("b"); });
    time_.advance(3s);
    onQueue([&] { collection_->addItem("b"); });  // b now lives until second 13
    time_.advance(9s);                           // the sweep at second 12
    EXPECT_EQ(delegate_.expired, std::vector<common::Value>{"a"});
    onQueue([&] { EXPECT_TRUE(collection_->containsItem("b")); });
    time_.advance(12s);  // second 24
    EXPECT_EQ(delegate_.expired, (std::vector<common::Value>{"a", "b"}));
    onQueue([&] { EXPECT_EQ(collection_->count(), 0u); });
}

TEST_F(ZEPTTLCollectionTest, RemovingTheLastItemStopsTheTimerAndAddingStartsANewOne) {
    onQueue([&] { collection_->addItem(1); collection_->removeItem(1); collection_->addItem(common::Value()); });
    EXPECT_FALSE(time_.advanceToNextTimer());
    onQueue([&] { collection_->addItem(2); });
    time_.advance(13s);
    EXPECT_EQ(delegate_.expired, std::vector<common::Value>{2});
}

TEST_F(ZEPTTLCollectionTest, DestroyingTheCollectionCancelsItsTimer) {
    onQueue([&] { collection_->addItem("a"); collection_.reset(); });
    time_.advance(30s);
    EXPECT_TRUE(delegate_.expired.empty());
}

TEST_F(ZEPTTLCollectionTest, AnItemsInfoCarriesItsEvictionDateAndDescribesIt) {
    std::shared_ptr<const ZEPTTLCollectionItemInfo> first, second;
    onQueue([&] { collection_->addItem("a"); first = collection_->itemInfo("a"); });
    ASSERT_TRUE(first);
    time_.advance(4s);
    onQueue([&] {
        collection_->addItem("a");
        second = collection_->itemInfo("a");
        EXPECT_FALSE(collection_->itemInfo("absent"));
    });
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->evictionDate().seconds - first->evictionDate().seconds, 4.0, 1e-6);

    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(second.get()));
    EXPECT_EQ(second->description(), "<ZEPTTLCollectionItemInfo: " + std::string(address) +
                                         "> eviction date: " + common::Value(second->evictionDate()).description());
}

}  // namespace
}  // namespace zepd
