#pragma once
// Child processes for tests: start with output to a file, wait with a deadline, and find every
// process still running in a device root.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::testkit {

// Polls `condition` until it holds or `timeout` passes; for state only another process shows.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct SpawnOptions {
    std::filesystem::path output;  // standard output and error; inherited when empty
    bool newProcessGroup = false;
};
// -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const SpawnOptions& options = {});

// The wait status, or -1 when the child did not end within `timeout`.
int waitForExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct ToolResult {
    int status = -1;  // exit code; -1 when it did not exit normally in time
    std::string output;
};
// Runs a tool to its end, its output collected in `scratch`.
ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& scratch);

// A child the test talks to: it writes lines to the child's standard input; the child's output
// goes to a file the test reads back. Ending it (or destroying it) closes the input, gives the
// child a moment to leave, then kills it.
class ScriptedProcess {
public:
    // Not running (pid() < 0) when it cannot start. With `user`, the child runs as that user
    // and its group (the test itself runs as root).
    ScriptedProcess(const std::vector<std::string>& args, std::filesystem::path output,
                    std::optional<std::pair<uid_t, gid_t>> user = std::nullopt);
    ~ScriptedProcess();
    ScriptedProcess(const ScriptedProcess&) = delete;
    ScriptedProcess& operator=(const ScriptedProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool send(const std::string& line) const;
    // The output's lines so far.
    std::vector<std::string> lines() const;
    // Waits for a line of output containing every one of `texts`; the first such line.
    std::optional<std::string> waitForLine(const std::vector<std::string>& texts,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void end();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::filesystem::path output_;
};

// Processes other than this one whose environment names `root` as their device root.
std::vector<pid_t> processesInRoot(const std::filesystem::path& root);

std::string readText(const std::filesystem::path& path);
// The file's lines that are not empty.
std::vector<std::string> linesOf(const std::filesystem::path& path);
bool processAlive(pid_t pid);

}  // namespace platform::testkit
