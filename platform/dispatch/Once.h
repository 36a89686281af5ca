#pragma once
// Runs a block exactly once across threads; later callers wait until the first run finished.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/core/Callback.h"

namespace platform {

class Once {
public:
    Once() = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    void call(common::OnceCallback<void()> block);

private:
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool running_ = false;
};

}  // namespace platform
