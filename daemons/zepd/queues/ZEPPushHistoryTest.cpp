#include "daemons/zepd/queues/ZEPPushHistory.h"

#include <gtest/gtest.h>

namespace zepd {
namespace {

const common::Bytes kToken{1, 2, 3};
const common::Bytes kPayload{'{', '}'};

TEST(ZEPPushHistoryTest, RecordsOnlyCompletePushesAndReplacesByTopicAndToken) {
    ZEPPushHistory history("production");
    history.receivedPush("t", kToken, {}, common::Date{5});
    history.receivedPush("t", kToken, kPayload, std::nullopt);
    EXPECT_FALSE(history.timestampForTopic("t", kToken));
    history.receivedPush("t", kToken, kPayload, common::Date{5});
    history.receivedPush("t", kToken, {'x'}, common::Date{6});
    EXPECT_EQ(history.size(), 1u);
    EXPECT_EQ(history.timestampForTopic("t", kToken), common::Date{6});
    EXPECT_FALSE(history.hasPayload(kPayload, "t", {kToken}));
}

TEST(ZEPPushHistoryTest, PayloadMatchesAnyOfTheTokens) {
    ZEPPushHistory history("production");
    history.receivedPush("t", {9}, kPayload, common::Date{1});
    EXPECT_TRUE(history.hasPayload(kPayload, "t", {{1}, {2}, {9}}));
    EXPECT_FALSE(history.hasPayload(kPayload, "other", {{9}}));
    EXPECT_FALSE(history.hasPayload(kPayload, "t", {}));
}

TEST(ZEPPushHistoryTest, The301stRecordPrunesTheOldestNinety) {
    ZEPPushHistory history("production");
    // Recorded in an order unrelated to their timestamps.
    for (int i = 0; i < 301; ++i) {
        const int stamp = (i * 8) % 301;
        history.receivedPush("t" + std::to_string(stamp), kToken, kPayload, common::Date{static_cast<double>(stamp)});
    }
    EXPECT_EQ(history.size(), 211u);
    EXPECT_FALSE(history.timestampForTopic("t89", kToken));
    EXPECT_TRUE(history.timestampForTopic("t90", kToken));
}

}  // namespace
}  // namespace zepd
