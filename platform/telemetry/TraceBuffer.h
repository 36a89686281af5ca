#pragma once
// Trace points are kept apart from the SQLite store, as a kernel trace buffer would be: each
// process appends fixed-size records to its own file with one write each, so an emitting
// thread never waits on the store's lock or its first open, and a point written before a
// crash is already in the kernel's hands.

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "common/core/Result.h"
#include "platform/telemetry/TelemetryReader.h"

namespace platform::telemetry::detail {

// "<shared platform state>/telemetry/trace": one file per process id.
std::filesystem::path traceFolder();
void appendTracePoint(const TracePoint& point);
common::Result<std::vector<TracePoint>> readTracePoints(pid_t pid);
common::Result<void> removeTracePoints();

}  // namespace platform::telemetry::detail
