/*
 * Reads the machine clock and the process's usage, and turns two readings into a printable
 * difference. A caller keeps the result of sample() and hands it to perfSince(), which takes the
 * later reading through nowMinusPrevious() and formats what remains. CPU time and memory of a
 * sample come from one usage reading; when that fails there is no sample at all.
 */
#include "daemons/contactferryd/toolkit/Perf.h"

#include <cstdio>

#include "common/core/ResourceUsage.h"

namespace contactferryd::toolkit {

namespace {

// Nanoseconds per tick with eight fractional bits, as the time base gives it.
std::uint32_t tickFactor() {
    static const std::uint32_t factor = [] {
        const common::MachineTimeBase base = common::machineTimeBase();
        // Integer arithmetic: a time base of 125/3 gives 32000 / 3 = 10666, so 24 ticks become 24
        // * 10666 / 256 = 999 ns. A zero denominator makes the factor, and so every wall time, 0.
        return base.denominator == 0 ? 0u : base.numerator * 256u / base.denominator;
    }();
    return factor;
}

}  // namespace

std::int64_t NDTPerf::currentWallTime() {
    return static_cast<std::int64_t>(common::machineTicks() * tickFactor() / 256);
}

std::int64_t NDTPerf::currentCpuTime() {
    auto usage = common::currentResourceUsage();
    return usage ? usage->cpuNanos : 0;
}

std::int64_t NDTPerf::currentDirtyMemory() {
    auto usage = common::currentResourceUsage();
    return usage ? usage->dirtyMemoryBytes : 0;
}

std::optional<NDTPerf> NDTPerf::sample() {
    auto usage = common::currentResourceUsage();
    if (!usage) return std::nullopt;
    NDTPerf perf;
    perf.cpuTime = usage->cpuNanos;
    perf.dirtyMemory = usage->dirtyMemoryBytes;
    perf.wallTime = currentWallTime();
    return perf;
}

std::optional<NDTPerf> NDTPerf::nowMinusPrevious(const std::optional<NDTPerf>& previous) {
    auto now = sample();
    if (!now || !previous) return now;
    now->wallTime -= previous->wallTime;
    now->cpuTime -= previous->cpuTime;
    // Signed, so memory released since the earlier sample shows as a negative number.
    now->dirtyMemory -= previous->dirtyMemory;
    return now;
}

std::string NDTPerf::description() const {
    char text[128];
    std::snprintf(text, sizeof text, "<NDTPerf:%p cpu=%lld, wall=%lld, dmem=%lld>", static_cast<const void*>(this),
                  static_cast<long long>(cpuTime), static_cast<long long>(wallTime), static_cast<long long>(dirtyMemory));
    return text;
}

std::string perfSince(const std::optional<NDTPerf>& before) {
    auto took = NDTPerf::nowMinusPrevious(before);
    return took ? took->description() : std::string("(null)");
}

}  // namespace contactferryd::toolkit
