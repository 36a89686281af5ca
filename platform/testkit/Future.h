#pragma once
// A result another thread will deliver, awaited by a test without sleeping:
//
//   Future<int> future;
//   client.fetchCount(future.completion());
//   EXPECT_THAT(future.get(), Succeeded());

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/core/Result.h"

namespace platform::testkit {

inline constexpr std::chrono::seconds kDefaultWait{10};

template <class T>
class Future {
public:
    Future() : state_(std::make_shared<State>()) {}

    // The completion that fulfils this future; only the first result counts.
    common::Completion<T> completion() const {
        return [state = state_](common::Result<T> result) { state->set(std::move(result)); };
    }
    void set(common::Result<T> result) const { state_->set(std::move(result)); }

    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }
    // The result, or a Timeout error when none came within `timeout`.
    common::Result<T> get(std::chrono::milliseconds timeout = kDefaultWait) const {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_for(lock, timeout, [&] { return state_->result.has_value(); }))
            return common::Unexpected(common::Error(common::PlatformError::Timeout, "no result in time"));
        return *state_->result;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<common::Result<T>> result;

        void set(common::Result<T> value) {
            std::lock_guard lock(mutex);
            if (result) return;
            result.emplace(std::move(value));
            ready.notify_all();
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform::testkit
