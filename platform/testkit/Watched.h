#pragma once
// State that callbacks on other threads change and a test waits on, without sleeping:
//
//   Watched<std::vector<std::string>> heard;
//   service.onEvent([heard](std::string e) { heard.update([&](auto& v) { v.push_back(e); }); });
//   ASSERT_TRUE(heard.waitUntil([](const auto& v) { return v.size() == 2; }));
//   EXPECT_EQ(heard.snapshot()[0], "started");
//
// Copies share the state.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/testkit/Future.h"

namespace platform::testkit {

template <class T>
class Watched {
public:
    Watched() : state_(std::make_shared<State>()) {}

    // Runs `change` on the value under the lock and wakes the waiters; answers what it answers.
    template <class F>
    auto update(F change) const {
        std::lock_guard lock(state_->mutex);
        struct Notify {
            std::condition_variable& changed;
            ~Notify() { changed.notify_all(); }
        } notify{state_->changed};
        return change(state_->value);
    }
    // Whether `holds` became true of the value within `timeout`.
    template <class P>
    bool waitUntil(P holds, std::chrono::milliseconds timeout = kDefaultWait) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return holds(std::as_const(state_->value)); });
    }
    T snapshot() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        T value{};
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform::testkit
