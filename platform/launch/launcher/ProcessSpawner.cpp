#include "platform/launch/launcher/ProcessSpawner.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ipc/Listener.h"
#include "platform/ipc/Peer.h"

namespace platform::launch {

using common::Error;
using common::Result;
using common::UniqueFd;

namespace {

constexpr int kFirstListenerFd = 3;
constexpr std::size_t kMaxListeners = 64;
constexpr std::size_t kChildStackSize = 256 * 1024;

struct ChildSetup {
    const SpawnRequest* request;
    int gate;        // read end: one byte once the launcher is ready
    int execStatus;  // write end: errno if exec fails; closes at exec
    char* const* argv;
    char* const* envp;
};

void writeErrno(int fd, int error) {
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

// The child shares the launcher's memory until it execs (like vfork, without the parent's
// suspension, so the parent can record what it must before the gate opens): raw system calls
// only, nothing that allocates or takes a lock, and identity changes through the kernel
// directly, since the C library's would signal the launcher's threads. It also shares the
// launching thread's thread-local storage, errno included, while that thread runs on until it
// opens the gate: so the child waits at the gate first, before any call that may set errno.
int becomeJob(void* argument) {
    const ChildSetup& setup = *static_cast<const ChildSetup*>(argument);
    const SpawnRequest& request = *setup.request;
    char go;
    if (::read(setup.gate, &go, 1) != 1) ::_exit(126);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &standard, nullptr);
    ::setsid();

    const int count = static_cast<int>(request.listeners.size());
    const int above = kFirstListenerFd + count + 2;
    int moved[kMaxListeners];
    for (int i = 0; i < count; ++i)
        moved[i] = ::fcntl(request.listeners[static_cast<std::size_t>(i)].second.get(), F_DUPFD_CLOEXEC, above);
    int output = request.output.valid() ? ::fcntl(request.output.get(), F_DUPFD_CLOEXEC, above) : -1;
    int status = ::fcntl(setup.execStatus, F_DUPFD_CLOEXEC, above);
    for (int i = 0; i < count; ++i) ::dup2(moved[i], kFirstListenerFd + i);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 0);
    if (output >= 0) {
        ::dup2(output, 1);
        ::dup2(output, 2);
    }
    // Everything else the launcher holds, even what it opened without close-on-exec, stays
    // with it; the status pipe is still needed until the exec itself.
    ::syscall(SYS_close_range, kFirstListenerFd + count, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::syscall(SYS_setgroups, 1, &request.gid) != 0 || ::syscall(SYS_setgid, request.gid) != 0 ||
        ::syscall(SYS_setuid, request.uid) != 0) {
        writeErrno(status, errno);
        ::_exit(126);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(request.programHostPath.c_str(), setup.argv, setup.envp);
    writeErrno(status, errno);
    ::_exit(127);
}

common::Result<void> applyDescriptorLimits(pid_t pid, const SpawnRequest& request) {
    if (!request.softOpenFiles && !request.hardOpenFiles) return {};
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) return common::fail(Error::posix(errno, "reading descriptor limits"));
    if (request.hardOpenFiles) limit.rlim_max = *request.hardOpenFiles;
    if (request.softOpenFiles) limit.rlim_cur = *request.softOpenFiles;
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    if (::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) != 0) return common::fail(Error::posix(errno, "setting descriptor limits"));
    return {};
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Signals stay blocked in this thread across the clone, so no handler runs on the child's
// borrowed stack before it has reset them.
class ScopedSignalBlock {
public:
    ScopedSignalBlock() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~ScopedSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

}  // namespace

Result<SpawnedProcess> spawnProcess(const SpawnRequest& request,
                                    common::OnceCallback<Result<void>(common::BorrowedFd)> beforeRunning) {
    if (request.listeners.size() > kMaxListeners) return common::fail(common::PlatformError::Invalid, "too many listeners");
    std::vector<std::string> arguments = request.arguments;
    std::vector<std::string> environment = request.environment;
    if (!request.listeners.empty()) {
        std::vector<std::pair<std::string, int>> named;
        for (std::size_t i = 0; i < request.listeners.size(); ++i)
            named.emplace_back(request.listeners[i].first, kFirstListenerFd + static_cast<int>(i));
        environment.push_back(std::string(ipc::kListenFdsVariable) + "=" + ipc::listenFdsValue(named));
    }
    std::vector<char*> argv = pointers(arguments), envp = pointers(environment);

    int gate[2], status[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return common::fail(Error::posix(errno, "creating a start gate"));
    UniqueFd gateRead(gate[0]), gateWrite(gate[1]);
    if (::pipe2(status, O_CLOEXEC) != 0) return common::fail(Error::posix(errno, "creating an exec status pipe"));
    UniqueFd statusRead(status[0]), statusWrite(status[1]);

    void* stack = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return common::fail(Error::posix(errno, "allocating the child's stack"));
    struct StackRelease {
        void* stack;
        ~StackRelease() { ::munmap(stack, kChildStackSize); }
    } release{stack};

    ChildSetup setup{&request, gateRead.get(), statusWrite.get(), argv.data(), envp.data()};
    int pidfdNumber = -1;
    pid_t pid;
    // Blocked until the child has exec'd: besides its stack, no EINTR may end the wait for its
    // exec early, when errno is the child's to set.
    ScopedSignalBlock blocked;
    pid = ::clone(becomeJob, static_cast<char*>(stack) + kChildStackSize, CLONE_VM | CLONE_PIDFD | SIGCHLD, &setup, &pidfdNumber);
    if (pid < 0) return common::fail(Error::posix(errno, "starting a process"));
    UniqueFd pidfd(pidfdNumber);
    statusWrite.reset();

    // Until the child has exec'd (or died) it runs on `stack` and reads `setup`: this frame
    // waits for that in every path.
    auto waitForExec = [&]() -> int {
        int error = 0;
        ssize_t n;
        while ((n = ::read(statusRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
        }
        return n == sizeof error ? error : 0;
    };
    auto abandon = [&](Error error) -> Result<SpawnedProcess> {
        ::kill(pid, SIGKILL);
        gateWrite.reset();
        waitForExec();
        ::waitpid(pid, nullptr, 0);
        return common::fail(std::move(error));
    };
    if (auto limited = applyDescriptorLimits(pid, request); !limited) return abandon(limited.error());
    if (auto ready = std::move(beforeRunning)(pidfd.borrow()); !ready) return abandon(ready.error());
    if (::write(gateWrite.get(), "g", 1) != 1) return abandon(Error::posix(errno, "opening the start gate"));
    if (int error = waitForExec()) {
        ::waitpid(pid, nullptr, 0);
        return common::fail(Error::posix(error, "starting " + request.programHostPath));
    }
    return SpawnedProcess{pid, std::move(pidfd)};
}

}  // namespace platform::launch
