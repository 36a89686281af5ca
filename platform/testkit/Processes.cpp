/*
 * Starts, watches and ends child processes for tests. runTool joins the pieces: spawn starts the
 * program, waitForExit polls for its end through waitUntil, and readText collects the output.
 * OrphanGuard works apart from these, through a forked watchdog that learns of this process's
 * death from the end of a pipe. Children get this process's environment, and processesInRoot later
 * recognises processes by a variable in theirs.
 */
#include "platform/testkit/Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

#include "platform/dispatch/RunLoop.h"

namespace platform::testkit {

// The condition is tested before the clock, so it runs at least once even with a zero timeout. The
// deadline is checked only between calls, so a slow condition can overrun it.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Work on the main queue runs inside this loop, in slices of 2 ms between tests of the condition.
bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        platform::RunLoop::main().runFor(std::chrono::milliseconds(2));
    }
    // One last look, as the final slice may have brought the condition about just when time ran
    // out.
    return condition();
}

// The first argument must be the program's path, since posix_spawn does not search PATH.
pid_t spawn(const std::vector<std::string>& args, const SpawnOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Has to follow the open of descriptor 1, because file actions run in the order added and
        // this one copies that descriptor to standard error.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.newProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child leader of a new group whose id is its own pid, so kill(-pid)
        // reaches it and the descendants that stay in the group.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The final SIGKILL to the group reaches the child's descendants only if the child leads its own
// group, as with newProcessGroup. When the pipe or the fork fails, both fields stay -1 and the
// guard does nothing.
OrphanGuard::OrphanGuard(pid_t child, std::chrono::seconds grace) {
    int fds[2];
    // Without close-on-exec, programs started later would inherit the write end and hold the pipe
    // open after this process died, so the watchdog would never wake.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t watchdog = ::fork();
    if (watchdog == 0) {
        // Only async-signal-safe calls from here: the test process may have other threads.
        ::setpgid(0, 0);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::dup2(fds[0], 3);
        // Holding copies of the test's sockets would keep its peers from seeing them close.
        ::syscall(SYS_close_range, 4u, ~0u, 0u);
        char word = 0;
        ssize_t got;
        // A read of 0 means the write end closed without a word, so this process is gone; 1 means
        // disarm() wrote. An interrupted read is neither and is tried again.
        do got = ::read(3, &word, 1);
        while (got < 0 && errno == EINTR);
        if (got != 0) ::_exit(0);  // told to leave
        ::kill(child, SIGTERM);
        // Waits in tenths of a second: a grace of 5 s gives at most 50 rounds, fewer once the
        // child is gone.
        for (long waited = 0; waited < grace.count() * 10 && ::kill(child, 0) == 0; ++waited) {
            const timespec tenth{0, 100'000'000};
            ::nanosleep(&tenth, nullptr);
        }
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::_exit(0);
    }
    ::close(fds[0]);
    if (watchdog < 0) {
        ::close(fds[1]);
        return;
    }
    watchdog_ = watchdog;
    pipe_ = fds[1];
}

OrphanGuard& OrphanGuard::operator=(OrphanGuard&& other) noexcept {
    if (this != &other) {
        // The child guarded so far is let go first, or its watchdog and pipe would be lost.
        disarm();
        watchdog_ = std::exchange(other.watchdog_, -1);
        pipe_ = std::exchange(other.pipe_, -1);
    }
    return *this;
}

// The word goes out before the close, otherwise the watchdog would take the close for a death and
// end the child. Resetting both fields makes a second call harmless.
void OrphanGuard::disarm() {
    if (pipe_ >= 0) {
        const char word = 'x';
        (void)::write(pipe_, &word, 1);
        ::close(pipe_);
        pipe_ = -1;
    }
    if (watchdog_ > 0) {
        ::waitpid(watchdog_, nullptr, 0);
        watchdog_ = -1;
    }
}

// Success reaps the child, so its pid must not be waited for again.
int waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = -1;
    bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    return ended ? status : -1;
}

ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& scratch, std::chrono::milliseconds timeout) {
    pid_t pid = spawn(args, {.output = scratch, .newProcessGroup = false});
    if (pid < 0) return {};
    int status = waitForExit(pid, timeout);
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // After a time-out status is still -1, whose low seven bits are all set; WIFEXITED is then
    // false and the result is -1, with whatever output was written before the kill.
    return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(scratch)};
}

std::vector<pid_t> processesInRoot(const std::filesystem::path& root) {
    const std::string marker = "DEVICE_ROOT=" + root.string();
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        if (pid == ::getpid()) continue;
        std::ifstream environment(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');) {
            // The whole variable must match, so a root of /tmp/a does not match a process in
            // /tmp/ab.
            if (variable == marker) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Zero and negative pids address process groups in kill, hence the first test. An ended child that
// nobody has waited for still counts as alive.
bool processAlive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

}  // namespace platform::testkit
