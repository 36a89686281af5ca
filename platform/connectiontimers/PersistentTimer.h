#pragma once
// The persistent-connection framework's persistent timer: a one-shot waking connection timer
// (ConnectionTimer.h) with a user-info value handed to its action. Unlike a ConnectionTimer it
// may be invalidated and destroyed on any thread: once invalidate() returns, the action never
// runs. The action runs at most once, on the queue the timer was scheduled in.

#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
}

namespace platform::connectiontimers {

class PersistentTimer {
public:
    using Action = common::OnceCallback<void(const common::Value& userInfo)>;

    // `device` (the one whose wakes it asks for; Device::shared() when none) must outlive it.
    PersistentTimer(double interval, std::string serviceIdentifier, common::Value userInfo, Action action,
                    device::Device* device = nullptr);
    ~PersistentTimer();
    PersistentTimer(const PersistentTimer&) = delete;
    PersistentTimer& operator=(const PersistentTimer&) = delete;

    // Between 0 and 1; 1, the default, never fires early. Set before scheduling.
    void setMinimumEarlyFireProportion(double proportion);
    void scheduleInQueue(Queue queue);
    void invalidate();

    double interval() const;
    const std::string& serviceIdentifier() const;
    const common::Value& userInfo() const;
    // Neither fired nor invalidated.
    bool isValid() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::connectiontimers
