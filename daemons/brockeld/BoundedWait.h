#pragma once
// Waiting for an outside service with a time limit: a hung service must not hang the host's
// request (or the pairing queue) with it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "daemons/brockeld/BrockelLog.h"
#include "platform/dispatch/Queue.h"

namespace brockeld {

// How long brockeld waits for the device service before taking its answer as absent.
inline constexpr std::chrono::milliseconds kDeviceAnswerTimeLimit{5000};

// The answer of `ask` (run on a global queue), or none once `limit` passed without one (the
// late answer is dropped).
template <class T>
std::optional<T> within(std::chrono::milliseconds limit, const char* what, std::function<std::optional<T>()> ask) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<std::optional<T>> answer;
    };
    auto wait = std::make_shared<Wait>();
    platform::Queue::global().async([wait, ask = std::move(ask)] {
        auto answer = ask();
        std::lock_guard lock(wait->mutex);
        wait->answer = std::move(answer);
        wait->answered.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    if (!wait->answered.wait_for(lock, limit, [&] { return wait->answer.has_value(); })) {
        brockel_log_as(what, "The device did not answer within %lld ms", static_cast<long long>(limit.count()));
        return std::nullopt;
    }
    return std::move(*wait->answer);
}

}  // namespace brockeld
