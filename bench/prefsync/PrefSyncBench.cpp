// What the preferences sync daemon's own work costs: recording and delivering 10,000 keys in
// 100 messages through the tracking database, against the same statements in a bare loop over
// the SQLite helper; and applying a 1,000-key message from the phone, against one write of the
// same dictionary into the domain's file.

#include <benchmark/benchmark.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tikloprefsyncd/YPSDatabase.h"
#include "daemons/tikloprefsyncd/YPSDeviceRegistry.h"
#include "daemons/tikloprefsyncd/YPSServer.h"
#include "platform/sqlite/Database.h"

namespace {

// Measures two parts of the daemon's work, each beside a plainer version of the same job. The
// tracking pair records and then clears 100 messages of 100 keys, once through YPSDatabase and
// once through SQL run directly on a database with the same schema. The applying pair puts 1,000
// keys into one domain, once through the server's message handler and once through Preferences.
// Each benchmark makes its own temporary root first, so no state passes between them. Items are
// counted in keys, which makes the rates within a pair comparable.
constexpr int kMessages = 100;
constexpr int kKeysPerMessage = 100;
constexpr int kIncomingKeys = 1000;
constexpr const char* kFolder = "/var/mobile/Library/TikloPreferencesSync";

std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (int i = 0; i < kKeysPerMessage; ++i) out.push_back("key" + std::to_string(i));
    return out;
}

void BM_TrackingDatabase(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    (void)tikloprefsyncd::YPSDeviceRegistry::createDirectoryIfNeeded(kFolder);
    auto queue = platform::Queue::serial("bench");
    const auto batch = keys();
    // The database is opened, used and closed inside this one block on the serial queue. As sync
    // waits for the block, capturing locals by reference is sound.
    queue.sync([&] {
        auto db = tikloprefsyncd::YPSDatabase::initWithPath(std::string(kFolder) + "/database.db");
        for (auto _ : state)
            for (int m = 0; m < kMessages; ++m) {
                // The identifiers M0 to M99 come back in each iteration; every message is marked
                // delivered before the next one is sent.
                const std::string identifier = "M" + std::to_string(m);
                db->sentSettingsSyncMessage(identifier, "com.example.d", batch, false);
                db->messageWasDelivered(identifier);
            }
    });
    // One iteration counts 100 * 100 = 10,000 keys.
    state.SetItemsProcessed(state.iterations() * kMessages * kKeysPerMessage);
}
BENCHMARK(BM_TrackingDatabase)->Unit(benchmark::kMillisecond);

void BM_BareSqliteLoop(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    (void)tikloprefsyncd::YPSDeviceRegistry::createDirectoryIfNeeded(kFolder);
    auto queue = platform::Queue::serial("bench");
    const auto batch = keys();
    queue.sync([&] {
        { (void)tikloprefsyncd::YPSDatabase::initWithPath(std::string(kFolder) + "/database.db"); }  // the same schema
        // The YPSDatabase above is closed again at once and serves only to create the tables; the
        // loop uses this separate handle.
        platform::sqlite::DatabaseOptions options;
        options.busyTimeout = std::chrono::milliseconds(60000);
        platform::sqlite::Database db(std::string(kFolder) + "/database.db", options);
        for (auto _ : state)
            for (int m = 0; m < kMessages; ++m) {
                const std::string identifier = "M" + std::to_string(m);
                {
                    // First transaction of a message: 100 key rows and one type row, committed
                    // together. The inner braces end it before the next one begins on the same
                    // handle.
                    auto transaction = db.begin(platform::sqlite::TransactionKind::Exclusive);
                    for (const std::string& key : batch)
                        (void)db.execute("INSERT OR REPLACE INTO sync_msgs (domain, key, messageID, cloudEnabled) VALUES (?, ?, ?, ?)",
                                         "com.example.d", key, identifier, false);
                    (void)db.execute("INSERT INTO msgs_type (messageID, type) VALUES (?, ?)", identifier, 0);
                    (void)transaction->commit();
                }
                // Second transaction, standing for the delivery: it looks up the message's type,
                // then deletes its rows from both tables, so the tables do not grow from one
                // message to the next.
                auto transaction = db.begin(platform::sqlite::TransactionKind::Exclusive);
                if (auto select = db.cached("SELECT type FROM msgs_type WHERE messageID=?"); select && select->bind(1, identifier))
                    (void)select->step();
                (void)db.execute("DELETE FROM sync_msgs WHERE messageID=?", identifier);
                (void)db.execute("DELETE FROM msgs_type WHERE messageID=?", identifier);
                (void)transaction->commit();
            }
    });
    state.SetItemsProcessed(state.iterations() * kMessages * kKeysPerMessage);
}
BENCHMARK(BM_BareSqliteLoop)->Unit(benchmark::kMillisecond);

// The round shifts all values by 1,000: k5 holds 5 in round 0 and 1005 in round 1. Each value
// travels as a binary property list of its own.
std::shared_ptr<prefsync::YPSUserDefaultsMsg> incoming(int round) {
    auto message = std::make_shared<prefsync::YPSUserDefaultsMsg>();
    message->setDomain("com.example.d");
    for (int i = 0; i < kIncomingKeys; ++i) {
        auto element = std::make_shared<prefsync::YPSUserDefaultsMsgKey>();
        element->setKey("k" + std::to_string(i));
        element->setValue(*common::plist::writeBinary(common::Value(round * kIncomingKeys + i)));
        message->addKey(element);
    }
    return message;
}

void BM_ApplyIncomingMessage(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    // The bundle names the message's domain and the key prefix "k", which k0 to k999 all have.
    const common::Dictionary info{
        {"YPSDomains", common::Array{common::Dictionary{{"YPSDefaultsDomain", "com.example.d"},
                                                        {"YPSDefaultsKeyPrefixes", common::Array{"k"}},
                                                        {"YPSAction", "Whitelist"}}}}};
    // The bundle's list is put in place before the server is created below.
    const auto bundle = common::fs::hostPath("/System/Library/PreferencesSyncBundles/Bench.bundle/Info.plist");
    std::filesystem::create_directories(bundle.parent_path());
    (void)common::fs::writeFileAtomically(bundle, *common::plist::writeBinary(common::Value(info)), 0644);
    auto server = tikloprefsyncd::YPSServer::create();
    // Both messages are built outside the timing. Since they differ in every value, alternating
    // them means that no message repeats the values of the one before it.
    const auto messages = std::vector{incoming(0), incoming(1)};
    int round = 0;
    for (auto _ : state) {
        const auto& message = messages[static_cast<std::size_t>(round++ % 2)];
        // The handler runs on the server's own work queue, and sync holds the iteration open until
        // it returns.
        server->workQueue().sync([&] { server->handleUnserializedUserDefaultsMsg(*message); });
    }
    state.SetItemsProcessed(state.iterations() * kIncomingKeys);
}
BENCHMARK(BM_ApplyIncomingMessage)->Unit(benchmark::kMillisecond);

// The floor for BM_ApplyIncomingMessage: the same domain, keys and number of values, without
// messages or server.
void BM_OnePlistWrite(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    auto preferences = common::prefs::Preferences::forDomain("com.example.d");
    int round = 0;
    for (auto _ : state) {
        common::Dictionary values;
        // The values move on by 1,000 each round, so each write differs from the last. Building
        // the dictionary is part of the timing.
        for (int i = 0; i < kIncomingKeys; ++i) values["k" + std::to_string(i)] = common::Value(round * kIncomingKeys + i);
        ++round;
        (void)preferences->setValues(values);
        (void)preferences->synchronize();
    }
    state.SetItemsProcessed(state.iterations() * kIncomingKeys);
}
BENCHMARK(BM_OnePlistWrite)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
