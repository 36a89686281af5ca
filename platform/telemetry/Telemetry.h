#pragma once
// What the system reports about itself, recorded where tests read it back (TelemetryReader.h):
// aggregate counters and distributions by key and day, analytics events, power-log events,
// crash reports, wireless metrics submissions, network symptoms and diagnostic snapshots. Each call stands for the platform call of
// the same role. Records survive the process and add up across processes.
//
// Callable from any thread. Failures (a store that cannot be opened or written) are returned
// and logged; callers that only report may ignore them, as they would on the device.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::telemetry {

// Aggregate statistics, kept per key and per day (days since 1970 on the device's clock).
// A scalar is one integer per key and day: add sums into it, set replaces it.
common::Result<void> addValueForScalarKey(std::string_view key, std::int64_t value);
common::Result<void> setValueForScalarKey(std::string_view key, std::int64_t value);
// A distribution keeps every sample of a key and day with its offset in seconds within the
// day: push adds one, set replaces the day's samples with this one.
common::Result<void> pushValueForDistributionKey(std::string_view key, double value);
common::Result<void> setValueForDistributionKey(std::string_view key, double value);

// An analytics event: a name and a dictionary payload.
common::Result<void> sendAnalyticsEvent(std::string_view name, const common::Value& payload);

// Power log: whether the log wants an event now (always), and an event of a registered client.
bool shouldLogRegisteredEvent(std::int64_t client, std::string_view name);
common::Result<void> logRegisteredEvent(std::int64_t client, std::string_view name, const common::Value& payload);

// A crash report written as "/private/var/mobile/Library/Logs/CrashReporter/<name>"; returns
// that device path. The name is one file name: not empty, no "/", no NUL, not starting with ".".
inline constexpr std::string_view kCrashReportDirectory = "/private/var/mobile/Library/Logs/CrashReporter";
common::Result<std::string> writeCrashReport(std::string_view name, std::string_view content);

// A wireless metrics submission: the metric's identifier and its serialized payload, over the
// server connection of `componentId` (0: none named).
common::Result<void> submitWirelessMetric(std::uint32_t metricId, std::span<const std::uint8_t> payload, std::uint32_t componentId = 0);

// A network symptom: its name and qualifiers (qualifier i is element i), as the network-symptoms
// service takes one.
common::Result<void> postNetworkSymptom(std::string_view name, std::span<const std::int64_t> qualifiers);

// A diagnostic snapshot asked of the symptoms service for a signature; answers its response, a
// dictionary whose "success" is true.
struct DiagnosticSignature {
    std::string domain;
    std::string type;
    std::string subType;
    std::string detectedProcess;
};
common::Result<common::Value> requestDiagnosticSnapshot(const DiagnosticSignature& signature, double durationSeconds);

// A kernel trace point: a code and four arguments, recorded with the emitting process's id in
// the order the process emitted them. Never fails the caller; a store that cannot be written
// loses the point (with a log line), as a full trace buffer would.
void tracePoint(std::uint32_t code, std::uint64_t arg1 = 0, std::uint64_t arg2 = 0, std::uint64_t arg3 = 0,
                std::uint64_t arg4 = 0);

}  // namespace platform::telemetry
