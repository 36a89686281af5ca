#include "platform/launch/launcher/ProcessSpawner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ipc/Listener.h"
#include "platform/ipc/Peer.h"

namespace platform::launch {

using common::Error;
using common::Result;
using common::UniqueFd;

namespace {

constexpr int kFirstListenerFd = 3;

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeJob(const SpawnRequest& request, int gate, char* const* argv, char* const* envp) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &standard, nullptr);
    ::setsid();

    const int count = static_cast<int>(request.listeners.size());
    const int above = kFirstListenerFd + count + 1;
    int moved[64];
    for (int i = 0; i < count && i < 64; ++i)
        moved[i] = ::fcntl(request.listeners[static_cast<std::size_t>(i)].second.get(), F_DUPFD_CLOEXEC, above);
    int output = request.output.valid() ? ::fcntl(request.output.get(), F_DUPFD_CLOEXEC, above) : -1;
    int movedGate = ::fcntl(gate, F_DUPFD_CLOEXEC, above);
    for (int i = 0; i < count && i < 64; ++i) ::dup2(moved[i], kFirstListenerFd + i);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 0);
    if (output >= 0) {
        ::dup2(output, 1);
        ::dup2(output, 2);
    }
    char go;
    if (::read(movedGate, &go, 1) != 1) ::_exit(126);
    ::syscall(SYS_close_range, kFirstListenerFd + count, ~0U, 0);
    if (::setgroups(1, &request.gid) != 0 || ::setgid(request.gid) != 0 || ::setuid(request.uid) != 0) ::_exit(126);
    ::execve(request.programHostPath.c_str(), argv, envp);
    ::_exit(127);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result<SpawnedProcess> spawnProcess(const SpawnRequest& request,
                                    common::OnceCallback<Result<void>(common::BorrowedFd)> beforeRunning) {
    if (request.listeners.size() > 64) return common::fail(common::PlatformError::Invalid, "too many listeners");
    std::vector<std::string> arguments = request.arguments;
    std::vector<std::string> environment = request.environment;
    if (!request.listeners.empty()) {
        std::vector<std::pair<std::string, int>> named;
        for (std::size_t i = 0; i < request.listeners.size(); ++i)
            named.emplace_back(request.listeners[i].first, kFirstListenerFd + static_cast<int>(i));
        environment.push_back(std::string(ipc::kListenFdsVariable) + "=" + ipc::listenFdsValue(named));
    }
    std::vector<char*> argv = pointers(arguments), envp = pointers(environment);

    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return common::fail(Error::posix(errno, "creating a start gate"));
    UniqueFd gateRead(gate[0]), gateWrite(gate[1]);
    pid_t pid = ::fork();
    if (pid < 0) return common::fail(Error::posix(errno, "forking"));
    if (pid == 0) becomeJob(request, gateRead.get(), argv.data(), envp.data());
    gateRead.reset();

    auto abandon = [pid](Error error) -> Result<SpawnedProcess> {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return common::fail(std::move(error));
    };
    auto pidfd = ipc::openPidfd(pid);
    if (!pidfd) return abandon(pidfd.error());
    if (auto ready = std::move(beforeRunning)(pidfd->borrow()); !ready) return abandon(ready.error());
    if (::write(gateWrite.get(), "g", 1) != 1) return abandon(Error::posix(errno, "opening the start gate"));
    return SpawnedProcess{pid, std::move(*pidfd)};
}

}  // namespace platform::launch
