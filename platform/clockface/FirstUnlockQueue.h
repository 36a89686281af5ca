#pragma once
// The framework's first-unlock queue: a serial queue whose blocks start only once the device has
// been unlocked since boot, in the order they were dispatched.

#include <string>

#include "common/core/Callback.h"
#include "platform/dispatch/Queue.h"

namespace platform::clockface {

class FirstUnlockQueue {
public:
    explicit FirstUnlockQueue(std::string label);

    void dispatch(common::OnceCallback<void()> block) const;
    // The queue itself, for queue checks and sync reads once unlocked.
    const Queue& queue() const { return queue_; }

private:
    Queue queue_;
};

}  // namespace platform::clockface
