#pragma once
// Virtual time for in-process unit tests. While a VirtualTime exists, every clock reads virtual
// time and timers, after() and sources' timers fire only when the test advances it; nothing
// waits for real time. One at a time per process; create it before the queues' timers (timers
// still armed when it ends are dropped).
//
//   platform::VirtualTime time;
//   queue.after(5s, [&] { fired = true; });
//   time.advance(5s);            // runs the block and everything it caused
//
// runUntilIdle() on the main thread also drains the main queue.

#include <cstdint>

#include "platform/dispatch/DispatchTime.h"

namespace platform {

class VirtualTime {
public:
    // Virtual wall time starts at the host's current wall time; uptime and continuous at 1 s.
    VirtualTime();
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // Moves time forward by `delta`, firing every timer that falls due in order of deadline and
    // running all work they cause before moving on.
    void advance(Duration delta);
    // Advances to the next timer deadline (if any) and fires it; false when no timer is armed.
    bool advanceToNextTimer();
    // Returns once no queue has runnable work (main queue included when called on the main
    // thread). Suspended queues do not count.
    void runUntilIdle();
    // Jumps the virtual wall clock (as a user setting the time would); wall timers re-arm.
    void setWallClock(common::Date wallTime);

    static bool active();
};

}  // namespace platform
