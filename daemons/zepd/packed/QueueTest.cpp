/*
 * Exercises both table kinds with both eviction policies, checking indexes, eviction order and the
 * shared counters. The expected indexes count back from the newest entry, so each add raises the
 * index of the entries that remain.
 */
#include "daemons/zepd/packed/Queue.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zepnpack {
namespace {

common::Bytes bytes(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

// A fresh metrics record per test, so counts are not shared with other tables of the process.
class QueueTest : public ::testing::Test {
protected:
    Queue::GlobalMetrics metrics_;
};

TEST_F(QueueTest, KeyTableKeepsThirtyTwoEntriesOldestEvictedFirst) {
    EncoderQueue encoderKeys(std::make_unique<Queue::KeyEvictionPolicy>(), metrics_);
    // A separate record keeps the decoder's entries out of metrics_, which would otherwise count
    // 64 instead of 32.
    Queue::GlobalMetrics decoderMetrics;
    DecoderQueue decoderKeys(std::make_unique<Queue::KeyEvictionPolicy>(), decoderMetrics);
    // The 33rd add pushes out key0, which leaves key1 as the oldest entry at index 31.
    for (int i = 0; i < 33; ++i) {
        const auto key = bytes("key" + std::to_string(i));
        ASSERT_TRUE(encoderKeys.addFirst(key));
        ASSERT_TRUE(decoderKeys.addFirst(key));
    }
    EXPECT_EQ(encoderKeys.entryCount(), 32u);
    EXPECT_FALSE(encoderKeys.lookup(bytes("key0")));
    EXPECT_EQ(encoderKeys.lookup(bytes("key32")), 0u);
    EXPECT_EQ(encoderKeys.lookup(bytes("key1")), 31u);
    EXPECT_EQ(*decoderKeys.lookup(31), bytes("key1"));
    EXPECT_EQ(decoderKeys.lookup(32), nullptr);
    EXPECT_EQ(metrics_.entryCount, 32u);
    // The three encoder lookups above make up these counts; the decoder's lookup by position
    // counts nothing.
    EXPECT_EQ(metrics_.hits, 2u);
    EXPECT_EQ(metrics_.misses, 1u);
}

TEST_F(QueueTest, ValueTableAdmitsByCostAndEvictsUntilItFits) {
    EncoderQueue values(std::make_unique<Queue::ValueEvictionPolicy>(4096), metrics_);
    EXPECT_FALSE(values.addFirst(common::Bytes(4065, 1)));  // needs 4097 bytes: refused, nothing evicted
    ASSERT_TRUE(values.addFirst(common::Bytes(2000, 1)));
    ASSERT_TRUE(values.addFirst(common::Bytes(2000, 2)));
    // Each entry costs 2000 + 32 bytes, so two cost 4064.
    EXPECT_EQ(metrics_.size, 4064u);
    EXPECT_FALSE(values.addFirst(common::Bytes(4065, 3)));
    EXPECT_EQ(values.entryCount(), 2u);
    // This entry costs 132, and 4064 + 132 exceeds 4096. Dropping one entry leaves 2032 + 132 =
    // 2164, so the loop stops there.
    ASSERT_TRUE(values.addFirst(common::Bytes(100, 3)));  // evicts the oldest only
    EXPECT_EQ(values.entryCount(), 2u);
    EXPECT_FALSE(values.lookup(common::Bytes(2000, 1)));
    EXPECT_EQ(values.lookup(common::Bytes(2000, 2)), 1u);
    ASSERT_TRUE(values.addFirst(common::Bytes(4064, 4)));  // the largest that fits: evicts everything
    EXPECT_EQ(values.entryCount(), 1u);
    EXPECT_EQ(metrics_.size, 4096u);
}

TEST_F(QueueTest, LookupDoesNotMoveAnEntry) {
    EncoderQueue values(std::make_unique<Queue::ValueEvictionPolicy>(4096), metrics_);
    values.addFirst(bytes("a"));
    values.addFirst(bytes("b"));
    EXPECT_EQ(values.lookup(bytes("a")), 1u);
    values.addFirst(bytes("c"));
    // Had the earlier lookup moved "a" to the front, its index here would be 1.
    EXPECT_EQ(values.lookup(bytes("a")), 2u);
    std::vector<common::Bytes> all;
    values.entries(all);
    EXPECT_EQ(all, (std::vector<common::Bytes>{bytes("c"), bytes("b"), bytes("a")}));
}

TEST_F(QueueTest, ClearAndDestructionReturnTheGlobalCounters) {
    {
        DecoderQueue values(std::make_unique<Queue::ValueEvictionPolicy>(4096), metrics_);
        values.addFirst(bytes("abc"));
        values.addFirst(bytes("de"));
        EXPECT_EQ(metrics_.entryCount, 2u);
        // Three and two bytes, each with the overhead of 32.
        EXPECT_EQ(metrics_.size, 35u + 34u);
        values.clear();
        EXPECT_EQ(metrics_.entryCount, 0u);
        EXPECT_EQ(metrics_.size, 0u);
        // This entry is still in the table when the scope ends, so the destructor has to give its
        // counts back.
        values.addFirst(bytes("x"));
    }
    EXPECT_EQ(metrics_.entryCount, 0u);
    EXPECT_EQ(metrics_.size, 0u);
}

TEST_F(QueueTest, CollidingHashesStayApart) {
    EncoderQueue values(std::make_unique<Queue::ValueEvictionPolicy>(4096), metrics_);
    // "Aa" and "BB" share the 31-multiplier hash.
    ASSERT_EQ(EncoderQueue::hash(bytes("Aa")), EncoderQueue::hash(bytes("BB")));
    // Both hash to 2112 (65 * 31 + 97 and 66 * 31 + 66) and so share one bucket; only the byte
    // comparison tells them apart.
    values.addFirst(bytes("Aa"));
    values.addFirst(bytes("BB"));
    EXPECT_EQ(values.lookup(bytes("Aa")), 1u);
    EXPECT_EQ(values.lookup(bytes("BB")), 0u);
    // Removes "Aa", the older one at the end of the chain, and must leave "BB" reachable in the
    // same bucket.
    values.removeLast();
    EXPECT_FALSE(values.lookup(bytes("Aa")));
    EXPECT_EQ(values.lookup(bytes("BB")), 0u);
}

TEST_F(QueueTest, DumpListsEntriesNewestFirst) {
    DecoderQueue keys(std::make_unique<Queue::KeyEvictionPolicy>(), metrics_);
    keys.addFirst(bytes("\x0a"));
    keys.addFirst(bytes("\x1b\xff"));
    std::ostringstream os;
    os << std::dec << keys;
    // One newline ends the last entry and dump adds another, hence the blank line at the end.
    EXPECT_EQ(os.str(), "  [0]: ( 1b ff )\n  [1]: ( 0a )\n\n");
}

}  // namespace
}  // namespace zepnpack
