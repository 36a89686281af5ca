#pragma once
// Waiting for an outside service with a time limit: a hung service must not hang the host's
// request (or the pairing queue) with it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "daemons/brockeld/BrockelLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"

namespace brockeld {

// How long brockeld waits for the device service before taking its answer as absent.
inline constexpr std::chrono::milliseconds kDeviceAnswerTimeLimit{5000};

// The answer of `ask` (run on a global queue), or none once `limit` passed without one (the
// late answer is dropped).
template <class T>
std::optional<T> within(std::chrono::milliseconds limit, const char* what, std::function<std::optional<T>()> ask) {
    // The answer is written before the signal and read only after a wait that took it, so a
    // late answer lands in a record nobody reads any more.
    struct Wait {
        platform::Semaphore answered;
        std::optional<T> answer;
    };
    auto wait = std::make_shared<Wait>();
    platform::Queue::global().async([wait, ask = std::move(ask)] {
        wait->answer = ask();
        wait->answered.signal();
    });
    if (!wait->answered.waitFor(std::chrono::duration_cast<platform::Duration>(limit))) {
        brockel_log_as(what, "The device did not answer within %lld ms", static_cast<long long>(limit.count()));
        return std::nullopt;
    }
    return std::move(wait->answer);
}

}  // namespace brockeld
