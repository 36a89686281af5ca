/*
 * Checks bookCompact on trace files built byte by byte in a temporary store. The helpers nest:
 * pageOf lays out tracepoints, pagesOfLength repeats a page, and specialFile wraps pages in a
 * header, a catalog and one chunk set each. The fixture first writes the timesync data of two
 * boots and then derives the threshold tables from it, so record times count from the start of a
 * boot. Because write raises the book's next file number, each test also writes a file with the
 * highest number, which compaction has to leave alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/core/Time.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/Compaction.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/Timesync.h"
#include "daemons/scrivd/test/TimesyncFixtures.h"
#include "daemons/scrivd/test/TraceFiles.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;

// Times are in nanoseconds: a day of 86,400 seconds is 86,400,000,000,000.
constexpr std::uint64_t kCompactDay = 86'400'000'000'000ull, kCompactHour = 3'600'000'000'000ull;

UuidBytes compactBoot(std::uint8_t b) {
    UuidBytes u;
    u.fill(b);
    return u;
}

const UuidBytes kLongGone = compactBoot(0xA1), kThisBoot = compactBoot(0xC3);

std::string readWhole(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
void putField(std::vector<std::uint8_t>& v, std::size_t at, T x) {
    std::memcpy(v.data() + at, &x, sizeof x);
}

struct TtlRecord {
    std::uint8_t ttl;  // 0: none (flag 0x0400 clear)
    // Nanoseconds since the boot began, stored as the delta from a page base of 0. The 48 bits
    // hold about 3.25 days, so records whose age matters stay below that.
    std::uint64_t time;
};

// A page of tracepoints: location form 2 (4 bytes), then the time-to-live byte, then text.
std::vector<std::uint8_t> pageOf(const std::vector<TtlRecord>& records, std::size_t text) {
    std::vector<std::uint8_t> p(4096, 0);
    std::size_t at = 16;
    for (const TtlRecord& r : records) {
        // With 100 bytes of text, data is 105 and step is (24 + 105 + 7) & ~7 = 136, so six
        // records end at 16 + 6 * 136 = 832.
        const std::size_t data = 4 + 1 + text, step = (24 + data + 7) & ~std::size_t(7);
        if (at + step > 4096) break;
        p[at] = 4, p[at + 1] = 2;
        putField<std::uint16_t>(p, at + 2, static_cast<std::uint16_t>(0x0002 | (r.ttl ? 0x0400 : 0)));
        putField<std::uint32_t>(p, at + 16, static_cast<std::uint32_t>(r.time));
        putField<std::uint16_t>(p, at + 20, static_cast<std::uint16_t>(r.time >> 32));
        putField<std::uint16_t>(p, at + 22, static_cast<std::uint16_t>(data));
        p[at + 24 + 4] = r.ttl;
        at += step;
    }
    putField<std::uint16_t>(p, 0, static_cast<std::uint16_t>(at));
    // A private start of 4096 means there is no private data, which is why the page can be cut off
    // behind its last tracepoint.
    putField<std::uint16_t>(p, 2, 4096);
    p.resize(at);
    return p;
}

// Header, one catalog, then one uncompressed chunk set a page.
std::vector<std::uint8_t> specialFile(const UuidBytes& boot, const std::vector<std::vector<std::uint8_t>>& pages) {
    std::vector<std::uint8_t> file(224, 0);
    putField<std::uint32_t>(file, 0, kTagHeader);
    // The length leaves out the 16-byte chunk head: 16 + 208 = 224.
    putField<std::uint64_t>(file, 8, 208);
    std::memcpy(&file[144], boot.data(), 16);
    Catalog catalog;
    Procinfo process;
    process.procId = 7, process.pidVersion = 1, process.pid = 70;
    catalogAddProcinfo(catalog, process);
    std::vector<std::vector<std::uint8_t>> sets;
    for (const auto& p : pages) {
        std::vector<std::uint8_t> inner(32, 0);
        putField<std::uint32_t>(inner, 0, kTagFirehose);
        putField<std::uint64_t>(inner, 8, 16 + p.size());
        // Id 7 and version 1 match the process in the catalog. With another pair the compactor
        // would find no process and drop the page.
        putField<std::uint64_t>(inner, 16, 7);
        putField<std::uint32_t>(inner, 24, 1);
        inner.insert(inner.end(), p.begin(), p.end());
        inner.resize((inner.size() + 7) & ~std::size_t(7), 0);
        catalogNoteProcinfo(catalog, 7, 1);
        CatalogEntry& entry = catalogCurrentEntry(catalog);
        // Entries pair with sets by position, so each page completes its own entry before the next
        // is opened. Algorithm 0 marks the bytes as stored plain.
        entry.start = 0, entry.end = 10 * kCompactDay, entry.uncompressedSize = static_cast<std::uint32_t>(inner.size()), entry.algorithm = 0;
        catalogNewEntry(catalog);
        std::vector<std::uint8_t> set(16, 0);
        putField<std::uint32_t>(set, 0, kTagChunkSet);
        putField<std::uint32_t>(set, 4, kCatalogSubtag);
        putField<std::uint64_t>(set, 8, inner.size());
        set.insert(set.end(), inner.begin(), inner.end());
        sets.push_back(std::move(set));
    }
    // Serialized after the loop, since each page adds an entry, yet placed before the sets in the
    // file.
    const auto serialized = catalogSerialize(catalog);
    file.insert(file.end(), serialized.begin(), serialized.end());
    for (const auto& s : sets) file.insert(file.end(), s.begin(), s.end());
    return file;
}

// This boot's last five days (so a day ago is 4 days into it) after one long gone.
class Compaction : public ::testing::Test {
protected:
    void SetUp() override {
        now_ = static_cast<std::uint64_t>(common::nowUnix() * 1e9);
        // Both boots must be on disk before the reader below opens the directory. The first ended
        // 50 days ago, so even a 30-day record from it has run out.
        testing::writeTimesyncBoot(store() / "timesync", 2, kLongGone, now_ - 60 * kCompactDay, now_ - 50 * kCompactDay, kCompactDay);
        testing::writeTimesyncBoot(store() / "timesync", 3, kThisBoot, now_ - 5 * kCompactDay, now_, kCompactHour);
        std::ofstream(store() / "version.plist") << "<plist><dict><key>Version</key><integer>7</integer></dict></plist>";
        createStoreQueue();
        storeInitialize();
        auto reader = timesyncReaderOpen((store() / "timesync").c_str());
        ASSERT_TRUE(reader);
        // The limit of each table lies its number of days before now; for one day that is 4 days
        // into the current boot.
        for (std::size_t k = 0; k < tables_.size(); ++k) tables_[k] = thresholdCreate(*reader, now_ - kTtlDays[k] * kCompactDay, now_);
        timesyncReaderClose(std::move(reader));
    }
    void TearDown() override { storeResetForTesting(); }
    fs::path store() const { return root_.path() / "private/var/db/diagnostics"; }
    fs::path special(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "%016x.tracev3", n);
        return store() / "Special" / name;
    }
    void write(int n, const std::vector<std::uint8_t>& bytes) {
        fs::create_directories(special(n).parent_path());
        std::ofstream(special(n), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        // Keeps the next number above every file written, as bookCompact takes the one just below
        // it for the file in use.
        book(kBookSpecial).nextFileNumber = std::max<std::uint64_t>(book(kBookSpecial).nextFileNumber, static_cast<std::uint64_t>(n) + 1);
    }
    common::testing::TempDeviceRoot root_;
    std::uint64_t now_ = 0;
    std::array<ThresholdTable, 5> tables_;
};

std::vector<std::vector<std::uint8_t>> pagesOfLength(int count, const std::vector<TtlRecord>& records, std::size_t text = 100) {
    return std::vector<std::vector<std::uint8_t>>(static_cast<std::size_t>(count), pageOf(records, text));
}

// Per page: records of a day's time-to-live a day and more old (gone) and of a month (kept).
TEST_F(Compaction, AFileThatShrinksByMoreThanAThirdIsRewrittenWithItsLiveRecords) {
    // The one-day records are 2 to 4 days old and the one without a time-to-live is dropped, so of
    // six only the 30-day record remains. A page takes 16 + 32 + 832 = 880 bytes with its heads,
    // and 200 of them take 176,000, above the rewrite minimum.
    const std::vector<TtlRecord> mostlyExpired = {{1, kCompactDay}, {1, kCompactDay}, {0, 4 * kCompactDay + kCompactHour}, {30, kCompactDay}, {1, 2 * kCompactDay}, {1, 3 * kCompactDay}};
    write(1, specialFile(kThisBoot, pagesOfLength(200, mostlyExpired)));
    write(3, specialFile(kThisBoot, pagesOfLength(200, mostlyExpired)));  // being written: untouched
    const auto before = fs::file_size(special(1));
    ASSERT_GE(before, 131072u);
    const std::uint64_t saved = bookCompact(book(kBookSpecial), tables_);
    const auto after = fs::file_size(special(1));
    EXPECT_EQ(saved, before - after);
    EXPECT_LT(3 * after, 2 * before);
    EXPECT_EQ(fs::file_size(special(3)), before);
    const auto read = testing::readTraceFile(special(1));
    EXPECT_TRUE(read.wellFormed);
    std::size_t pages = 0;
    for (const auto& part : read.parts)
        for (const auto& set : part.chunkSets)
            for (const auto& chunk : set.firehose) {
                ++pages;
                // One tracepoint left, the month-long one.
                EXPECT_EQ(testing::le<std::uint16_t>(chunk.page.data()), 16u + ((24 + 105 + 7) & ~7u));
            }
    // Pages are rebuilt one for one and not merged, although many now share a chunk set.
    EXPECT_EQ(pages, 200u);
    const std::string record = readWhole(store() / "logdata.statistics.0.txt");
    EXPECT_NE(record.find("type  : Special Periodic Compaction\n"), std::string::npos);
    EXPECT_NE(record.find("    - [ Special/0000000000000001.tracev3, " + std::to_string(before) + ", " + std::to_string(after) + " ]\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("done  : "), std::string::npos);
}

// File 1 loses half its records but is too small to rewrite. File 2 goes entirely and counts with
// its full size. File 4 has the highest number, which makes the other two closed files.
TEST_F(Compaction, SmallGainsLeaveAFileAndAGoneBootDeletesIt) {
    const std::vector<TtlRecord> halfExpired = {{1, kCompactDay}, {30, kCompactDay}};
    write(1, specialFile(kThisBoot, pagesOfLength(10, halfExpired)));  // well under 128 KiB
    write(2, specialFile(kLongGone, pagesOfLength(2, halfExpired)));
    write(4, specialFile(kThisBoot, {}));
    const auto small = fs::file_size(special(1)), gone = fs::file_size(special(2));
    EXPECT_EQ(bookCompact(book(kBookSpecial), tables_), gone);
    EXPECT_EQ(fs::file_size(special(1)), small);
    EXPECT_FALSE(fs::exists(special(2)));
}

// With its catalog unreadable, the output would hold just the header and the file would be
// deleted; the broken flag is what prevents that. File 2 is there to make file 1 a closed one.
TEST_F(Compaction, ACatalogThatDoesNotParseLeavesTheFileUntouched) {
    auto file = specialFile(kThisBoot, pagesOfLength(200, {{1, kCompactDay}, {1, kCompactDay}, {30, kCompactDay}}));
    // The header takes 224 bytes and the catalog's chunk head 16, so this overwrites the first
    // field of the catalog's content.
    putField<std::uint16_t>(file, 224 + 16, 0xfff0);  // a UUID table larger than the catalog
    write(1, file);
    write(2, specialFile(kThisBoot, {}));
    EXPECT_EQ(bookCompact(book(kBookSpecial), tables_), 0u);
    EXPECT_EQ(fs::file_size(special(1)), file.size());
}

}  // namespace
}  // namespace scrivd
