/*
 * Builds the crash message for a call off its expected queue; the "got" label is empty when the
 * thread runs on none.
 */
#include "platform/dispatch/QueueChecker.h"

#include <string>

#include "platform/dispatch/ThreadSupport.h"

namespace platform {

void QueueChecker::failWrongQueue(const std::source_location& where) const {
    detail::crash(std::string(where.function_name()) + " invoked on the wrong queue (got:" + Queue::currentLabel() +
                  " expected:" + queue_.label() + ") at " + where.file_name() + ":" + std::to_string(where.line()));
}

}  // namespace platform
