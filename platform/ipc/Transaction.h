#pragma once
// The process-wide transaction count: work in progress that must finish before the process
// may exit (an unanswered request holds one). The launch service ends idle jobs only when the
// count is zero; a daemon that asked to exit when clean exits as the count reaches zero.
// Thread-safe.

#include <cstdint>

#include "common/core/Callback.h"

namespace platform::ipc {

void beginTransaction();
void endTransaction();
std::int64_t transactionCount();
// Exits (status 0) now if no transaction is open, else as soon as the last one ends.
void exitWhenClean();

// Holds one transaction for its lifetime.
class ScopedTransaction {
public:
    ScopedTransaction() { beginTransaction(); }
    ~ScopedTransaction() { endTransaction(); }
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;
};

// Tests: what exitWhenClean() does instead of exiting, and forgets a pending exit request.
void setCleanExitActionForTesting(common::RepeatingCallback<void()> action);

}  // namespace platform::ipc
