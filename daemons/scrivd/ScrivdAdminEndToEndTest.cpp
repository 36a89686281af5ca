// The admin service and the logging preferences as their clients meet them: requests through
// the service from an entitled client process, the cache through the firehose preferences
// request, the files and the log lines the daemon leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <fstream>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/scrivd/test/BootedScrivd.h"
#include "daemons/scrivd/test/MachOFixtures.h"
#include "platform/firehose/FirehoseClient.h"
#include "platform/traceruntime/LoggingPreferences.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;
namespace fh = platform::firehose;
using ::testing::HasSubstr;
using platform::testkit::Succeeded;
using testing::kLabel;
using testing::Scrivd;

common::Dictionary entitlement(const char* name, common::Value value) {
    common::Dictionary d;
    d[name] = std::move(value);
    return d;
}

const common::Dictionary kAdmin = entitlement("com.tamsor.private.logging.admin", true);
const common::Dictionary kDiagnostic = entitlement("com.tamsor.private.logging.diagnostic", true);

std::string request(std::uint64_t operation, const std::string& more = "") {
    return "{\"operation\":" + std::to_string(operation) + (more.empty() ? "" : "," + more) + "}";
}

void writePlist(const fs::path& path, const common::Value& value) {
    fs::create_directories(path.parent_path());
    ASSERT_THAT(common::fs::writeFileAtomically(path, *common::plist::writeXml(value), 0644), Succeeded());
}

// A subsystem's preferences: options of "DEFAULT-OPTIONS" and of its categories.
common::Value subsystemPreferences(std::initializer_list<const char*> categories) {
    common::Value level{common::Dictionary{}};
    level.set("Enable", "Debug");
    level.set("Persist", "Info");
    common::Value options{common::Dictionary{}};
    options.set("Level", level);
    common::Value preferences{common::Dictionary{}};
    preferences.set("DEFAULT-OPTIONS", options);
    for (const char* category : categories) preferences.set(category, options);
    return preferences;
}

// The cache's entries as a reader walks them: name and size, categories beneath.
struct CacheEntry {
    std::string name;
    std::uint32_t size = 0;
    std::uint64_t options = 0;
    std::vector<CacheEntry> categories;
};

CacheEntry entryAt(const common::Bytes& cache, std::size_t at, bool subsystem, std::size_t& next) {
    CacheEntry e;
    e.size = testing::le<std::uint32_t>(&cache[at]);
    const std::uint32_t length = testing::le<std::uint32_t>(&cache[at + 4]);
    e.name.assign(reinterpret_cast<const char*>(&cache[at + 20]), length);
    EXPECT_EQ(testing::le<std::uint32_t>(&cache[at + 8]), platform::traceruntime::simpleHash(e.name));
    e.options = testing::le<std::uint64_t>(&cache[at + 12]);
    const std::size_t padded = (length + 4) & ~std::size_t(3);
    EXPECT_EQ(cache[at + 20 + length], 0) << e.name;
    next = at + 20 + padded;
    if (subsystem)
        while (next < at + e.size) e.categories.push_back(entryAt(cache, next, false, next));
    return e;
}

std::vector<CacheEntry> cacheEntries(const common::Bytes& cache) {
    std::vector<CacheEntry> entries;
    EXPECT_GE(cache.size(), 4u);
    if (cache.size() < 4) return entries;
    EXPECT_EQ(testing::le<std::uint32_t>(cache.data()), 2u);
    for (std::size_t at = 4; at < cache.size();) entries.push_back(entryAt(cache, at, true, at));
    return entries;
}

common::Bytes cacheOf() {
    auto client = fh::FirehoseClient::connect();
    EXPECT_TRUE(client);
    if (!client) return {};
    auto cache = (*client)->preferences();
    EXPECT_TRUE(cache);
    return cache.value_or(common::Bytes{});
}

TEST_F(Scrivd, ARightIsThePrimaryEntitlementWhenPresentElseItsFallback) {
    boot();
    struct Case {
        const char* name;
        common::Dictionary entitlements;
        std::uint64_t operation;
        bool allowed;
    } cases[] = {
        {"primary false decides alone", [] { auto d = entitlement("com.tamsor.private.logging.admin", false);
                                             d["com.tamsor.scrivd.admin"] = true; return d; }(), 9, false},
        {"fallback when no primary", entitlement("com.tamsor.scrivd.admin", true), 9, true},
        {"store access for the stream daemon", entitlement("com.tamsor.quessardd.diagnostic", true), 8, true},
        {"but no write blocking", entitlement("com.tamsor.quessardd.diagnostic", true), 9, false},
        {"a number is no boolean", entitlement("com.tamsor.private.logging.admin", 1), 10, false},
        {"nothing entitled", {}, 10, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto lines = admin("/usr/local/bin/admin-client-" + std::to_string(n++), c.entitlements, {request(c.operation)});
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0] == "{\"errorcode\":1}", !c.allowed) << c.name << ": " << lines[0];
    }
}

TEST_F(Scrivd, UnknownOperationsGetNoReplyUnlessTheCallerLacksTheRight) {
    boot();
    EXPECT_THAT(admin("/usr/local/bin/admin-entitled", kAdmin, {request(12), request(0), request(10)}),
                ::testing::ElementsAre("none", "none", "{\"st\":0}"));
    EXPECT_THAT(admin("/usr/local/bin/admin-plain", {}, {request(12), request(0)}),
                ::testing::ElementsAre("{\"errorcode\":1}", "{\"errorcode\":1}"));
}

TEST_F(Scrivd, OptionsChangeTheWordForRootAloneAndLogTheFullMasks) {
    boot();
    EXPECT_THAT(admin("/usr/local/bin/admin-root", kAdmin, {request(5, "\"options\":4294967299"), request(6, "\"options\":1")}),
                ::testing::ElementsAre("{\"st\":0}", "{\"st\":0}"));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "_scrivd_set_options(100000003) -> 3"));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "_scrivd_clear_options(1) -> 2"));
    EXPECT_THAT(admin("/usr/local/bin/admin-mobile", kAdmin, {request(5, "\"options\":1"), request(6, "\"options\":1"),
                                                             request(7, "\"purge\":1")}, 501),
                ::testing::ElementsAre("{\"st\":1}", "{\"st\":1}", "{\"st\":1}"));
}

TEST_F(Scrivd, EraseWritesATimesyncPointAndEmptiesTheBooksOfItsMask) {
    boot();
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    ASSERT_TRUE((*client)->writeLog(fh::kStreamPersist, 2, "to be erased"));
    ASSERT_TRUE((*client)->writeLog(fh::kStreamSpecial, 2, "to be kept"));
    ASSERT_TRUE((*client)->pushAndWait());
    const fs::path timesync = store() / "timesync/0000000000000002.timesync";
    const std::size_t points = testing::timesyncRecords(timesync).size();

    EXPECT_THAT(admin("/usr/local/bin/admin-root", kAdmin, {request(7, "\"purge\":8")}), ::testing::ElementsAre("{\"st\":0}"));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "All logs erased (mask:8)"));
    EXPECT_EQ(testing::timesyncRecords(timesync).size(), points + 1);

    EXPECT_THAT(admin("/usr/local/bin/admin-root", kAdmin, {request(7, "\"purge\":1")}), ::testing::ElementsAre("{\"st\":0}"));
    const std::string statistics = platform::testkit::readText(store() / "logdata.statistics.0.txt");
    EXPECT_THAT(statistics, HasSubstr("--- !scrivd erase\ntime  : "));
    EXPECT_THAT(statistics, HasSubstr("\npath  : " + (store() / "Persist").string() + "\n\n"));
    terminate();
    EXPECT_TRUE(pagesOf("Persist", platform::ipc::Peer::self()->uniqueProcessId()).empty());
    EXPECT_EQ(pagesOf("Special", platform::ipc::Peer::self()->uniqueProcessId()).size(), 1u);
}

TEST_F(Scrivd, StoreAccessHandsOutTheThreeDirectories) {
    boot();
    const auto lines = admin("/usr/local/bin/admin-diagnostic", kDiagnostic, {request(8)});
    ASSERT_EQ(lines.size(), 1u);
    auto reply = common::plist::readJson(lines[0]);
    ASSERT_THAT(reply, Succeeded());
    EXPECT_FALSE(reply->contains("st"));
    EXPECT_EQ(*reply->stringAt("persistdir_fd"), "fd:" + store().string());
    EXPECT_EQ(*reply->stringAt("timesyncdir_fd"), "fd:" + (store() / "timesync").string());
    EXPECT_EQ(*reply->stringAt("uuidtextdir_fd"), "fd:" + device_->host("/private/var/db/uuidtext").string());
}

TEST_F(Scrivd, AHarvestRequestNeedsAUuidAndIsAnsweredAtOnce) {
    boot();
    EXPECT_THAT(admin("/usr/local/bin/admin-diagnostic", kDiagnostic,
                      {request(11), request(11, "\"uuid\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\"")}),
                ::testing::ElementsAre("{\"st\":22}", "{\"st\":0}"));
}

// An image a process reports at registration is harvested into the UUID text database.
TEST_F(Scrivd, ReportedImagesAreHarvestedIntoTheUuidTextDatabase) {
    const auto uuid = common::Uuid::parse("5A5B5C5D-0000-4000-8000-00000000000A")->bytes();
    const auto image = testing::machImage(uuid, {{"__cstring", 0x200, {'h', 'i', 0, 0}}});
    const fs::path host = device_->host("/usr/lib/libreported.dylib");
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    boot();
    const std::string path = "/usr/lib/libreported.dylib";
    common::Bytes extra(8 + 32 + path.size() + 1, 0);
    fh::store<std::uint32_t>(extra.data(), 1);
    fh::store<std::uint32_t>(extra.data() + 4, static_cast<std::uint32_t>(32 + path.size() + 1));
    std::memcpy(extra.data() + 8, uuid.data(), 16);
    fh::store<std::uint64_t>(extra.data() + 8 + 24, 0x1000);
    std::memcpy(extra.data() + 8 + 32, path.c_str(), path.size() + 1);
    extra.resize((extra.size() + 7) & ~std::size_t(7), 0);
    fh::FirehoseClient::Options options;
    options.extraInformation = extra;
    auto client = fh::FirehoseClient::connect(options);
    ASSERT_THAT(client, Succeeded());
    const fs::path text = device_->host("/private/var/db/uuidtext/5A/5B5C5D00004000800000000000000A");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return fs::exists(text); })) << platform::testkit::readText(device_->jobLog(kLabel));
    const auto bytes = testing::fileBytes(text);
    ASSERT_GE(bytes.size(), 24u + 4 + path.size() + 1);
    EXPECT_EQ(testing::le<std::uint32_t>(&bytes[12]), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[24 + 4])), path);
}

// A snapshot holds what the clients' buffers still hold, flushed or not, by the sides asked for.
TEST_F(Scrivd, ASnapshotWritesTheBuffersOfTheSidesAskedForIntoTheDescriptor) {
    boot();
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    ASSERT_TRUE((*client)->writeLog(fh::kStreamPersist, 2, "persist, never flushed"));
    ASSERT_TRUE((*client)->writeLog(fh::kStreamMemory, 2, "memory, never flushed"));
    const std::uint64_t procId = platform::ipc::Peer::self()->uniqueProcessId();
    auto streamsIn = [&](const fs::path& file) {
        std::set<int> streams;
        const auto read = testing::readTraceFile(file);
        for (const auto& part : read.parts)
            for (const auto& set : part.chunkSets)
                for (const auto& chunk : set.firehose)
                    if (chunk.procId == procId) streams.insert(chunk.page[fh::chunk::kStream]);
        return streams;
    };
    struct Case {
        int flags;
        std::set<int> streams;
    } cases[] = {{3, {fh::kStreamPersist, fh::kStreamMemory}}, {1, {fh::kStreamMemory}}, {2, {fh::kStreamPersist}}, {0, {}}};
    for (const Case& c : cases) {
        const fs::path out = device_->root() / ("snapshot-" + std::to_string(c.flags) + ".tracev3");
        EXPECT_THAT(admin("/usr/local/bin/admin-diagnostic", kDiagnostic,
                          {request(1, "\"scrivd_snapshot_flags\":" + std::to_string(c.flags) + ",\"snapshot_file_descriptor\":\"" +
                                          out.string() + "\"")}),
                    ::testing::ElementsAre("{\"st\":0}"));
        EXPECT_EQ(streamsIn(out), c.streams) << c.flags;
        if (!c.streams.empty()) {
            EXPECT_TRUE(testing::readTraceFile(out).wellFormed) << c.flags;
        }
    }
    EXPECT_THAT(admin("/usr/local/bin/admin-diagnostic", kDiagnostic, {request(1, "\"scrivd_snapshot_flags\":3")}),
                ::testing::ElementsAre("{\"st\":22}"));
    // A descriptor that takes no bytes: the write's error is the answer, not success.
    EXPECT_THAT(admin("/usr/local/bin/admin-diagnostic", kDiagnostic,
                      {request(1, "\"scrivd_snapshot_flags\":3,\"snapshot_file_descriptor\":\"/dev/full\"")}),
                ::testing::ElementsAre("{\"st\":" + std::to_string(ENOSPC) + "}"));
}

TEST_F(Scrivd, TheDaemonsPreferenceFileMayTurnSnapshotsOff) {
    boot();
    const fs::path own = device_->host("/Library/Preferences/Logging/com.tamsor.scrivd.plist");
    const fs::path out = device_->root() / "snapshot.tracev3";
    const std::string snapshot = request(1, "\"scrivd_snapshot_flags\":3,\"snapshot_file_descriptor\":\"" + out.string() + "\"");
    common::Value preference{common::Dictionary{}};
    preference.set("enableSnapshot", 0);
    writePlist(own, preference);
    EXPECT_THAT(admin("/usr/local/bin/admin-diagnostic", kDiagnostic, {snapshot}), ::testing::ElementsAre("{\"st\":0}"));
    preference.set("enableSnapshot", false);
    writePlist(own, preference);
    EXPECT_THAT(admin("/usr/local/bin/admin-diagnostic", kDiagnostic, {snapshot}), ::testing::ElementsAre("{\"st\":45}"));
}

// The chunks of one tag in a book's chunk sets: each one's bytes from its preamble on.
std::vector<std::vector<std::uint8_t>> chunksTagged(const std::vector<testing::ReadTraceFile>& files, std::uint32_t tag) {
    std::vector<std::vector<std::uint8_t>> found;
    for (const auto& file : files)
        for (const auto& part : file.parts)
            for (const auto& set : part.chunkSets)
                for (std::size_t at = 0; at + 16 <= set.data.size();) {
                    const std::uint64_t length = testing::le<std::uint64_t>(&set.data[at + 8]);
                    if (length > set.data.size() - at - 16) break;
                    if (testing::le<std::uint32_t>(&set.data[at]) == tag)
                        found.emplace_back(set.data.begin() + static_cast<long>(at), set.data.begin() + static_cast<long>(at + 16 + length));
                    at += testing::pad8(16 + length);
                }
    return found;
}

std::string dataOf(std::size_t n, char c) { return "{\"$data\":\"" + std::string(n, c) + "\"}"; }

TEST_F(Scrivd, OversizeRecordsAndStateDumpsReachTheirBooksFromAnyProcess) {
    boot();
    const std::string oversize = "\"stream_id\":256,\"ttl\":3,\"ts\":77,\"message_id\":9,\"commands\":" + dataOf(100, 'c') +
                                 ",\"pubdata\":" + dataOf(200, 'p');
    const std::string uuid = "{\"$uuid\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\"}";
    EXPECT_THAT(admin("/usr/local/bin/events-client", {},
                      {"--service", "com.tamsor.scrivd.events", request(3, oversize + ",\"privdata\":" + dataOf(32468, 'x')),
                       request(3, oversize + ",\"privdata\":" + dataOf(32469, 'x')), request(3, "\"stream_id\":3"),
                       request(2, "\"ttl\":0,\"aid\":5,\"entries\":[{\"data\":" + dataOf(10, 'd') + ",\"uuid\":" + uuid +
                                      ",\"ts\":1},{\"data\":" + dataOf(0, 'd') + ",\"uuid\":" + uuid + "},{\"data\":" + dataOf(20, 'e') +
                                      ",\"uuid\":" + uuid + ",\"ts\":2}]"),
                       request(4, "\"uuid\":" + uuid + ",\"sections\":[" + dataOf(1, 'a') + "," + dataOf(1, 'b') + "]"), request(5)}),
                ::testing::ElementsAre("{}", "{}", "{}", "none", "none", "none"));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Received Oversize message with invalid stream id: 3 (0)"));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Received Oversize message with too large sizes: 100, 200, 32469"));
    terminate();
    const auto records = chunksTagged(book("Persist"), 0x6002);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(testing::le<std::uint64_t>(&records[0][8]), 32800u);
    EXPECT_EQ(records[0][28], 3);
    EXPECT_EQ(testing::le<std::uint64_t>(&records[0][32]), 77u);
    EXPECT_EQ(testing::le<std::uint16_t>(&records[0][44]), 300u);
    EXPECT_EQ(testing::le<std::uint16_t>(&records[0][46]), 32468u);
    EXPECT_EQ(records[0][48], 'c');
    EXPECT_EQ(records[0][48 + 100], 'p');
    const auto dumps = chunksTagged(book("Special"), 0x6003);
    ASSERT_EQ(dumps.size(), 2u);
    for (const auto& dump : dumps) EXPECT_EQ(dump[28], 14);
    EXPECT_EQ(testing::le<std::uint64_t>(&dumps[1][8]), 20u + 48);
    EXPECT_FALSE(book("Persist")[0].parts[0].procinfos.empty());
}

TEST_F(Scrivd, WritesAreBlockedAndUnblocked) {
    boot();
    EXPECT_THAT(admin("/usr/local/bin/admin-root", kAdmin, {request(9), request(10)}),
                ::testing::ElementsAre("{\"st\":0}", "{\"st\":0}"));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "writes blocked"));
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "writes unblocked"));
}

TEST_F(Scrivd, BadPreferenceRequestsAnswer22AndWriteNothing) {
    boot();
    const std::string data = "\"prefs_data\":\"<plist/>\"";
    EXPECT_THAT(admin("/usr/local/bin/admin-root", kAdmin,
                      {request(2, "\"prefs_type\":0,\"prefs_name\":\"a\"," + data),
                       request(2, "\"prefs_type\":4,\"prefs_name\":\"a\"," + data),
                       request(2, "\"prefs_type\":1,\"prefs_name\":\"a\",\"prefs_data\":\"\""),
                       request(2, "\"prefs_type\":3,\"prefs_name\":\"../a\"," + data),
                       request(2, "\"prefs_type\":3,\"prefs_name\":\"..\"," + data),
                       request(2, "\"prefs_type\":3," + data),
                       request(3, "\"prefs_type\":3,\"prefs_name\":\"missing\""),
                       request(4, "\"prefs_type\":9")}),
                ::testing::ElementsAre("{\"st\":22}", "{\"st\":22}", "{\"st\":22}", "{\"st\":22}", "{\"st\":22}", "{\"st\":22}",
                                       "{\"st\":0}", "{\"st\":22}"));
    EXPECT_FALSE(fs::exists(device_->host("/Library/Preferences/a.plist")));
    EXPECT_FALSE(fs::exists(device_->host("/Library/Preferences/Logging/a.plist")));
}

// A stored subsystem file reaches every client through the rebuilt cache, and the change
// notification is posted (its delivery to a listener may follow the answer).
TEST_F(Scrivd, StoredSubsystemPreferencesReachClientsThroughTheCache) {
    boot();
    EXPECT_TRUE(cacheEntries(cacheOf()).empty());
    const auto posted = device_->notification("com.tamsor.system.logging.prefschanged");
    const std::string data = *common::plist::writeXml(subsystemPreferences({"net", "disk"})).map([](common::Bytes b) {
        return std::string(b.begin(), b.end());
    });
    auto escaped = common::plist::writeJson(common::Value(data));
    ASSERT_THAT(escaped, Succeeded());
    EXPECT_THAT(admin("/usr/local/bin/admin-root", kAdmin,
                      {request(2, "\"prefs_type\":3,\"prefs_name\":\"com.example.app\",\"prefs_data\":" + *escaped)}),
                ::testing::ElementsAre("{\"st\":0}"));
    EXPECT_THAT(posted.get(), Succeeded());
    EXPECT_TRUE(fs::exists(device_->host("/Library/Preferences/Logging/Subsystems/com.example.app.plist")));
    const auto entries = cacheEntries(cacheOf());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "com.example.app");
    EXPECT_EQ(entries[0].options, 0x34u);  // enable Debug, persist Info
    ASSERT_EQ(entries[0].categories.size(), 2u);
    EXPECT_EQ(entries[0].size, 20u + 16 + (20 + 4) + (20 + 8));  // "net" takes 4, "disk" 8

    EXPECT_THAT(admin("/usr/local/bin/admin-root", kAdmin, {request(4, "\"prefs_type\":3")}), ::testing::ElementsAre("{\"st\":0}"));
    EXPECT_TRUE(cacheEntries(cacheOf()).empty());
}

// The watched directories: a file dropped in is compiled in; a removed directory is made and
// watched again.
TEST_F(Scrivd, WatchedDirectoriesRebuildTheCache) {
    boot();
    const fs::path own = device_->host("/Library/Preferences/Logging/Subsystems");
    writePlist(own / "dropped.plist", subsystemPreferences({}));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return cacheEntries(cacheOf()).size() == 1; }));
    EXPECT_THAT(admin("/usr/local/bin/admin-root", kAdmin, {request(4, "\"prefs_type\":1")}), ::testing::ElementsAre("{\"st\":0}"));
    EXPECT_TRUE(cacheEntries(cacheOf()).empty());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return fs::is_directory(own); }));
    writePlist(own / "again.plist", subsystemPreferences({}));
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        const auto entries = cacheEntries(cacheOf());
        return entries.size() == 1 && entries[0].name == "again";
    }));
}

TEST_F(Scrivd, TheCacheHoldsEachSubsystemOnceWithPaddedNames) {
    const fs::path system = device_->host("/System/Library/Preferences/Logging/Subsystems");
    const fs::path own = device_->host("/Library/Preferences/Logging/Subsystems");
    writePlist(system / "com.example.app.plist", subsystemPreferences({"abc", "abcd", "abcde", "abcdefg"}));
    writePlist(own / "com.example.app.plist", subsystemPreferences({}));
    writePlist(own / "solo.plist", subsystemPreferences({}));
    writePlist(own / ".plist", subsystemPreferences({}));
    writePlist(own / "notes.plist.bak", subsystemPreferences({}));
    boot();
    auto entries = cacheEntries(cacheOf());
    ASSERT_EQ(entries.size(), 2u);
    std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) { return a.name < b.name; });
    EXPECT_EQ(entries[0].name, "com.example.app");
    ASSERT_EQ(entries[0].categories.size(), 4u);
    // Names of 3, 4, 5 and 7 bytes take 4, 8, 8 and 8: a zero byte always follows.
    std::map<std::string, std::uint32_t> sizes;
    for (const CacheEntry& c : entries[0].categories) sizes[c.name] = c.size;
    EXPECT_EQ(sizes, (std::map<std::string, std::uint32_t>{{"abc", 24}, {"abcd", 28}, {"abcde", 28}, {"abcdefg", 28}}));
    EXPECT_EQ(entries[1].name, "solo");
    EXPECT_EQ(entries[1].size, 20u + 8u);
    EXPECT_TRUE(entries[1].categories.empty());
}

}  // namespace
}  // namespace scrivd
