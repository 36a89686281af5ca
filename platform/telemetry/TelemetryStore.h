#pragma once
// The store every process records telemetry into: one SQLite database in the platform state
// every user may write ("<root>/.platform/shared/telemetry/telemetry.sqlite"), so it survives
// the process and is shared by all. Several processes write at once: each write is one transaction, and a writer
// that finds the database busy waits for it. Internal to the telemetry library; callers use
// Telemetry.h and TelemetryReader.h.
//
// Thread-safe: one connection per process, on the store's own serial queue; each call runs
// there (a call made inside transaction() runs in place).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::sqlite {
class Database;
}

namespace platform::telemetry::detail {

// A moment as the store files it: the day (since 1970, on the device's clock) and the seconds
// into that day.
struct DayTime {
    std::int64_t day = 0;
    double offsetSeconds = 0;
};
DayTime nowInDays();

class TelemetryStore {
public:
    // The store of the process's current device root, opened (and made) on first use and
    // reopened when the root changes.
    static common::Result<std::shared_ptr<TelemetryStore>> current();
    ~TelemetryStore();
    TelemetryStore(const TelemetryStore&) = delete;
    TelemetryStore& operator=(const TelemetryStore&) = delete;

    // Runs one statement with `bindings` (text, integer, real or data values, bound in order)
    // and hands each result row to `row` (integers, reals, text and data as values).
    struct Binding {
        std::variant<std::string_view, std::int64_t, double, std::span<const std::uint8_t>> value;
    };
    using Row = std::vector<common::Value>;
    common::Result<void> execute(std::string_view sql, const std::vector<Binding>& bindings = {},
                                 const std::function<void(Row)>& row = {});
    // Statements run as one transaction: all or none.
    common::Result<void> transaction(const std::function<common::Result<void>()>& body);

private:
    TelemetryStore();
    static common::Result<std::shared_ptr<TelemetryStore>> open(const std::filesystem::path& path);
    // Runs `work` on the queue: in place when already there.
    common::Result<void> onQueue(const std::function<common::Result<void>()>& work);
    common::Result<void> run(std::string_view sql, const std::vector<Binding>& bindings,
                             const std::function<void(Row)>& row);

    Queue queue_;
    std::unique_ptr<sqlite::Database> db_;  // on queue_
};

}  // namespace platform::telemetry::detail
