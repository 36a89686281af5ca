#include "platform/dispatch/DelayedPerforms.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/Timer.h"

namespace platform {

namespace {

struct FiledPerform {
    Timer timer;
};

struct FiledPerforms {
    std::mutex lock;
    std::multimap<std::pair<const void*, std::string>, std::shared_ptr<FiledPerform>, std::less<>> byKey;
};

FiledPerforms& filedPerforms() {
    static auto* performs = new FiledPerforms;
    return *performs;
}

// Takes the perform off the file; false when a cancel took it first.
bool unfile(const std::pair<const void*, std::string>& key, const std::shared_ptr<FiledPerform>& perform) {
    std::lock_guard guard(filedPerforms().lock);
    auto [begin, end] = filedPerforms().byKey.equal_range(key);
    for (auto it = begin; it != end; ++it) {
        if (it->second == perform) {
            filedPerforms().byKey.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace

void performAfterDelay(const void* target, std::string selector, Duration delay, common::OnceCallback<void()> block) {
    auto perform = std::make_shared<FiledPerform>();
    auto key = std::make_pair(target, std::move(selector));
    auto pending = std::make_shared<common::OnceCallback<void()>>(std::move(block));
    std::weak_ptr<FiledPerform> weak = perform;
    std::lock_guard guard(filedPerforms().lock);
    // Filed before it can fire: the handler finds it under the lock.
    perform->timer = Timer::start(Queue::main(), delay, Repeat::Once, [weak, key, pending] {
        auto self = weak.lock();
        if (!self || !unfile(key, self)) return;
        self->timer.cancel();
        if (*pending) std::move(*pending)();
    });
    filedPerforms().byKey.emplace(std::move(key), std::move(perform));
}

void cancelPreviousPerforms(const void* target, std::string_view selector) {
    std::vector<std::shared_ptr<FiledPerform>> cancelled;
    {
        std::lock_guard guard(filedPerforms().lock);
        auto& file = filedPerforms().byKey;
        for (auto it = file.begin(); it != file.end();) {
            if (it->first.first == target && it->first.second == selector) {
                cancelled.push_back(std::move(it->second));
                it = file.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& perform : cancelled) perform->timer.cancel();
}

}  // namespace platform
