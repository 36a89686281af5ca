#include "platform/ipc/Transaction.h"

#include <cassert>
#include <cstdlib>
#include <mutex>

namespace platform::ipc {

namespace {

struct TransactionState {
    std::mutex mutex;
    std::int64_t count = 0;
    bool exitRequested = false;
    common::RepeatingCallback<void()> exitAction = [] { std::exit(EXIT_SUCCESS); };
};

TransactionState& state() {
    static TransactionState s;
    return s;
}

}  // namespace

void beginTransaction() {
    std::lock_guard lock(state().mutex);
    ++state().count;
}

void endTransaction() {
    common::RepeatingCallback<void()> action;
    {
        std::lock_guard lock(state().mutex);
        assert(state().count > 0 && "transaction ended more often than begun");
        if (--state().count == 0 && state().exitRequested) {
            state().exitRequested = false;
            action = state().exitAction;
        }
    }
    if (action) action();
}

std::int64_t transactionCount() {
    std::lock_guard lock(state().mutex);
    return state().count;
}

void exitWhenClean() {
    common::RepeatingCallback<void()> action;
    {
        std::lock_guard lock(state().mutex);
        if (state().count > 0) {
            state().exitRequested = true;
            return;
        }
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
