#pragma once
// Helpers of the knowledge plug-in's unit tests.

#include <mutex>
#include <vector>

#include "platform/testkit/Processes.h"
#include "platform/usagecontext/KnowledgeEvent.h"

namespace tandrel::testing {

using platform::testkit::waitUntil;

// The events a historical handler was given, in order.
struct HistoryRecorder {
    void add(const std::vector<platform::usagecontext::KnowledgeEvent>& batch) {
        std::lock_guard lock(mutex);
        events.insert(events.end(), batch.begin(), batch.end());
    }
    std::vector<platform::usagecontext::KnowledgeEvent> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<platform::usagecontext::KnowledgeEvent> events;
};

}  // namespace tandrel::testing
