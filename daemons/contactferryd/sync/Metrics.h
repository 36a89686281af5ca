#pragma once
// What the daemon reports: the full-sync metric (component 56, container 0x380000) and the
// rounding it uses.

#include <cstdint>

namespace contactferryd {

inline constexpr std::uint32_t kFullSyncMetricComponent = 56;
inline constexpr std::uint32_t kFullSyncMetricContainer = 0x380000;

// The value cut to its two most significant decimal digits (12345 -> 12000; below 100 as is).
std::uint64_t lawyerRound2(std::uint64_t value);

// Submits the metric of a full sync, asynchronously, holding a transaction until done.
void reportFullSyncSuccess(bool success, std::uint32_t count, double rate);

}  // namespace contactferryd
