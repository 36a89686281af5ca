/*
 * Wraps a counting semaphore so that a wait first tries to take a unit and marks the thread
 * blocked only when none is free.
 */
#include "platform/dispatch/Semaphore.h"

#include <climits>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform {

namespace {
unsigned startingCount(long value) {
    if (value < 0 || value > INT_MAX) detail::crash("a semaphore cannot start at " + std::to_string(value));
    return static_cast<unsigned>(value);
}
}  // namespace

Semaphore::Semaphore(long value) : semaphore_(startingCount(value)) {}

void Semaphore::signal() {
    if (!semaphore_.post()) detail::crash("semaphore signalled past its limit");
}

void Semaphore::wait() {
    if (semaphore_.tryWait()) return;
    // Lasts until the function returns, so the thread counts as blocked for the whole sleep.
    ScopedBlockingWait blocked;
    semaphore_.wait();
}

bool Semaphore::waitFor(Duration timeout) {
    if (semaphore_.tryWait()) return true;
    ScopedBlockingWait blocked;
    return semaphore_.waitFor(timeout);
}

}  // namespace platform
