#pragma once
// A timer of the persistent-connection service: one-shot, `interval` seconds after it is
// scheduled, counted on the continuous clock (which runs through sleep).
//
// A waking timer asks the device for a wake at its fire date (under its service identifier),
// so it fires on time even while the device sleeps; when the device wakes for another reason
// once the minimum early-fire proportion of the interval has passed, it fires then, sparing
// the device a wake of its own. A non-waking timer never asks for a wake: one that falls due
// while the device sleeps fires as soon as the device wakes.
//
// Confined to the queue given to scheduleInQueue(): invalidate it, and destroy it, there. The
// handler runs at most once, on that queue; never after invalidate() or destruction.

#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
}

namespace platform::connectiontimers {

enum class Waking { WakesSystem, NeverWakesSystem };

class ConnectionTimer {
public:
    // `device` (the one that sleeps and wakes) must outlive the timer.
    ConnectionTimer(double interval, std::string serviceIdentifier, Waking waking, common::OnceCallback<void()> fired,
                    device::Device& device);
    ~ConnectionTimer();
    ConnectionTimer(const ConnectionTimer&) = delete;
    ConnectionTimer& operator=(const ConnectionTimer&) = delete;

    // Between 0 and 1 (clamped); 1, the default, never fires early. Set before scheduling.
    void setMinimumEarlyFireProportion(double proportion);
    void scheduleInQueue(Queue queue);
    void invalidate();

    double interval() const;
    const std::string& serviceIdentifier() const;
    Waking waking() const;
    double minimumEarlyFireProportion() const;
    // The wall-clock date it falls due; none before it is scheduled.
    std::optional<common::Date> fireDate() const;
    // Whether it fired before falling due, on a wake for another reason (read in the handler).
    bool firedEarly() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::connectiontimers
