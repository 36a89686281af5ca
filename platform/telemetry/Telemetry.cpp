/*
 * Records reports as rows of a store written with SQL, except trace points, which go to the trace
 * buffer, and crash reports, which become files. Row writers pass through record(), which gets the
 * current store, runs one write and logs a failure before returning it. Reports with a dictionary
 * payload enter through recordEvent(), which encodes the payload before the store is touched.
 * Scalars and distributions are filed under the day nowInDays() gives at the time of the call.
 */
#include "platform/telemetry/Telemetry.h"

#include <unistd.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/telemetry/TelemetryStore.h"
#include "platform/telemetry/TraceBuffer.h"

namespace platform::telemetry {

namespace {

using detail::TelemetryStore;
using detail::nowInDays;

const common::Log kLog{"com.tamsor.platform.telemetry", "store"};

// Runs one record against the store; a failure is logged as well as returned.
common::Result<void> record(std::string_view what, const std::function<common::Result<void>(TelemetryStore&)>& write) {
    auto store = TelemetryStore::current();
    // A store that cannot be opened becomes the same kind of result as a failed write, so one log
    // line below serves both.
    common::Result<void> written = store ? write(**store) : common::Result<void>(common::Unexpected(store.error()));
    if (!written) kLog.error("cannot record %{public}s: %{public}@", what, written.error());
    return written;
}

common::Result<common::Bytes> encodePayload(const common::Value& payload) {
    if (!payload.isDictionary()) return common::fail(common::PlatformError::Malformed, "the payload is not a dictionary");
    return common::plist::writeBinary(payload);
}

// `bindings` holds the columns that precede the payload. The encoded payload is appended last, so
// it must be the final placeholder of `sql`: with {{client}, {name}} the three placeholders
// receive client, name and payload.
common::Result<void> recordEvent(std::string_view what, std::string_view sql, const common::Value& payload,
                                 std::vector<TelemetryStore::Binding> bindings) {
    auto encoded = encodePayload(payload);
    if (!encoded) {
        kLog.error("cannot record %{public}s: %{public}@", what, encoded.error());
        return common::Unexpected(encoded.error());
    }
    return record(what, [&](TelemetryStore& store) {
        // The span only views `encoded`, which stays alive because record() runs this lambda
        // before it returns.
        bindings.push_back({std::span<const std::uint8_t>(*encoded)});
        return store.execute(sql, bindings);
    });
}

// A leading dot is refused because crashReports() passes over such names as unfinished writes;
// this also rules out "." and "..". A slash would name a place in another folder, and a NUL would
// cut the path short.
bool isCrashReportName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

common::Result<void> addValueForScalarKey(std::string_view key, std::int64_t value) {
    return record("a scalar", [&](TelemetryStore& store) {
        // One row exists per key and day. If today's row holds 5, adding 3 conflicts with it and
        // updates it to 8; `excluded.value` is the 3 this insert brought.
        return store.execute(
            "INSERT INTO scalars (key, day, value) VALUES (?, ?, ?)"
            " ON CONFLICT (key, day) DO UPDATE SET value = value + excluded.value",
            {{key}, {nowInDays().day}, {value}});
    });
}

common::Result<void> setValueForScalarKey(std::string_view key, std::int64_t value) {
    return record("a scalar", [&](TelemetryStore& store) {
        // The same conflict as in addValueForScalarKey(), but the new value replaces the old: with
        // 5 stored, setting 3 leaves 3.
        return store.execute(
            "INSERT INTO scalars (key, day, value) VALUES (?, ?, ?)"
            " ON CONFLICT (key, day) DO UPDATE SET value = excluded.value",
            {{key}, {nowInDays().day}, {value}});
    });
}

common::Result<void> pushValueForDistributionKey(std::string_view key, double value) {
    // The clock is read once so that day and offset belong to the same moment. Two reads around
    // midnight could pair the old day with an offset of the new one.
    const detail::DayTime at = nowInDays();
    return record("a distribution sample", [&](TelemetryStore& store) {
        return store.execute("INSERT INTO distributions (key, day, offset, value) VALUES (?, ?, ?, ?)",
                             {{key}, {at.day}, {at.offsetSeconds}, {value}});
    });
}

common::Result<void> setValueForDistributionKey(std::string_view key, double value) {
    const detail::DayTime at = nowInDays();
    return record("a distribution sample", [&](TelemetryStore& store) {
        // Delete and insert share one transaction so that the day's samples are replaced as a
        // unit. Samples of other days and keys stay.
        return store.transaction([&]() -> common::Result<void> {
            TRY(store.execute("DELETE FROM distributions WHERE key = ? AND day = ?", {{key}, {at.day}}));
            return store.execute("INSERT INTO distributions (key, day, offset, value) VALUES (?, ?, ?, ?)",
                                 {{key}, {at.day}, {at.offsetSeconds}, {value}});
        });
    });
}

common::Result<void> sendAnalyticsEvent(std::string_view name, const common::Value& payload) {
    return recordEvent("an analytics event", "INSERT INTO analytics_events (name, payload) VALUES (?, ?)", payload,
                       {{name}});
}

bool shouldLogRegisteredEvent(std::int64_t, std::string_view) { return true; }

common::Result<void> logRegisteredEvent(std::int64_t client, std::string_view name, const common::Value& payload) {
    return recordEvent("a power-log event", "INSERT INTO power_log_events (client, name, payload) VALUES (?, ?, ?)",
                       payload, {{client}, {name}});
}

common::Result<void> submitWirelessMetric(std::uint32_t metricId, std::span<const std::uint8_t> payload, std::uint32_t componentId) {
    return record("a wireless metric", [&](TelemetryStore& store) {
        // The 32-bit identifiers are widened to the store's 64-bit integers, which hold each of
        // their values. The payload is stored as the bytes given, without the dictionary check of
        // recordEvent().
        return store.execute("INSERT INTO wireless_metrics (metric, payload, component) VALUES (?, ?, ?)",
                             {{static_cast<std::int64_t>(metricId)}, {payload}, {static_cast<std::int64_t>(componentId)}});
    });
}

common::Result<void> postNetworkSymptom(std::string_view name, std::span<const std::int64_t> qualifiers) {
    // encodePayload() accepts only dictionaries, so the list is wrapped under a key: qualifiers 7
    // and 9 are stored as {"qualifiers": [7, 9]}, and no qualifiers as an empty array.
    common::Array values;
    for (std::int64_t qualifier : qualifiers) values.emplace_back(qualifier);
    return recordEvent("a network symptom", "INSERT INTO symptom_reports (kind, name, payload) VALUES ('symptom', ?, ?)",
                       common::Dictionary{{"qualifiers", std::move(values)}}, {{name}});
}

common::Result<common::Value> requestDiagnosticSnapshot(const DiagnosticSignature& signature, double durationSeconds) {
    // This dictionary is both stored and echoed in the answer, so the answer's "signature" carries
    // "duration" as well.
    const common::Value request = common::Dictionary{{"domain", signature.domain},
                                                     {"type", signature.type},
                                                     {"subType", signature.subType},
                                                     {"detectedProcess", signature.detectedProcess},
                                                     {"duration", durationSeconds}};
    // A failed write returns from here, so an answer with "success" means that the request was
    // recorded.
    TRY(recordEvent("a diagnostic snapshot", "INSERT INTO symptom_reports (kind, name, payload) VALUES ('snapshot', ?, ?)",
                    request, {{signature.domain}}));
    return common::Value(common::Dictionary{{"success", true}, {"signature", request}});
}

void tracePoint(std::uint32_t code, std::uint64_t arg1, std::uint64_t arg2, std::uint64_t arg3, std::uint64_t arg4) {
    // The process id is taken in the emitting process, since tracePoints() selects by it.
    detail::appendTracePoint(TracePoint{::getpid(), code, {arg1, arg2, arg3, arg4}});
}

common::Result<std::string> writeCrashReport(std::string_view name, std::string_view content) {
    if (!isCrashReportName(name)) {
        return common::fail(common::PlatformError::Malformed, "a crash report's name must be one plain file name");
    }
    const std::string devicePath = std::string(kCrashReportDirectory) + "/" + std::string(name);
    const auto folder = common::fs::hostPath(kCrashReportDirectory);
    // The folder may be absent, for example after resetTelemetry() removed it. The file is written
    // only if this succeeds, so `written` keeps the first failure.
    auto written = common::fs::makeDirectories(folder);
    if (written) written = common::fs::writeFileAtomically(folder / std::string(name), content, 0640);
    if (!written) {
        kLog.error("cannot write the crash report %@: %{public}@", devicePath, written.error());
        return common::Unexpected(written.error());
    }
    // The device path is returned, not the host path the file was written to.
    return devicePath;
}

}  // namespace platform::telemetry
