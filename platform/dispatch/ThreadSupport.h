#pragma once
// What dispatch's own threads share: how a programming error ends the process (a message on
// stderr, then abort, the way an assertion would), which thread is the main one, and how its
// threads start.

#include <semaphore.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace platform::detail {

// The C library's counting semaphore: a post with no one waiting is one atomic add, one with a
// waiter one wake-up, and it may be destroyed as soon as its waiter returns. Waits here are not
// counted as a blocked worker (platform::Semaphore adds that).
class CountingSemaphore {
public:
    explicit CountingSemaphore(unsigned value = 0);
    ~CountingSemaphore();
    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    // False when the count would pass its limit.
    bool post();
    bool tryWait();
    void wait();
    // False when `timeout` passed first.
    bool waitFor(std::chrono::nanoseconds timeout);

private:
    sem_t semaphore_;
};

[[noreturn]] void crash(std::string_view message);
// The process's initial thread, which owns the main queue.
bool isMainThread();
// Starts a detached thread named `name` with every signal blocked from its first instruction,
// so signal sources (signalfd) see every delivery and no handler runs on it. False when the
// system has no thread to give.
bool startThread(const char* name, std::function<void()> body);

}  // namespace platform::detail
