/*
 * Checks the fallback reason lookups from both sides: numbers outside the table get the defaults,
 * and numbers inside it get a distinct text and a real category.
 */
#include "libs/netservices/ConnectionInfo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace netservices {
namespace {

TEST(ConnectionInfoTest, ReasonsWithoutATextReadUnknownAndHaveNoCategory) {
    for (std::int64_t reason : {0LL, -1LL, 10'000LL}) {
        SCOPED_TRACE(reason);
        EXPECT_STREQ(ConnectionInfo::getFallbackReasonDescription(reason), "unknown");
        ConnectionInfo info;
        info.fallbackReason = reason;
        EXPECT_EQ(info.fallbackReasonCategory(), FallbackCategory::None);
    }
}

TEST(ConnectionInfoTest, EachKnownReasonHasItsOwnTextAndACategory) {
    std::set<std::string> texts;
    // Counts up from 1 until the first "unknown", which is 10 with reasons 1 to 9 in the table.
    // The numbers must therefore stay contiguous, because rows after a gap would not be reached.
    for (std::int64_t reason = 1;; ++reason) {
        std::string text = ConnectionInfo::getFallbackReasonDescription(reason);
        if (text == "unknown") break;
        EXPECT_TRUE(texts.insert(text).second) << "reason " << reason << " repeats " << text;
        ConnectionInfo info;
        info.fallbackReason = reason;
        EXPECT_NE(info.fallbackReasonCategory(), FallbackCategory::None) << "reason " << reason;
    }
    // Guards against a loop that ended at reason 1 and so checked nothing.
    EXPECT_FALSE(texts.empty());
}

}  // namespace
}  // namespace netservices
