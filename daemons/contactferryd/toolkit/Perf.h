#pragma once
// A sample of the process's wall-clock time (the machine clock in nanoseconds), CPU time and
// dirty memory; the difference of two samples measures an operation. Short-lived values.

#include <cstdint>
#include <optional>
#include <string>

namespace contactferryd::toolkit {

class NDTPerf {
public:
    // A sample now; none when the process's usage cannot be read.
    static std::optional<NDTPerf> sample();
    // A sample now minus `previous` (none counts as zeros), field by field; none as sample().
    static std::optional<NDTPerf> nowMinusPrevious(const std::optional<NDTPerf>& previous);

    // The current values alone; 0 when the usage cannot be read.
    static std::int64_t currentWallTime();
    static std::int64_t currentCpuTime();
    static std::int64_t currentDirtyMemory();

    std::int64_t wallTime = 0;     // nanoseconds
    std::int64_t cpuTime = 0;      // nanoseconds
    std::int64_t dirtyMemory = 0;  // bytes

    // "<NDTPerf:0x... cpu=%lld, wall=%lld, dmem=%lld>"
    std::string description() const;
};

// What an operation since `before` took, as the performance log writes it: the description of
// the difference, "(null)" when the usage cannot be read.
std::string perfSince(const std::optional<NDTPerf>& before);

}  // namespace contactferryd::toolkit
