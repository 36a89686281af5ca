/*
 * Checks that lines from several loggers share one feed and can be read back filtered or whole.
 */
#include "platform/regionallog/RegionalLog.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::regionallog {
namespace {

TEST(RegionalLogTest, LinesAreRecordedInOrderAndReadByLogger) {
    common::testing::TempDeviceRoot root;
    RegionalLogger("deduvirurez").info("Transmit over WYN");
    // A line from another logger sits between the two, so the filter has something to drop: two of
    // the three lines match.
    RegionalLogger("other").write(Level::Error, "elsewhere");
    RegionalLogger("deduvirurez").info("Transmit over WYN");
    auto lines = recordedLines("deduvirurez");
    ASSERT_TRUE(lines);
    const Line expected{"deduvirurez", Level::Info, "Transmit over WYN"};
    EXPECT_EQ(*lines, (std::vector<Line>{expected, expected}));
    EXPECT_EQ(recordedLines()->size(), 3u);
}

}  // namespace
}  // namespace platform::regionallog
