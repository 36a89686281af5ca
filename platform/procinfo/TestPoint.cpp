/*
 * One process-wide handler pointer, null until set, is stored with release and loaded with
 * acquire, so whatever was written before setting it is visible to the handler's callers.
 */
#include "platform/procinfo/TestPoint.h"

#include <atomic>

namespace platform::procinfo {

namespace {
std::atomic<TestPointHandler> gTestPointHandler{nullptr};
}

void reachTestPoint(std::string_view point) {
    if (const TestPointHandler handler = gTestPointHandler.load(std::memory_order_acquire)) handler(point);
}

void setTestPointHandlerForTesting(TestPointHandler handler) { gTestPointHandler.store(handler, std::memory_order_release); }

}  // namespace platform::procinfo
