/*
 * Checks the path query on the running test binary, on a short buffer and on pids that name no
 * process.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/procinfo/ProcessPath.h"

namespace platform::procinfo {
namespace {

TEST(ProcessPathTest, NamesThisProcessAndNothingForAProcessThatIsGone) {
    auto self = processPath(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(std::filesystem::path(*self).filename(), "platform_procinfo_tests");
    EXPECT_EQ(processPath(::getpid(), 4)->size(), 4u);  // cut to the buffer
    EXPECT_FALSE(processPath(0));
    // 1073741823 is above the highest pid Linux hands out, 4194304.
    EXPECT_FALSE(processPath(0x3fffffff));
}

}  // namespace
}  // namespace platform::procinfo
