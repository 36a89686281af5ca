#pragma once
// Points in time on the three clocks timers and waits use.
//   Wall        the device's wall clock (host real time plus the device offset of
//               common/core/Time.h); timers on it follow clock changes.
//   Uptime      nanoseconds since boot, stopped while the simulated device sleeps.
//   Continuous  nanoseconds since boot, running through sleep.
// Under a VirtualTime (tests) all three read virtual time.

#include <chrono>
#include <cstdint>

#include "common/value/Value.h"

namespace platform {

using Duration = std::chrono::nanoseconds;

enum class Clock { Wall, Uptime, Continuous };

// A deadline on one clock, in that clock's nanoseconds (Wall: since 1970 on the device's clock).
struct Deadline {
    Clock clock = Clock::Uptime;
    std::int64_t nanos = 0;

    static Deadline now(Clock clock);
    static Deadline after(Duration delay, Clock clock = Clock::Uptime);
    static Deadline at(common::Date wallTime);
    // Never reached: a timer scheduled for it never fires.
    static Deadline distantFuture(Clock clock = Clock::Uptime);

    bool isDistantFuture() const;
    friend bool operator==(const Deadline&, const Deadline&) = default;
};

// Current reading of a clock in nanoseconds (virtual under a VirtualTime).
std::int64_t clockNow(Clock clock);

// The device simulator's sleep hook: while asleep the uptime clock stands still and uptime
// timers do not fire; continuous and wall timers keep running.
void setDeviceAsleep(bool asleep);
bool isDeviceAsleep();

// Call after changing the device's wall-clock offset (common::setWallClockOffsetForDevice) so
// wall timers re-arm against the new time. Host clock changes are noticed without it.
void noteWallClockChanged();

}  // namespace platform
