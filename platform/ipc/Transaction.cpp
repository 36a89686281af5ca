#include "platform/ipc/Transaction.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <mutex>

namespace platform::ipc {

namespace {

// The count changes without the lock (every request answered begins and ends one); the lock
// orders an exit request against the count reaching zero, so exactly one of the two exits.
struct TransactionState {
    std::atomic<std::int64_t> count{0};
    std::mutex mutex;
    bool exitRequested = false;
    common::RepeatingCallback<void()> exitAction = [] { std::exit(EXIT_SUCCESS); };
};

TransactionState& state() {
    static TransactionState s;
    return s;
}

}  // namespace

void beginTransaction() { state().count.fetch_add(1, std::memory_order_relaxed); }

void endTransaction() {
    const std::int64_t before = state().count.fetch_sub(1, std::memory_order_acq_rel);
    assert(before > 0 && "transaction ended more often than begun");
    if (before != 1) return;
    common::RepeatingCallback<void()> action;
    {
        std::lock_guard lock(state().mutex);
        if (!state().exitRequested || state().count.load(std::memory_order_acquire) != 0) return;
        state().exitRequested = false;
        action = state().exitAction;
    }
    action();
}

std::int64_t transactionCount() { return state().count.load(std::memory_order_acquire); }

void exitWhenClean() {
    common::RepeatingCallback<void()> action;
    {
        std::lock_guard lock(state().mutex);
        // Asked first, counted after: a last transaction ending meanwhile either sees the
        // request or leaves a zero count to read here.
        state().exitRequested = true;
        if (state().count.load(std::memory_order_acquire) > 0) return;
        state().exitRequested = false;
        action = state().exitAction;
    }
    action();
}

void setCleanExitActionForTesting(common::RepeatingCallback<void()> action) {
    std::lock_guard lock(state().mutex);
    state().exitAction = std::move(action);
    state().exitRequested = false;
}

}  // namespace platform::ipc
