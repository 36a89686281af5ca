// The sync interface's retry delays. Its sessions with the phone are tested through the real
// processes (ContactFerrySendingTest, ContactFerryEndToEndTest).

#include "daemons/contactferryd/sync/SyncInterface.h"

#include <gtest/gtest.h>

namespace contactferryd {
namespace {

TEST(RetryDelayTest, GrowsFourfoldAndAHalfUpToAboutTwoHours) {
    const std::pair<std::int32_t, std::int64_t> cases[] = {{1, 60}, {2, 296}, {3, 1459}, {4, 7198}, {9, 7198}};
    for (const auto& [failures, seconds] : cases) EXPECT_EQ(retryDelaySeconds(failures), seconds) << failures;
}

}  // namespace
}  // namespace contactferryd
