#pragma once
// Helpers of the analytics tools that app-usage code shares. Callable from any thread.

#include <cstdint>
#include <string_view>

#include "common/core/Callback.h"

namespace usageanalytics {

// A count of the monotonic clock's units (mach absolute time: the uptime clock, which stops
// while the device sleeps) in seconds.
double KMMachAbsoluteTimeIntervalToCFTimeInterval(std::uint64_t machTime);
// The monotonic clock's reading, in its units.
std::uint64_t KMMachAbsoluteTime();

// The mobile user's home, a device path.
const char* KMContainerPath();

// Runs `block` once; the seconds it took on the monotonic clock.
double KMTimeBlock(const common::RepeatingCallback<void()>& block);

// The size of the analytics data store "<container>/Library/Cumbrel/KMDataStore.sqlitedb" in
// whole MiB; -1 when its status cannot be read.
std::int64_t KMGetDBSize();

// The count of data-store corruptions seen since the last reap (preference
// "DatabaseCorruptionCount" of "com.tamsor.cumbreld"): add one, or read it and start again at 0.
void KMRecordDatabaseCorruption();
std::int64_t KMReapDatabaseCorruption();

// The aggregate statistics client calls (kept per key and day by the statistics service); a
// failure to record is the service's to log.
void KMClientAddValueForScalarKey(std::string_view key, std::int64_t value);
void KMClientPushValueForDistributionKey(std::string_view key, double value);

}  // namespace usageanalytics
