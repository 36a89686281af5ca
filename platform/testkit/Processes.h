#pragma once
// Child processes for tests: start with output to a file, wait with a deadline, and find every
// process still running in a device root.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::testkit {

// Polls `condition` until it holds or `timeout` passes; for state only another process shows.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the main run loop until `condition` holds or `timeout` passes; for state that work on the
// main queue brings about.
bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

struct SpawnOptions {
    std::filesystem::path output;  // standard output and error; inherited when empty
    bool newProcessGroup = false;
};
// -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const SpawnOptions& options = {});

// Ends a child's process group should this process die first (a test killed on its time-out
// runs no destructor): a watchdog process, in a group of its own, waits on a pipe only this
// process writes; when the pipe closes without a word it sends SIGTERM to the child (so a
// launcher ends its jobs), then after `grace` SIGKILL to the child's group. disarm() (or
// destruction) tells the watchdog to leave quietly and waits for it.
class OrphanGuard {
public:
    OrphanGuard() = default;
    OrphanGuard(pid_t child, std::chrono::seconds grace = std::chrono::seconds(5));
    ~OrphanGuard() { disarm(); }
    OrphanGuard(OrphanGuard&& other) noexcept { *this = std::move(other); }
    OrphanGuard& operator=(OrphanGuard&& other) noexcept;
    void disarm();

private:
    pid_t watchdog_ = -1;
    int pipe_ = -1;
};

// The wait status, or -1 when the child did not end within `timeout`.
int waitForExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct ToolResult {
    int status = -1;  // exit code; -1 when it did not exit normally in time
    std::string output;
};
// Runs a tool to its end (killed when it has not ended within `timeout`), its output collected
// in `scratch`.
ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Processes other than this one whose environment names `root` as their device root.
std::vector<pid_t> processesInRoot(const std::filesystem::path& root);

std::string readText(const std::filesystem::path& path);
// The file's lines that are not empty.
std::vector<std::string> linesOf(const std::filesystem::path& path);
bool processAlive(pid_t pid);

}  // namespace platform::testkit
