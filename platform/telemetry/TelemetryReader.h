#pragma once
// Reading back what processes reported through Telemetry.h, and starting afresh. For tests
// and developer tools; results come in the order the reports were recorded.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::telemetry {

// Today in days since 1970 on this process's clock: the day its own reports are recorded
// under. A test process does not follow the device's clocks; it reads what the device recorded
// by the device's day (platform/testkit/DeviceClock.h).
std::int64_t currentDay();

// None when nothing was recorded for the key on that day.
common::Result<std::optional<std::int64_t>> scalarValue(std::string_view key, std::int64_t day);
// The key's values summed over `firstDay` and every later day; none when none has one. A test
// reads what it caused from the device's day when it began, so a report made after the
// device's midnight counts too.
common::Result<std::optional<std::int64_t>> scalarValueSince(std::string_view key, std::int64_t firstDay);

struct DistributionSample {
    double offsetSeconds = 0;  // within the day
    double value = 0;
};
common::Result<std::vector<DistributionSample>> distributionSamples(std::string_view key, std::int64_t day);
// The samples of `firstDay` and every later day, day by day in the order they were recorded.
common::Result<std::vector<DistributionSample>> distributionSamplesSince(std::string_view key, std::int64_t firstDay);

struct AnalyticsEvent {
    std::string name;
    common::Value payload;
};
common::Result<std::vector<AnalyticsEvent>> analyticsEvents(std::string_view name);

struct PowerLogEvent {
    std::int64_t client = 0;
    std::string name;
    common::Value payload;
};
common::Result<std::vector<PowerLogEvent>> powerLogEvents(std::string_view name);

struct WirelessMetric {
    std::uint32_t metricId = 0;
    common::Bytes payload;
    std::uint32_t componentId = 0;
};
common::Result<std::vector<WirelessMetric>> wirelessMetrics(std::uint32_t metricId);

// Network symptoms (kind "symptom", payload {"qualifiers": [...]}) and diagnostic snapshots
// (kind "snapshot", named by the signature's domain, payload the signature and duration).
struct SymptomReport {
    std::string kind;
    std::string name;
    common::Value payload;
};
common::Result<std::vector<SymptomReport>> symptomReports(std::string_view kind);

struct TracePoint {
    pid_t pid = 0;
    std::uint32_t code = 0;
    std::array<std::uint64_t, 4> arguments{};
    friend bool operator==(const TracePoint&, const TracePoint&) = default;
};
// The trace points process `pid` emitted, in the order it emitted them.
common::Result<std::vector<TracePoint>> tracePoints(pid_t pid);

struct CrashReport {
    std::string name;
    std::string content;
};
// Every report in the crash-report folder, by name.
common::Result<std::vector<CrashReport>> crashReports();

// Forgets every record and removes the crash reports.
common::Result<void> resetTelemetry();

}  // namespace platform::telemetry
