#pragma once
// The per-process CPU-usage monitor: a process sets a limit for itself ("percent over an
// interval"); while it is set, a timer samples the process's CPU time once per interval and,
// the first time usage over an interval exceeds the percentage, writes one resource report
// (a crash-report file through platform/telemetry) and logs it. A report, never a kill.
//
// The limit is kept in a small record per pid under the platform state folder, so any process
// can read another's setting; records of processes that have exited are ignored. The default
// is no limit.

#include <sys/types.h>

#include <optional>

#include "common/core/Result.h"

namespace platform::cpumonitor {

struct CpuUsageLimit {
    int percent = 0;
    int intervalSeconds = 0;
    bool operator==(const CpuUsageLimit&) const = default;
};

// Both values must be above 0. Replaces any earlier limit and restarts the interval.
common::Result<void> setCpuUsageMonitor(int percent, int intervalSeconds);
// Monitoring off for heavy work, whatever the default: the watcher stops and the record says
// so ({0, 0}: off), so another process can tell it apart from the default.
common::Result<void> switchOffCpuUsageMonitor();
// Back to the default (no limit): the watcher stops and the record is removed.
common::Result<void> restoreCpuUsageMonitorDefaults();
// The limit a live process set for itself ({0, 0} when switched off); none for the default or
// a process that has exited.
common::Result<std::optional<CpuUsageLimit>> cpuUsageMonitorOf(pid_t pid);

}  // namespace platform::cpumonitor
