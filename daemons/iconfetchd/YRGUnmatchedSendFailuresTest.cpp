#include "daemons/iconfetchd/YRGUnmatchedSendFailures.h"

#include <gtest/gtest.h>

namespace iconfetchd {
namespace {

TEST(YRGUnmatchedSendFailuresTest, AFailureIsTakenOnceAndOnlyTheLastFewAreKept) {
    YRGUnmatchedSendFailures failures;
    failures.remember("a", common::Error("WYNErrorDomain", 5, "down"));
    EXPECT_FALSE(failures.take("b"));
    auto taken = failures.take("a");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->is("WYNErrorDomain", 5));
    EXPECT_FALSE(failures.take("a"));

    for (std::size_t i = 0; i <= YRGUnmatchedSendFailures::kKept; ++i) failures.remember(std::to_string(i), common::Error("d", 1, "x"));
    EXPECT_FALSE(failures.take("0"));  // the oldest went
    EXPECT_TRUE(failures.take("1"));
    EXPECT_TRUE(failures.take(std::to_string(YRGUnmatchedSendFailures::kKept)));
}

}  // namespace
}  // namespace iconfetchd
