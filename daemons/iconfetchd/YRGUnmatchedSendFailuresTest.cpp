#include "daemons/iconfetchd/YRGUnmatchedSendFailures.h"

#include <gtest/gtest.h>

#include <optional>

namespace iconfetchd {
namespace {

TEST(YRGUnmatchedSendFailuresTest, AFailureIsKeptForItsSenderWhateverCameMeanwhileAndNoLonger) {
    YRGUnmatchedSendFailures failures;
    // No send in flight: a failure of some response is nobody's to take.
    EXPECT_FALSE(failures.remember("response", common::Error("d", 1, "x")));
    EXPECT_FALSE(failures.take("response"));

    std::optional<YRGUnmatchedSendFailures::SendInFlight> request(std::in_place, failures);
    EXPECT_TRUE(failures.remember("request", common::Error("WYNErrorDomain", 5, "down")));
    // However many other messages fail before the sender records its own, its failure stays.
    for (int i = 0; i < 200; ++i) failures.remember("response-" + std::to_string(i), common::Error("d", 1, "x"));
    auto taken = failures.take("request");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->is("WYNErrorDomain", 5));
    EXPECT_FALSE(failures.take("request"));

    // The last send in flight ends: what nobody took goes.
    {
        YRGUnmatchedSendFailures::SendInFlight other(failures);
        request.reset();
        EXPECT_TRUE(failures.take("response-0"));
    }
    EXPECT_FALSE(failures.take("response-1"));
}

}  // namespace
}  // namespace iconfetchd
