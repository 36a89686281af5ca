/*
 * Runs a program with its standard input and output on pipes and trades lines with it. spawn()
 * connects the pipes, starts the child, records entitlements if there are some and only then sends
 * "go"; the destructor undoes this. Received bytes collect in buffer_, from which readLine() cuts
 * whole lines and expect() picks the one it wants.
 */
#include "platform/testkit/LineProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"

extern char** environ;

namespace platform::testkit {

namespace {

// Only system calls between fork and exec.
pid_t forkAs(char* const* argv, int in, int out, std::pair<uid_t, gid_t> user) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::dup2(in, 0);
    ::dup2(out, 1);
    // Groups go first and the user last, because after setuid() to an ordinary user the process
    // may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.second) != 0 || ::setuid(user.first) != 0) ::_exit(126);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
}

}  // namespace

std::unique_ptr<LineProcess> LineProcess::spawn(std::vector<std::string> args, const common::Dictionary& entitlements,
                                                std::optional<std::pair<uid_t, gid_t>> user) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of the program; the copies dup2 makes on 0 and 1
    // lack the flag and survive.
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto process = std::unique_ptr<LineProcess>(new LineProcess());
    int spawned = 0;
    if (user) {
        process->pid_ = forkAs(argv.data(), in[0], out[1], *user);
        if (process->pid_ < 0) spawned = errno;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        spawned = ::posix_spawn(&process->pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Stored before the failure check, so the destructor closes them on that path too.
    process->in_ = in[1];
    process->out_ = out[0];
    if (spawned != 0) {
        process->pid_ = -1;
        return nullptr;
    }
    // With none to record, uniqueId_ stays 0 and the destructor removes nothing. A failure here
    // returns null, and destroying `process` kills the started child.
    if (!entitlements.empty()) {
        auto pidfd = ipc::openPidfd(process->pid_);
        if (!pidfd) return nullptr;
        process->uniqueId_ = ipc::uniqueProcessIdOf(pidfd->borrow());
        if (!ipc::recordJobEntitlements(process->uniqueId_, entitlements)) return nullptr;
    }
    process->send("go");
    return process;
}

LineProcess::~LineProcess() {
    // -1 (a failed spawn) would signal every process.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(in_);
    ::close(out_);
    if (uniqueId_) ipc::removeJobEntitlements(uniqueId_);
}

void LineProcess::send(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(in_, text.data(), text.size());
}

// The deadline is fixed once, so output arriving in pieces cannot extend the wait. Time-out, end
// of output and a read error all give none.
std::optional<std::string> LineProcess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // If "a\nb" has been read, this returns "a" and keeps "b" until its newline comes.
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Lines before the match are discarded, and each read gets the full default time-out of its own.
std::optional<std::string> LineProcess::expect(const std::string& prefix) {
    while (auto line = readLine())
        if (line->rfind(prefix, 0) == 0) return line;
    return std::nullopt;
}

}  // namespace platform::testkit
