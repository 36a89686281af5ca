#pragma once
// Confinement check: a class that lives on one queue holds a QueueChecker and calls
// assertCurrent() at the top of each public method. A call from elsewhere crashes with
// "<function> invoked on the wrong queue (got:<label> expected:<label>)". Compiled in whenever
// WRIST_CHECKS is defined (every build of this tree).

#include <source_location>

#include "platform/dispatch/Queue.h"

namespace platform {

class QueueChecker {
public:
    explicit QueueChecker(Queue queue) : queue_(std::move(queue)) {}

    bool isCurrent() const { return queue_.isCurrent(); }
#if defined(WRIST_CHECKS) && WRIST_CHECKS
    void assertCurrent(std::source_location where = std::source_location::current()) const {
        if (!queue_.isCurrent()) failWrongQueue(where);
    }
#else
    void assertCurrent() const {}
#endif
    const Queue& queue() const { return queue_; }

private:
    [[noreturn]] void failWrongQueue(const std::source_location& where) const;
    Queue queue_;
};

}  // namespace platform
