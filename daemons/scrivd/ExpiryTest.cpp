/*
 * Checks how limits become thresholds and how whole files expire, using a timesync directory of
 * three boots written under a temporary device root. The fixture writes the boots relative to the
 * current time and opens one reader, from which the tests build tables for a limit some days back.
 * Trace files are made by hand with just a header and a catalog, the two chunks that expiry reads.
 * The expected values count a tick as a nanosecond, so days into a boot and ticks are the same
 * number.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/core/Time.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/Expiry.h"
#include "daemons/scrivd/Purge.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/Timesync.h"
#include "daemons/scrivd/test/TimesyncFixtures.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDay = 86'400'000'000'000ull, kHour = 3'600'000'000'000ull;

UuidBytes bootNamed(std::uint8_t b) {
    UuidBytes u;
    u.fill(b);
    return u;
}

const UuidBytes kOld = bootNamed(0xA1), kMiddle = bootNamed(0xB2), kCurrent = bootNamed(0xC3);

// A trace file: its header (naming the boot) and one catalog whose one entry ends at `end` ticks.
void writeTraceFile(const fs::path& path, const UuidBytes& boot, std::uint64_t end, std::size_t padding = 0) {
    // 224 bytes are the 16-byte preamble and a payload of 208, with the boot at 144, where
    // traceFileExpired reads it. 224 is a multiple of 8, so the catalog can follow without
    // padding.
    std::vector<std::uint8_t> bytes(224, 0);
    const std::uint32_t tag = kTagHeader;
    const std::uint64_t length = 208;
    std::memcpy(&bytes[0], &tag, 4);
    std::memcpy(&bytes[8], &length, 8);
    std::memcpy(&bytes[144], boot.data(), 16);
    Catalog catalog;
    CatalogEntry& entry = catalogCurrentEntry(catalog);
    // Keeps the start from wrapping below zero for small ends.
    entry.start = end > 10 ? end - 10 : 0;
    entry.end = end;
    entry.uncompressedSize = 16;  // an entry of a chunk set (empty ones are left out)
    const auto chunk = catalogSerialize(catalog);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    bytes.resize(bytes.size() + padding, 0);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Three boots: 40 to 35 days ago, 20 to 10 days ago, and the last 5 days up to now.
class Expiry : public ::testing::Test {
protected:
    // The gaps between the boots matter as much as the boots: 30 days ago falls between the first
    // two, 14 days ago inside the second. The boots are written before the reader is opened on
    // their directory.
    void SetUp() override {
        now_ = static_cast<std::uint64_t>(common::nowUnix() * 1e9);
        testing::writeTimesyncBoot(timesync(), 2, kOld, now_ - 40 * kDay, now_ - 35 * kDay, kHour);
        testing::writeTimesyncBoot(timesync(), 3, kMiddle, now_ - 20 * kDay, now_ - 10 * kDay, kHour);
        testing::writeTimesyncBoot(timesync(), 4, kCurrent, now_ - 5 * kDay, now_, kHour);
        reader_ = timesyncReaderOpen(timesync().c_str());
        ASSERT_TRUE(reader_);
    }
    // The store and its books are reached through free functions and not through the fixture, so
    // they are reset here as well.
    void TearDown() override {
        if (reader_) timesyncReaderClose(std::move(reader_));
        storeResetForTesting();
    }
    fs::path store() const { return root_.path() / "private/var/db/diagnostics"; }
    fs::path timesync() const { return store() / "timesync"; }
    ThresholdTable table(std::uint64_t days) { return thresholdCreate(*reader_, now_ - days * kDay, now_); }
    common::testing::TempDeviceRoot root_;
    std::uint64_t now_ = 0;
    std::unique_ptr<TimesyncReader> reader_;
};

// The middle boot began 20 days ago, so it is the limit's boot and gets position 1. The old boot
// ended before the limit and has no position, which makes even its largest tick expired.
TEST_F(Expiry, ALimitInsideABootIsThatBootsTickAndLaterBootsFollowIt) {
    const ThresholdTable fourteen = table(14);
    EXPECT_EQ(fourteen.position(kMiddle), 1u);
    EXPECT_EQ(fourteen.position(kCurrent), 2u);
    EXPECT_EQ(fourteen.position(kOld), 0u);
    EXPECT_EQ(fourteen.threshold, 6 * kDay);  // 14 days ago is 6 days into the middle boot
    // A record at the threshold is alive, one tick earlier expired; older boots are expired.
    EXPECT_FALSE(fourteen.expired(kMiddle, 6 * kDay));
    EXPECT_TRUE(fourteen.expired(kMiddle, 6 * kDay - 1));
    EXPECT_FALSE(fourteen.expired(kCurrent, 0));
    EXPECT_TRUE(fourteen.expired(kOld, ~0ull));
    EXPECT_EQ(ttlClass(10), 3);
    EXPECT_EQ(ttlClass(1), 0);
    EXPECT_EQ(ttlClass(3), 1);
    EXPECT_EQ(ttlClass(200), 4);
    EXPECT_FALSE(ttlClass(0));

    // The limit between two boots falls after the older one's last point.
    const ThresholdTable thirty = table(30);
    // The old boot's last point is at day 5, 35 days ago. The limit is 5 days later, so the
    // threshold is extrapolated to day 10 of a boot that had already ended.
    EXPECT_EQ(thirty.position(kOld), 1u);
    EXPECT_EQ(thirty.position(kMiddle), 2u);
    EXPECT_EQ(thirty.threshold, 10 * kDay);
}

// Covers both ways a stored entry wins. For ttl14 it names the same boot as the fresh table, and 7
// days beats 6. For ttl30 it names the boot at position 2.
TEST_F(Expiry, StoredThresholdsOnlyMoveForward) {
    ThresholdTable fresh = table(14);
    common::Dictionary version;
    common::Value later{common::Dictionary{}};
    later.set("UUID", common::Uuid(kMiddle).string());
    later.set("ContinuousTime", common::Value::uint64(7 * kDay));
    version["ttl14"] = later;
    thresholdMerge(version, "ttl14", fresh);
    EXPECT_EQ(fresh.threshold, 7 * kDay);  // the stored, larger one

    ThresholdTable thirty = table(30);
    common::Value second{common::Dictionary{}};
    second.set("UUID", common::Uuid(kMiddle).string());
    second.set("ContinuousTime", common::Value::uint64(kDay));
    version["ttl30"] = second;
    thresholdMerge(version, "ttl30", thirty);
    // The old boot drops out and the others move up one. The threshold falls from 10 days to 1,
    // yet the limit has moved forward, because the ticks now belong to a later boot.
    EXPECT_EQ(thirty.position(kOld), 0u);
    EXPECT_EQ(thirty.position(kMiddle), 1u);
    EXPECT_EQ(thirty.position(kCurrent), 2u);
    EXPECT_EQ(thirty.threshold, kDay);
    EXPECT_EQ(*version["ttl30"].stringAt("UUID"), common::Uuid(kMiddle).string());
    EXPECT_EQ(version["ttl30"].uint64At("ContinuousTime"), kDay);
}

// The threshold is day 10 of the old boot. An end at day 9 is expired, an end at exactly day 10 is
// alive, and the middle boot's file is alive although its entry ends at 0.
TEST_F(Expiry, WholeFilesExpireByTheirBootAndCatalogEnds) {
    const ThresholdTable thirty = table(30);
    const fs::path dir = store() / "files";
    writeTraceFile(dir / "old", kOld, 9 * kDay);
    writeTraceFile(dir / "at", kOld, 10 * kDay);
    writeTraceFile(dir / "later", kMiddle, 0);
    const UuidBytes unknown = bootNamed(0x77);
    writeTraceFile(dir / "unknown-old", unknown, 0);
    writeTraceFile(dir / "unknown-new", unknown, 0);
    // Both unknown files have the same contents, so only this time, one day past the 30-day limit,
    // separates them.
    fs::last_write_time(dir / "unknown-old", fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    std::uint64_t size = 0;
    EXPECT_TRUE(traceFileExpired(fd, "old", thirty, size));
    EXPECT_EQ(size, fs::file_size(dir / "old"));
    EXPECT_FALSE(traceFileExpired(fd, "at", thirty, size));
    EXPECT_FALSE(traceFileExpired(fd, "later", thirty, size));
    // A boot the timesync database no longer knows is dated by the file's modification time.
    EXPECT_TRUE(traceFileExpired(fd, "unknown-old", thirty, size));
    EXPECT_FALSE(traceFileExpired(fd, "unknown-new", thirty, size));
    // A file that cannot be mapped is reported as not expired.
    EXPECT_FALSE(traceFileExpired(fd, "missing", thirty, size));
    ::close(fd);
}

// File 3 is as expired as file 1 but stands behind the live file 2, so it stays and two files are
// left. The freed bytes are those of file 1 alone.
TEST_F(Expiry, APersistBookLosesItsOldestExpiredFilesUpToTheFirstAlive) {
    std::ofstream(store() / "version.plist") << "<plist><dict><key>Version</key><integer>7</integer></dict></plist>";
    createStoreQueue();
    storeInitialize();
    const fs::path persist = store() / "Persist";
    writeTraceFile(persist / "0000000000000001.tracev3", kOld, kDay);
    writeTraceFile(persist / "0000000000000002.tracev3", kMiddle, 0);
    writeTraceFile(persist / "0000000000000003.tracev3", kOld, kDay);
    book(kBookPersist).nextFileNumber = 5;
    // The size is read now because the call below deletes the file.
    const std::uint64_t oldest = fs::file_size(persist / "0000000000000001.tracev3");
    EXPECT_EQ(bookExpire(book(kBookPersist), table(30)), oldest);
    EXPECT_FALSE(fs::exists(persist / "0000000000000001.tracev3"));
    EXPECT_TRUE(fs::exists(persist / "0000000000000002.tracev3"));
    EXPECT_TRUE(fs::exists(persist / "0000000000000003.tracev3"));
    EXPECT_EQ(book(kBookPersist).fileCount, 2);
    std::ifstream in(store() / "logdata.statistics.0.txt");
    const std::string statistics(std::istreambuf_iterator<char>(in), {});
    // The record is written because a file was deleted; its goal is the 0 that bookExpire passes
    // in.
    EXPECT_NE(statistics.find("type  : Persist Periodic Compaction\ngoal  : 0\n"), std::string::npos) << statistics;
    EXPECT_NE(statistics.find("files :\n    - Persist/0000000000000001.tracev3\ncount : 1\n"), std::string::npos);
}

}  // namespace
}  // namespace scrivd
