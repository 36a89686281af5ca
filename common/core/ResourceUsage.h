#pragma once
// What this process uses of the machine, as the platform's process queries report it: CPU time
// and dirty memory, resident size, the load average, and the 24 MHz machine clock.

#include <cstdint>
#include <optional>

#include "common/core/Result.h"

namespace common {

struct ResourceUsage {
    std::int64_t cpuNanos = 0;         // user plus system time (getrusage)
    std::int64_t dirtyMemoryBytes = 0;  // private dirty pages and swap (/proc/self/smaps_rollup)
};
Result<ResourceUsage> currentResourceUsage();

struct ResidentSize {
    std::uint64_t current = 0;  // VmRSS
    std::uint64_t peak = 0;     // VmHWM
};
Result<ResidentSize> residentSize();

// The one-minute load average; none when it cannot be read.
std::optional<double> loadAverage();

// The machine clock: the uptime clock in ticks of 24 MHz, and its time base (nanoseconds per
// tick as numerator / denominator: 125 / 3).
struct MachineTimeBase {
    std::uint32_t numerator = 125;
    std::uint32_t denominator = 3;
};
std::uint64_t machineTicks();
inline MachineTimeBase machineTimeBase() { return {}; }

}  // namespace common
