#pragma once
// The process-wide transaction count: work in progress that must finish before the process
// may exit (an unanswered request holds one). The launch service ends idle jobs only when the
// count is zero; a daemon that asked to exit when clean exits as the count reaches zero.
// Thread-safe.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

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

// A named transaction begun and ended by its owner (once each; ending one never begun does
// nothing); it ends with its owner if still open.
class NamedTransaction {
public:
    explicit NamedTransaction(std::string name) : name_(std::move(name)) {}
    ~NamedTransaction() { endTransaction(); }
    NamedTransaction(const NamedTransaction&) = delete;
    NamedTransaction& operator=(const NamedTransaction&) = delete;

    const std::string& name() const { return name_; }
    void beginTransaction() {
        if (!open_.exchange(true)) ipc::beginTransaction();
    }
    void endTransaction() {
        if (open_.exchange(false)) ipc::endTransaction();
    }

private:
    std::string name_;
    std::atomic<bool> open_{false};
};

// Tests: what exitWhenClean() does instead of exiting, and forgets a pending exit request.
void setCleanExitActionForTesting(common::RepeatingCallback<void()> action);

}  // namespace platform::ipc
