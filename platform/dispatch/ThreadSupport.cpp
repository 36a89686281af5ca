#include "platform/dispatch/ThreadSupport.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace platform::detail {

void crash(std::string_view message) {
    std::fprintf(stderr, "dispatch: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

namespace {

// The thread's and the process's ids, asked once: queue checks ask on every call. A forked
// child (one thread, a new pid) asks again.
std::atomic<pid_t> gProcessId{0};
thread_local pid_t tThreadId = 0;

void forgetIds() {
    gProcessId.store(0, std::memory_order_relaxed);
    tThreadId = 0;
}

}  // namespace

bool isMainThread() {
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, forgetIds);
    if (tThreadId == 0) tThreadId = gettid();
    pid_t pid = gProcessId.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        gProcessId.store(pid, std::memory_order_relaxed);
    }
    return tThreadId == pid;
}

bool startThread(const char* name, std::function<void()> body) {
    sigset_t all, previous;
    sigfillset(&all);
    // Faults must still reach their default handlers.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, fault);
    // A new thread inherits its creator's mask; restore ours once it exists.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    bool started = true;
    try {
        std::thread([name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), name);
            body();
        }).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

}  // namespace platform::detail
