#include "platform/ipc/Transaction.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <mutex>

namespace platform::ipc {

namespace {

// The count changes without the lock (every request answered begins and ends one). An exit
// request is announced before the count is read, and the count changed before the request is
// read (both sequentially consistent), so a last transaction ending meanwhile and the request
// cannot both miss each other; the lock then lets exactly one of the two exit.
struct TransactionState {
    std::atomic<std::int64_t> count{0};
    std::atomic<bool> exitRequested{false};
    std::mutex mutex;
    common::RepeatingCallback<void()> exitAction = [] { std::exit(EXIT_SUCCESS); };
};

TransactionState& state() {
    static TransactionState s;
    return s;
}

}  // namespace

void beginTransaction() { state().count.fetch_add(1, std::memory_order_relaxed); }

void endTransaction() {
    TransactionState& s = state();
    const std::int64_t before = s.count.fetch_sub(1);
    assert(before > 0 && "transaction ended more often than begun");
    if (before != 1 || !s.exitRequested.load()) return;
    common::RepeatingCallback<void()> action;
    {
        std::lock_guard lock(s.mutex);
        if (!s.exitRequested.load() || s.count.load() != 0) return;
        s.exitRequested.store(false);
        action = s.exitAction;
    }
    action();
}

std::int64_t transactionCount() { return state().count.load(); }

void exitWhenClean() {
    common::RepeatingCallback<void()> action;
    {
        std::lock_guard lock(state().mutex);
        state().exitRequested.store(true);
        if (state().count.load() > 0) return;
        state().exitRequested.store(false);
        action = state().exitAction;
    }
    action();
}

void setCleanExitActionForTesting(common::RepeatingCallback<void()> action) {
    std::lock_guard lock(state().mutex);
    state().exitAction = std::move(action);
    state().exitRequested.store(false);
}

}  // namespace platform::ipc
