// The voicemail listing as the wrist phone app reads it: 1000 rows one by one through the
// daemon's "limit 1 offset ?" statement (each position a step of its own), against one ordered
// SELECT of the same rows and columns read into the same records. Run with
// --benchmark_enable_random_interleaving; the ratio is the price of reading by position.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklophoned/YPHVoicemailDb.h"
#include "platform/sqlite/Database.h"

namespace {

namespace tr = platform::telephonyremote;
using tiklophoned::YPHMutableVoicemailDb;

constexpr int kRows = 1000;
// In SQLite & binds tighter than ==, unlike in C, so the filter reads (flags & 12) == 0: a row
// with flags 1 is listed, one with 4 or 8 is not. ident settles the order of rows with equal
// dates. The column order fixes the indexes 0 to 10 used in BM_ListingOneSelect.
constexpr const char* kAll =
    "select vm_number,ident,remote_uid,date,sender,callback,duration,datapath,flags,transcript_string,receiver_destination_id from "
    "vmmeta where flags & 12 == 0  order by date desc, ident desc;";

// Both benchmarks share this database, filled once on the first call. The root is made before
// sharedInstance() is asked for, so the database belongs to the temporary root, and it is not
// deleted, so it stays in place for the whole run.
YPHMutableVoicemailDb& filledDatabase() {
    static common::testing::TempDeviceRoot* root = new common::testing::TempDeviceRoot;
    (void)root;
    static YPHMutableVoicemailDb& db = []() -> YPHMutableVoicemailDb& {
        auto& made = YPHMutableVoicemailDb::sharedInstance();
        for (int i = 0; i < kRows; ++i) {
            auto record = std::make_shared<tr::TikloPhoneVoicemailMeta>();
            record->voicemailNumber = record->identifier = i;
            // 7919 and 1000 have no common factor, so the 1000 dates are all different but out of
            // insertion order: i = 0, 1, 2 give offsets 0, 919, 838. Both listings therefore have
            // to order by date rather than follow the inserts.
            record->date = 1700000000.0 + (i * 7919) % kRows;
            record->sender = "+1555000" + std::to_string(i);
            record->callbackNumber = record->sender;
            record->duration = 30;
            record->dataPath = tiklophoned::recordingPathForNumber(i);
            record->flags = tr::kVoicemailFlagRecordingPresent;
            record->voicemailTranscript = tr::TikloPhoneVoicemailTranscript{i, "call me back when you can"};
            made.insertVoicemail(record);
        }
        // Both benchmarks count kRows rows per pass, so a short table would make their times and
        // rates wrong; the run stops instead.
        if (made.count() != kRows) {
            std::fprintf(stderr, "rows missing\n");
            std::abort();
        }
        return made;
    }();
    return db;
}

void BM_ListingByPosition(benchmark::State& state) {
    auto& db = filledDatabase();
    for (auto _ : state)
        for (int i = 0; i < kRows; ++i) benchmark::DoNotOptimize(db.getObjectAtIndex(i));
    // One iteration reads the whole listing, so the reported rate is in rows per second and
    // comparable between the two benchmarks.
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ListingOneSelect(benchmark::State& state) {
    (void)filledDatabase();
    // Queue and connection are static because the library may call this function several times
    // while it settles the iteration count; they are made once, after the table is filled. The
    // connection is opened on the queue and used inside queue.sync below.
    static const platform::Queue queue = platform::Queue::serial("bench.select");
    static platform::sqlite::Database* db = queue.syncValue([] {
        platform::sqlite::DatabaseOptions options;
        options.journal = platform::sqlite::Journal::Rollback;
        options.queue = queue;
        return new platform::sqlite::Database(std::string(tiklophoned::kVoicemailDatabasePath), options);
    });
    for (auto _ : state) {
        queue.sync([&] {
            auto statement = db->cached(kAll).value();
            std::vector<tiklophoned::VoicemailRef> records;
            while (*statement.step()) {
                auto record = std::make_shared<tr::TikloPhoneVoicemailMeta>();
                record->voicemailNumber = *statement.integer(0);
                record->identifier = *statement.integer(1);
                // Columns read through value() may be null and fall back to 0 or an empty string;
                // those read with a plain dereference must hold a number.
                record->remoteUID = statement.value(2).asInt64().value_or(0);
                record->date = *statement.real(3);
                record->sender = statement.value(4).string() ? *statement.value(4).string() : "";
                record->callbackNumber = statement.value(5).string() ? *statement.value(5).string() : "";
                record->duration = static_cast<std::int32_t>(statement.value(6).asInt64().value_or(0));
                record->dataPath = statement.value(7).string() ? *statement.value(7).string() : "";
                record->flags = static_cast<std::int32_t>(*statement.integer(8));
                // A null or empty transcript leaves the record's optional unset instead of holding
                // an empty text.
                if (auto text = statement.value(9); text.string() && !text.string()->empty())
                    record->voicemailTranscript = tr::TikloPhoneVoicemailTranscript{record->voicemailNumber, *text.string()};
                record->receiverDestinationID = statement.value(10).string() ? *statement.value(10).string() : "";
                records.push_back(std::move(record));
            }
            // Checked in every pass, so a select that loses rows cannot pass for a faster one.
            if (records.size() != kRows) std::abort();
            benchmark::DoNotOptimize(records);
        });
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ListingByPosition)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingOneSelect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
