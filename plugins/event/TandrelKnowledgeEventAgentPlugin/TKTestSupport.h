#pragma once
// Helpers of the knowledge plug-in's unit tests.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usagecontext/KnowledgeEvent.h"

namespace tandrel::testing {

// Polls `condition` until it holds or 10 s pass.
inline bool waitUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
