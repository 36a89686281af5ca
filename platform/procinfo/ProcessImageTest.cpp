/*
 * Runs the image and thread readers on the test process itself and on a child that has already
 * been reaped.
 */
#include "platform/procinfo/ProcessImage.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace platform::procinfo {
namespace {

// Needs the test binary to be linked with a GNU build identifier of at least 16 bytes.
TEST(ProcessImageTest, OurOwnImageIs64BitWithABuildUuid) {
    ProcessImage image = readProcessImage(::getpid());
    EXPECT_EQ(image.is64Bit, std::optional<bool>(true));
    EXPECT_TRUE(image.uuid);
}

TEST(ProcessImageTest, AGoneProcessTellsNothing) {
    const pid_t child = ::fork();
    // _exit() ends the child without running the exit handlers it inherited from the test program.
    // The parent then reaps it, since an unreaped child would still hold its pid.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(readProcessImage(child).is64Bit);
    EXPECT_TRUE(readThreadStates(child).empty());
    EXPECT_FALSE(readProcessImage(0).uuid);
}

TEST(ProcessImageTest, ThreadStatesListEveryThreadByName) {
    ::prctl(PR_SET_NAME, "state-reader");
    // The name set above belongs to the calling thread alone, so the entry is looked up by
    // gettid().
    const auto threads = readThreadStates(::getpid());
    ASSERT_FALSE(threads.empty());
    auto self = std::find_if(threads.begin(), threads.end(), [](const ThreadState& t) { return t.tid == ::gettid(); });
    ASSERT_NE(self, threads.end());
    EXPECT_EQ(self->name, "state-reader");
    EXPECT_EQ(self->state, 'R');  // this thread reads its own state while it runs
    EXPECT_TRUE(std::is_sorted(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.tid < b.tid; }));
}

}  // namespace
}  // namespace platform::procinfo
