// The launcher's process spawner in this process: the child it makes shares the launching
// thread's memory, so what the launching thread does before opening the gate must be safe
// from it.
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/launch/launcher/ProcessSpawner.h"
#include "platform/testkit/Processes.h"

namespace platform::launch::testing {
namespace {

pid_t pidOf(common::BorrowedFd pidfd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd.get()));
    for (std::string line; std::getline(info, line);)
        if (line.rfind("Pid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(4)));
    return -1;
}

char stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// The child waits at the gate before any call that could set errno, which it would set in the
// launching thread (a failed reset of SIGKILL's action used to leave EINVAL there while the
// launcher was between a failed call and its reading of errno).
TEST(ProcessSpawnerTest, TheChildLeavesTheLaunchingThreadsErrnoAloneUntilTheGateOpens) {
    SpawnRequest request;
    request.programHostPath = "/bin/true";
    request.arguments = {"true"};
    request.uid = ::getuid();
    request.gid = ::getgid();
    int seen = -1;
    pid_t child = -1;
    auto spawned = spawnProcess(request, [&](common::BorrowedFd pidfd) -> common::Result<void> {
        child = pidOf(pidfd);
        errno = 0;
        // Asleep means at the gate: everything the child does first is behind it.
        EXPECT_TRUE(testkit::waitUntil([&] { return stateOf(child) == 'S'; }));
        seen = errno;
        return {};
    });
    ASSERT_TRUE(spawned) << spawned.error().description();
    EXPECT_EQ(spawned->pid, child);
    EXPECT_EQ(seen, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(spawned->pid, &status, 0), spawned->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace platform::launch::testing
