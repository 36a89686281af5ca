// The SQLite helper against the bare C API on the same file settings (WAL, synchronous NORMAL,
// no connection mutex): 10,000 inserts in one transaction, and 10,000 selects by key. The helper
// fetches its statement from the cache for every row, as stores do (and, for inserts, also keeps
// one prepared statement, as the bare API does). Run with --benchmark_enable_random_interleaving
// so that load on a shared machine falls on both sides alike; the ratios are the helper's cost.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/sqlite/Database.h"

namespace {

using platform::sqlite::Database;

// Both sides create the same table and run the same insert and select text over keys 0 to 9,999,
// so what differs is the path each row takes to SQLite. Every benchmark makes its own device root
// first, then opens the database under it, through Database or through openRaw. The insert
// benchmarks empty the table with the clock stopped and refill it in one transaction, while the
// select benchmarks fill it once before the timed loop and then read each key back.
constexpr int kRows = 10000;
constexpr const char* kPath = "/private/var/mobile/Library/bench.db";
constexpr const char* kCreate = "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT, size INTEGER, data BLOB)";
constexpr const char* kInsert = "INSERT INTO t (id, name, size, data) VALUES (?, ?, ?, ?)";
constexpr const char* kSelect = "SELECT name, size, data FROM t WHERE id = ?";

// The name is 21 bytes and the blob 32, so the row with id 5 adds 21 + 15 + 32 = 68 to a select
// benchmark's total.
const std::string kName = "a name of some length";
const std::uint8_t kData[32] = {1, 2, 3};

// Keys in a fixed scattered order, the same for both sides.
int keyAt(int i) { return static_cast<int>((static_cast<std::int64_t>(i) * 7919) % kRows); }

// Plain code rather than assert, so the calls made inside its argument run in release builds too.
// Aborting ends the whole run, so no time is reported for work that failed.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::abort();
    }
}

platform::sqlite::DatabaseOptions options() {
    platform::sqlite::DatabaseOptions o;
    o.schema.version = 1;
    o.schema.create = [](Database& db) { return db.executeScript(kCreate); };
    return o;
}

// The caller owns the returned connection and has to close it.
sqlite3* openRaw(const std::filesystem::path& host) {
    sqlite3* db = nullptr;
    // NOMUTEX drops the lock around the connection, which then must not be used by two threads at
    // once; each benchmark here keeps it on its own thread.
    check(sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) ==
              SQLITE_OK, "open");
    // The synchronous and foreign_keys settings belong to the connection and not to the file, so
    // they have to be set after each open.
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr,
                       nullptr, nullptr) == SQLITE_OK, "pragmas");
    check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK, "create");
    return db;
}

// Expects an empty table: the ids start again at 0, and one already present would break the
// primary key and abort in check.
void helperInsertAll(Database& db) {
    auto scope = db.begin().value();
    for (int i = 0; i < kRows; ++i) check(db.execute(kInsert, i, kName, i * 3, std::span(kData)).has_value(), "insert");
    check(scope.commit().has_value(), "commit");
}

// Needs an empty table, like helperInsertAll. Preparing, finalizing and committing all happen in
// here, so the caller's timing includes them once per 10,000 rows.
void rawInsertAll(sqlite3* db) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int64(insert, 1, i);
        // SQLITE_TRANSIENT has SQLite copy the value before the bind returns, so the time of each
        // row includes a copy of the name and of the blob.
        sqlite3_bind_text(insert, 2, kName.data(), static_cast<int>(kName.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, i * 3);
        sqlite3_bind_blob(insert, 4, kData, sizeof kData, SQLITE_TRANSIENT);
        check(sqlite3_step(insert) == SQLITE_DONE, "insert");
        // A statement that has been stepped refuses new bindings until it is reset, so the next
        // row's binds depend on this.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
}

// Gives each iteration the empty table that the inserts need. It runs before the transaction
// begins, so the delete commits by itself and its cost stays out of the timed part.
void emptyUntimed(benchmark::State& state, Database& db) {
    state.PauseTiming();
    check(db.execute("DELETE FROM t").has_value(), "empty");
    state.ResumeTiming();
}

void BM_HelperInsert(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    // Declared after root and therefore destroyed before it, so the database goes away first.
    Database db(kPath, options());
    for (auto _ : state) {
        emptyUntimed(state, db);
        helperInsertAll(db);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_HelperHeldInsert(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    Database db(kPath, options());
    for (auto _ : state) {
        emptyUntimed(state, db);
        auto scope = db.begin().value();
        // Prepared once per iteration inside the timed part, as rawInsertAll does, which leaves
        // binding and running as the work per row.
        auto insert = db.prepare(kInsert).value();
        for (int i = 0; i < kRows; ++i) {
            check(insert.bindAll(i, kName, i * 3, std::span(kData)).has_value(), "bind");
            check(insert.run().has_value(), "insert");
        }
        check(scope.commit().has_value(), "commit");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RawInsert(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    sqlite3* db = openRaw(common::fs::hostPath(kPath));
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        rawInsertAll(db);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_HelperSelect(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    Database db(kPath, options());
    helperInsertAll(db);
    // One pass over the table adds 150,515,000, so a 32-bit sum would overflow in the 15th
    // iteration.
    std::int64_t total = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            auto select = db.cached(kSelect).value();
            // 7919 shares no factor with 10,000, so a pass reaches each key exactly once: i = 0,
            // 1, 2 give 0, 7919, 5838. Each lookup therefore has a row to find.
            check(select.bindAll(keyAt(i)).has_value(), "bind");
            // An error and a missing row both become false here, and either one aborts.
            check(select.step().value_or(false), "row");
            total += select.textView(0)->size() + *select.integer(1) + select.blobView(2)->size();
        }
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RawSelect(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    sqlite3* db = openRaw(common::fs::hostPath(kPath));
    rawInsertAll(db);
    sqlite3_stmt* select = nullptr;
    // Prepared once before the timed loop, so no iteration pays for compiling the SQL or for
    // finding the statement again.
    sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr);
    std::int64_t total = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int64(select, 1, keyAt(i));
            check(sqlite3_step(select) == SQLITE_ROW, "row");
            // The text and blob pointers last only until the next step or reset, so everything is
            // read from the row before the reset below.
            benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_blob(select, 2));
            total += sqlite3_column_bytes(select, 0) + sqlite3_column_int64(select, 1) + sqlite3_column_bytes(select, 2);
            sqlite3_reset(select);
        }
    }
    benchmark::DoNotOptimize(total);
    // Has to come before the close: sqlite3_close refuses with SQLITE_BUSY while a statement is
    // still open.
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperHeldInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperSelect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
