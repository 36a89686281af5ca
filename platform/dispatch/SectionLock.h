#pragma once
// A lock for a few fields read and written in short critical sections by any thread, where a
// queue hop would cost more than the work. Not recursive; never hold it across a wait.

#include <mutex>
#include <utility>

namespace platform {

class SectionLock {
public:
    SectionLock() = default;
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

    // Runs `body` holding the lock and answers its value.
    template <class F>
    auto with(F&& body) const -> decltype(body()) {
        std::lock_guard hold(mutex_);
        return std::forward<F>(body)();
    }

private:
    mutable std::mutex mutex_;
};

}  // namespace platform
