/*
 * Reads back rows from the telemetry store, trace points from the trace buffer and crash reports
 * from their folder. Row queries pass through readRows(), which runs the SQL and has a maker
 * function turn each row into a result. Makers address columns by position, so a SELECT list and
 * its maker must change together. A plain column of an unexpected type reads as zero or empty,
 * whereas a payload that is not data or does not decode fails the read. resetTelemetry() clears
 * all three sources.
 */
#include "platform/telemetry/TelemetryReader.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/telemetry/TelemetryStore.h"
#include "platform/telemetry/TraceBuffer.h"

namespace platform::telemetry {

namespace {

using detail::TelemetryStore;

// The reverse of encodePayload() in Telemetry.cpp, which stores payloads as binary property lists.
common::Result<common::Value> decodePayload(const common::Value& column) {
    const auto* bytes = column.data();
    if (!bytes) return common::fail(common::PlatformError::Malformed, "a stored payload is not data");
    return common::plist::readBinary(*bytes);
}

// Rows of `sql` made into T by `make`; the first row that cannot be read fails the whole read.
template <class T>
common::Result<std::vector<T>> readRows(std::string_view sql, const std::vector<TelemetryStore::Binding>& bindings,
                                        const std::function<common::Result<T>(const TelemetryStore::Row&)>& make) {
    auto store = TRY(TelemetryStore::current());
    std::vector<T> rows;
    // The row callback returns nothing, so the first failure is kept here and returned once the
    // query ends. Later rows are then passed over, and rows already made are dropped.
    std::optional<common::Error> failure;
    TRY(store->execute(sql, bindings, [&](TelemetryStore::Row row) {
        if (failure) return;
        auto made = make(row);
        if (made) rows.push_back(std::move(*made));
        else failure = made.error();
    }));
    if (failure) return common::Unexpected(*failure);
    return rows;
}

common::Result<std::int64_t> scalarOf(const TelemetryStore::Row& row) { return row.at(0).asInt64().value_or(0); }

// Expects the offset in column 0 and the value in column 1, the order in which both distribution
// queries select them.
common::Result<DistributionSample> distributionSampleOf(const TelemetryStore::Row& row) {
    return DistributionSample{row.at(0).asDouble().value_or(0), row.at(1).asDouble().value_or(0)};
}

}  // namespace

std::int64_t currentDay() { return detail::nowInDays().day; }

common::Result<std::optional<std::int64_t>> scalarValue(std::string_view key, std::int64_t day) {
    auto values = TRY(readRows<std::int64_t>("SELECT value FROM scalars WHERE key = ? AND day = ?", {{key}, {day}}, scalarOf));
    if (values.empty()) return std::optional<std::int64_t>();
    // The scalar writers update the existing row on a (key, day) conflict, so there is at most one
    // row to take.
    return std::optional<std::int64_t>(values.front());
}

common::Result<std::optional<std::int64_t>> scalarValueSince(std::string_view key, std::int64_t firstDay) {
    auto values =
        TRY(readRows<std::int64_t>("SELECT value FROM scalars WHERE key = ? AND day >= ?", {{key}, {firstDay}}, scalarOf));
    // No rows gives none, while rows that cancel out, such as 4 and -4, give a total of 0.
    if (values.empty()) return std::optional<std::int64_t>();
    std::int64_t total = 0;
    // With firstDay 100, a value of 2 on day 100 and 5 on day 102 give 7; a value on day 99 is not
    // selected.
    for (std::int64_t value : values) total += value;
    return std::optional<std::int64_t>(total);
}

common::Result<std::vector<DistributionSample>> distributionSamples(std::string_view key, std::int64_t day) {
    // Ordering by id rather than offset keeps the order of recording even if the clock was set
    // back during the day.
    return readRows<DistributionSample>("SELECT offset, value FROM distributions WHERE key = ? AND day = ? ORDER BY id",
                                        {{key}, {day}}, distributionSampleOf);
}

common::Result<std::vector<DistributionSample>> distributionSamplesSince(std::string_view key, std::int64_t firstDay) {
    // A sample does not carry its day, so a caller sees only that offsets may drop where the next
    // day begins. Day comes first in the ordering to keep each day's samples together if the clock
    // was set back across midnight.
    return readRows<DistributionSample>("SELECT offset, value FROM distributions WHERE key = ? AND day >= ? ORDER BY day, id",
                                        {{key}, {firstDay}}, distributionSampleOf);
}

common::Result<std::vector<AnalyticsEvent>> analyticsEvents(std::string_view name) {
    return readRows<AnalyticsEvent>("SELECT name, payload FROM analytics_events WHERE name = ? ORDER BY id", {{name}},
                                    [](const TelemetryStore::Row& row) -> common::Result<AnalyticsEvent> {
                                        return AnalyticsEvent{std::string(row.at(0).stringOr({})),
                                                              TRY(decodePayload(row.at(1)))};
                                    });
}

common::Result<std::vector<PowerLogEvent>> powerLogEvents(std::string_view name) {
    return readRows<PowerLogEvent>(
        "SELECT client, name, payload FROM power_log_events WHERE name = ? ORDER BY id", {{name}},
        [](const TelemetryStore::Row& row) -> common::Result<PowerLogEvent> {
            return PowerLogEvent{row.at(0).asInt64().value_or(0), std::string(row.at(1).stringOr({})),
                                 TRY(decodePayload(row.at(2)))};
        });
}

common::Result<std::vector<WirelessMetric>> wirelessMetrics(std::uint32_t metricId) {
    return readRows<WirelessMetric>(
        "SELECT metric, payload, component FROM wireless_metrics WHERE metric = ? ORDER BY id",
        {{static_cast<std::int64_t>(metricId)}}, [](const TelemetryStore::Row& row) -> common::Result<WirelessMetric> {
            // Wireless payloads are stored as raw bytes, so they are checked to be data but not
            // decoded as a property list.
            const auto* payload = row.at(1).data();
            if (!payload) return common::fail(common::PlatformError::Malformed, "a stored metric is not data");
            // Narrowing back to 32 bits loses nothing for rows written by submitWirelessMetric(),
            // which widened them from 32 bits.
            return WirelessMetric{static_cast<std::uint32_t>(row.at(0).asInt64().value_or(0)), *payload,
                                  static_cast<std::uint32_t>(row.at(2).asInt64().value_or(0))};
        });
}

common::Result<std::vector<SymptomReport>> symptomReports(std::string_view kind) {
    // Symptoms and snapshots share this table and are told apart by `kind`, which the writers set
    // to "symptom" or "snapshot". Another kind gives an empty list.
    return readRows<SymptomReport>("SELECT kind, name, payload FROM symptom_reports WHERE kind = ? ORDER BY id", {{kind}},
                                   [](const TelemetryStore::Row& row) -> common::Result<SymptomReport> {
                                       return SymptomReport{std::string(row.at(0).stringOr({})),
                                                            std::string(row.at(1).stringOr({})),
                                                            TRY(decodePayload(row.at(2)))};
                                   });
}

common::Result<std::vector<TracePoint>> tracePoints(pid_t pid) { return detail::readTracePoints(pid); }

common::Result<std::vector<CrashReport>> crashReports() {
    const auto folder = common::fs::hostPath(kCrashReportDirectory);
    std::vector<CrashReport> reports;
    std::error_code error;
    // Given an error code, the constructor does not throw: a folder that cannot be opened yields
    // the end iterator, the loop is skipped, and the cause is judged below.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Dot files are writes in progress.
        if (name.starts_with(".") || !entry.is_regular_file()) continue;
        // One report that cannot be read fails the whole call, so a caller does not mistake a
        // partial list for a full one.
        auto content = TRY(common::fs::readFile(entry.path()));
        reports.push_back(CrashReport{name, std::string(content.begin(), content.end())});
    }
    // A missing folder means there are no reports, as before the first writeCrashReport() or after
    // a reset, so it gives an empty list.
    if (error && error != std::errc::no_such_file_or_directory) {
        return common::Unexpected(common::Error::posix(error.value(), "listing the crash reports"));
    }
    // Directory iteration has no defined order. The comparison is by character code, so "B.ips"
    // comes before "a.ips".
    std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return reports;
}

common::Result<void> resetTelemetry() {
    auto store = TRY(TelemetryStore::current());
    // The tables are emptied in one transaction. If it fails, the function returns before touching
    // trace points or crash reports. A table added to the store must also be listed here to be
    // reset.
    TRY(store->transaction([&]() -> common::Result<void> {
        for (std::string_view table : {"scalars", "distributions", "analytics_events", "power_log_events", "wireless_metrics",
                                       "symptom_reports"}) {
            // SQL cannot bind a table name as a parameter, so it is joined into the text; the
            // names come only from the fixed list above.
            TRY(store->execute("DELETE FROM " + std::string(table)));
        }
        return {};
    }));
    TRY(detail::removeTracePoints());
    std::error_code error;
    // The folder goes along with its reports, and writeCrashReport() makes it again. Removing a
    // folder that does not exist is no error, so a second reset succeeds too.
    std::filesystem::remove_all(common::fs::hostPath(kCrashReportDirectory), error);
    if (error) return common::Unexpected(common::Error::posix(error.value(), "removing the crash reports"));
    return {};
}

}  // namespace platform::telemetry
