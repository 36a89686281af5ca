#pragma once
// What every part of the container manager uses besides errors and the log: the walk over the
// per-user container classes, work queued under a transaction, and exceptions turned into
// error 40 (an internal image ends the daemon with the uncaught-exception report instead).

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "common/core/Result.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "platform/dispatch/Queue.h"

namespace hollet {

// Calls `work` for the classes 2, 4, 6, 7, 9, 10 and 11, in that order.
void HLTEnumerateContainerClasses(const std::function<void(std::uint64_t containerClass)>& work);

// Queues `work` on `queue`, holding a transaction (the launch service leaves a busy daemon
// running) until it has run.
void HLTDispatchAsyncWithTransaction(const platform::Queue& queue, platform::Queue::Block work);

// "** INTERNAL ERROR: Uncaught Exception **" with the thread, name, reason and stack as the
// process's crash annotation, then abort.
[[noreturn]] void HLTReportUncaughtException(const std::string& name, const std::string& reason);

// Error 40 for an exception escaping `function`; on an internal image, the report instead.
common::Error HLTExceptionError(const char* function, const std::exception& e);

// Runs `body`, turning an exception into HLTExceptionError.
template <class T, class F>
common::Result<T> HLTGuardExceptions(const char* function, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return common::fail(HLTExceptionError(function, e));
    }
}

}  // namespace hollet
