/*
 * Keeps a locked set of waiting names beside the main queue. A post claims its name and queues its
 * block; the queued wrapper gives the name back and then runs the block.
 */
#include "platform/dispatch/IdlePosts.h"

#include <mutex>
#include <set>

#include "platform/dispatch/Queue.h"

namespace platform {

namespace {

struct WaitingIdlePosts {
    std::mutex lock;
    std::set<std::string, std::less<>> names;
};

WaitingIdlePosts& waitingIdlePosts() {
    // Never deleted, so blocks still running during exit can reach it.
    static auto* posts = new WaitingIdlePosts;
    return *posts;
}

}  // namespace

bool postWhenIdle(std::string name, common::OnceCallback<void()> block) {
    {
        std::lock_guard guard(waitingIdlePosts().lock);
        // The insert both tests and claims the name, so of two threads posting it at once only one
        // queues.
        if (!waitingIdlePosts().names.insert(name).second) return false;
    }
    Queue::main().async([name = std::move(name), block = std::move(block)]() mutable {
        {
            // Released before the block runs, so the block can post the same name again; the lock
            // is dropped first because that post takes it too.
            std::lock_guard guard(waitingIdlePosts().lock);
            waitingIdlePosts().names.erase(name);
        }
        std::move(block)();
    });
    return true;
}

}  // namespace platform
