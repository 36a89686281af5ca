/*
 * Runs the timesync writer, scan, trim and reader against real files in a temporary device root.
 * The fixture's helpers build records byte by byte, and the tests join them into files, call the
 * code and compare file sizes, parsed records or reader state. The arithmetic is the same
 * throughout: a boot record is 48 bytes and a sync record 32, so a fresh header takes 80.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/Timesync.h"
#include "daemons/scrivd/test/TimesyncFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;
using testing::fileBytes;
using testing::timesyncRecords;

class Timesync : public ::testing::Test {
protected:
    fs::path dir() const { return root_.path() / "timesync"; }
    // The name is the number as 16 lower-case hex digits, so file 10 is 000000000000000a.timesync.
    fs::path file(std::uint64_t n) const {
        char name[64];
        std::snprintf(name, sizeof name, "%016llx.timesync", static_cast<unsigned long long>(n));
        return dir() / name;
    }
    void SetUp() override { fs::create_directories(dir()); }
    void writeFile(std::uint64_t n, const std::vector<std::uint8_t>& bytes, int ageDays = 0) {
        std::ofstream(file(n), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
        // The age is given through the modification time, which has to be set after the write
        // because writing would renew it.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * ageDays);
        fs::last_write_time(file(n), when);
    }
    // A boot record followed directly by a sync record whose continuous time is 0. Kinds are
    // stored low byte first, so 0xBBB0 becomes B0 BB.
    static std::vector<std::uint8_t> header(const std::uint8_t uuidByte = 0xA0) {
        std::vector<std::uint8_t> b(80, 0);
        b[0] = 0xB0, b[1] = 0xBB, b[2] = 48;
        std::memset(&b[8], uuidByte, 16);
        b[24] = 1, b[28] = 1;
        b[48] = 0x54, b[49] = 0x73, b[50] = 32;
        return b;
    }
    static std::vector<std::uint8_t> sync(std::uint64_t continuous) {
        std::vector<std::uint8_t> b(32, 0);
        b[0] = 0x54, b[1] = 0x73, b[2] = 32;
        std::memcpy(&b[8], &continuous, 8);
        return b;
    }
    static std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(Timesync, AnEmptyFolderStartsFileTwoWithABootAndASyncRecord) {
    auto writer = timesyncWriterCreate(dir().c_str());
    ASSERT_TRUE(writer);
    const auto records = timesyncRecords(file(2));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(fs::file_size(file(2)), 80u);
    EXPECT_EQ(records[0].kind, 0xBBB0);
    EXPECT_EQ(std::memcmp(records[0].bootUuid, platform::traceruntime::bootUuid().bytes().data(), 16), 0);
    EXPECT_EQ(records[1].flags, 0u);
    EXPECT_EQ(writer->first, 2u);
    EXPECT_EQ(writer->next, 3u);

    ASSERT_EQ(timesyncWritePoint(*writer, 1), 0);
    // The point adds one 32-byte sync record to the 80-byte header: 112.
    EXPECT_EQ(fs::file_size(file(2)), 112u);
    EXPECT_EQ(timesyncRecords(file(2)).back().flags, 1u);
}

TEST_F(Timesync, AWellFormedNewestFileIsContinued) {
    for (std::uint64_t n = 2; n <= 4; ++n) writeFile(n, header());
    writeFile(5, join({header(), sync(7), sync(8), sync(9)}));  // 176 bytes
    auto writer = timesyncWriterCreate(dir().c_str());
    ASSERT_TRUE(writer);
    // Continuing a file appends a whole new header for this start, hence 80 more bytes in file 5
    // and no file 6.
    EXPECT_EQ(fs::file_size(file(5)), 176u + 80u);
    EXPECT_EQ(writer->first, 2u);
    EXPECT_EQ(writer->next, 6u);
    EXPECT_FALSE(fs::exists(file(6)));
}

// A torn file (a crash in the middle of a write) or an invalid record is left as it is and the
// writer goes on in a new file: the next start finds that one sound.
TEST_F(Timesync, ATornOrInvalidNewestFileRotatesAndTheWriterGoesOn) {
    // The short case cuts 112 bytes to 100, which leaves 20 bytes of the last 32-byte sync record.
    // The skip record gives its own size as 2, less than the kind and size fields it starts with.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"short", [] { auto b = join({header(), sync(1)}); b.resize(100); return b; }()},
        {"unknown kind", join({header(), std::vector<std::uint8_t>(32, 0x11)})},
        {"skip record smaller than its header", join({header(), {0xAD, 0xDE, 0x02, 0x00, 0, 0, 0, 0}})},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir());
        fs::create_directories(dir());
        writeFile(2, c.bytes);
        auto writer = timesyncWriterCreate(dir().c_str());
        ASSERT_TRUE(writer) << c.name;
        EXPECT_EQ(fileBytes(file(2)), c.bytes) << c.name;
        EXPECT_EQ(fs::file_size(file(3)), 80u) << c.name;
        // The first writer has to be gone before the second starts, since only one may exist at a
        // time. The second then continues file 3, taking it from 80 to 160 bytes.
        writer.reset();
        auto again = timesyncWriterCreate(dir().c_str());
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(fs::file_size(file(3)), 160u) << c.name;
    }
}

TEST_F(Timesync, APointPastTheFileLimitStartsTheNextFileWithAHeader) {
    auto writer = timesyncWriterCreate(dir().c_str());
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->maximumSize, 131072u);
    writer->maximumSize = 1024;  // the same rule, in fewer writes
    while (writer->size < 1024) ASSERT_EQ(timesyncWritePoint(*writer, 0), 0);
    EXPECT_EQ(fs::file_size(file(2)), 1040u);  // 80 + 32 * 30 reaches the limit first at 1040
    // The limit is tested before a write, so the file may end past it and the next point moves on.
    // That point becomes the sync record of the new header, with its flags, so file 3 holds two
    // records and not three.
    ASSERT_EQ(timesyncWritePoint(*writer, 1), 0);
    const auto records = timesyncRecords(file(3));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].flags, 1u);
}

TEST_F(Timesync, TrimKeepsNineFilesAndNothingYoungerThanFortyFiveDays) {
    // Files 2 to 13 are twelve. In the first case only file 2 is past 45 days, so trimming stops
    // at 3 although eleven remain. In the second all are old enough, and it stops when the nine
    // files 5 to 13 are left.
    struct Case {
        int oldestAge, otherAge;
        std::uint64_t expectedFirst;
    } cases[] = {{60, 10, 3}, {60, 50, 5}};
    for (const Case& c : cases) {
        fs::remove_all(dir());
        fs::create_directories(dir());
        writeFile(1, header(), c.oldestAge);
        for (std::uint64_t n = 2; n <= 13; ++n) writeFile(n, header(), n == 2 ? c.oldestAge : c.otherAge);
        // Filled in by hand rather than created, so no header is added to the files; the test
        // closes the directory itself.
        TimesyncWriter w;
        w.directory = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
        w.first = 2;
        w.next = 14;
        timesyncTrim(w);
        ::close(w.directory);
        EXPECT_EQ(w.first, c.expectedFirst);
        // File 1 lies below the writer's first number and is still expected to go.
        EXPECT_FALSE(fs::exists(file(1)));
        EXPECT_FALSE(fs::exists(file(2)));
        EXPECT_EQ(fs::exists(file(3)), c.expectedFirst <= 3);
        EXPECT_TRUE(fs::exists(file(5)));
    }
}

TEST_F(Timesync, ScanCountsOnlyTimesyncNames) {
    for (const char* name : {"000000000000000a.timesync", "000000000000000B.timesync", "notes.txt",
                             "0000000000000003.timesync.old"})
        std::ofstream(dir() / name) << "x";
    const int d = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
    std::uint64_t lowest = 0, highest = 0;
    EXPECT_EQ(timesyncScan(d, lowest, highest), 2u);
    EXPECT_EQ(lowest, 10u);
    EXPECT_EQ(highest, 11u);
    ::close(d);
}

TEST_F(Timesync, TheReaderStepsOverRepeatedBootsAndReservedRecords) {
    std::vector<std::uint8_t> reserved(88, 0);
    reserved[0] = 0x52, reserved[1] = 0x6D, reserved[2] = 88;
    std::vector<std::uint8_t> bootA = header(0xA0);
    // Cutting the header to 48 bytes leaves the boot record alone, without its sync record.
    bootA.resize(48);
    std::vector<std::uint8_t> bootB = header(0xB0);
    bootB.resize(48);
    writeFile(2, join({header(0xA0), sync(10), reserved, sync(20), bootA, sync(30), bootB, sync(40)}));
    auto reader = timesyncReaderOpen(dir().c_str());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->boot.bootUuid[0], 0xA0);
    std::vector<std::pair<std::uint8_t, std::uint64_t>> points;
    // The reserved record and the repeated boot 0xA0 give no point of their own, while the change
    // to 0xB0 gives one with continuous time 0. A point is added after each step, so the step that
    // delivers 40 must also clear the cursor.
    while (reader->cursor) {
        timesyncAdvance(*reader);
        points.emplace_back(reader->boot.bootUuid[0], reader->continuous);
    }
    const std::vector<std::pair<std::uint8_t, std::uint64_t>> expected{
        {0xA0, 0}, {0xA0, 10}, {0xA0, 20}, {0xA0, 30}, {0xB0, 0}, {0xB0, 40}};
    EXPECT_EQ(points, expected);
    timesyncReaderClose(std::move(reader));
}

TEST(TimesyncConversions, UseWideIntermediates) {
    TimesyncBoot boot;
    boot.numerator = 125;
    boot.denominator = 3;
    // 2^60 * 125 needs 67 bits, so a 64-bit product would be wrong before the division. The
    // quotient is also wider than 64 bits, and its low 64 are expected. The way back is exact for
    // 3000 ticks: 125000 ns, then 3000 again.
    const std::uint64_t ticks = 1ull << 60;
    EXPECT_EQ(nanosFromTicks(boot, ticks), static_cast<std::uint64_t>((static_cast<unsigned __int128>(ticks) * 125) / 3));
    EXPECT_EQ(ticksFromNanos(boot, nanosFromTicks(boot, 3000)), 3000u);
}

}  // namespace
}  // namespace scrivd
