#include "platform/dispatch/ThreadSupport.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define WRIST_TSAN_RELEASE(address) __tsan_release(address)
#define WRIST_TSAN_ACQUIRE(address) __tsan_acquire(address)
#else
#define WRIST_TSAN_RELEASE(address)
#define WRIST_TSAN_ACQUIRE(address)
#endif

namespace platform::detail {

// The thread sanitizer does not see every wait of the C library's semaphores as ordering
// (sem_clockwait is newer than its interceptors), so the order is told to it here.
CountingSemaphore::CountingSemaphore(unsigned value) { ::sem_init(&semaphore_, 0, value); }
CountingSemaphore::~CountingSemaphore() { ::sem_destroy(&semaphore_); }

bool CountingSemaphore::post() {
    WRIST_TSAN_RELEASE(&semaphore_);
    return ::sem_post(&semaphore_) == 0;
}

bool CountingSemaphore::tryWait() {
    if (::sem_trywait(&semaphore_) != 0) return false;
    WRIST_TSAN_ACQUIRE(&semaphore_);
    return true;
}

void CountingSemaphore::wait() {
    while (::sem_wait(&semaphore_) != 0) {
        // Interrupted by a signal handler: wait on.
    }
    WRIST_TSAN_ACQUIRE(&semaphore_);
}

bool CountingSemaphore::waitFor(std::chrono::nanoseconds timeout) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const std::int64_t nanos = std::max<std::int64_t>(timeout.count(), 0) + deadline.tv_nsec;
    deadline.tv_sec += static_cast<time_t>(nanos / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    for (;;) {
        if (::sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline) == 0) {
            WRIST_TSAN_ACQUIRE(&semaphore_);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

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
