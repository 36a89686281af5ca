#pragma once
// Readings of the three clocks, real or virtual, and the device sleep state that stops uptime.
// Thread-safe.

#include <time.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchTime.h"

namespace platform::detail {

class Clocks {
public:
    static Clocks& shared();

    std::int64_t now(Clock clock) const;
    // The host clock a timerfd for `clock` uses.
    static clockid_t hostClock(Clock clock);
    // The absolute reading of hostClock(clock) at which `clock` reaches `deadline`; none while
    // the clock stands still (uptime during sleep).
    std::optional<std::int64_t> hostDeadline(Clock clock, std::int64_t deadline) const;

    void setAsleep(bool asleep);
    bool asleep() const;
    // How far the device's continuous and uptime clocks run ahead of the host's; neither shrinks.
    void setAdvance(std::int64_t continuous, std::int64_t uptime);
    std::int64_t advance(Clock clock) const;

    void enableVirtual(std::int64_t wallNanos);
    void disableVirtual();
    bool isVirtual() const;
    std::int64_t tick() const;
    void setTick(std::int64_t tick);
    // The virtual tick at which `clock` reaches `deadline`; none while it stands still.
    std::optional<std::int64_t> tickFor(Clock clock, std::int64_t deadline) const;
    void setVirtualWall(std::int64_t wallNanos);

private:
    std::int64_t hostNow(Clock clock) const;
    // The base the uptime clock runs on (CLOCK_MONOTONIC or the virtual tick).
    std::int64_t rawMonotonic() const;
    std::int64_t uptimeLocked() const;

    mutable std::mutex mutex_;
    bool virtual_ = false;
    std::int64_t tick_ = 0;
    std::int64_t virtualWallBase_ = 0;  // wall = base + tick
    bool asleep_ = false;
    std::int64_t sleepStart_ = 0;  // rawMonotonic() when sleep began
    std::int64_t slept_ = 0;       // total time asleep before the current sleep
    std::int64_t continuousAdvance_ = 0;
    std::int64_t uptimeAdvance_ = 0;
};

}  // namespace platform::detail
