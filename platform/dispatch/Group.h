#pragma once
// A count of outstanding work. enter()/leave() pair up (async() does both around its block);
// notify() blocks run once the count falls to zero; wait() blocks until then. Thread-safe.

#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform {

namespace detail {
class GroupState;
}

class Group {
public:
    Group();

    void enter() const;
    void leave() const;
    void async(const Queue& queue, Queue::Block block) const;
    // Runs `block` on `queue` when the group is (or next becomes) empty.
    void notify(const Queue& queue, Queue::Block block) const;
    void wait() const;
    // True when the group emptied within `timeout` (real time, also under VirtualTime).
    [[nodiscard]] bool waitFor(Duration timeout) const;

private:
    std::shared_ptr<detail::GroupState> state_;
};

}  // namespace platform
