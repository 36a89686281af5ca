/*
 * Runs the store's start-up against a temporary device root and checks what it leaves on disk:
 * folders and modes, the version file, the book counters, the moved or deleted remains of older
 * layouts and the statistics rotation. Each store test prepares files, calls storeInitialize and
 * looks at the result. The store keeps its state in globals, so the fixture resets it after each
 * test. The rate calculation is tested without a store, from a table of cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/StorePaths.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;

class Store : public ::testing::Test {
protected:
    fs::path store() const { return root_.path() / "private/var/db/diagnostics"; }
    // Runs before root_ is destroyed, so the store's descriptors are closed while the temporary
    // tree still exists.
    void TearDown() override { storeResetForTesting(); }
    // Gives an empty dictionary when the file is missing or malformed; a later at() then throws
    // and fails the test.
    common::Dictionary versionFile() const {
        auto v = common::plist::readFile(store() / "version.plist");
        return v && v->isDictionary() ? *v->dictionary() : common::Dictionary{};
    }
    common::testing::TempDeviceRoot root_;
};

// With no version file the store starts at 0 and runs all upgrade steps.
TEST_F(Store, AFreshDeviceGetsTheTreeAndVersionSevenWithAnIdentifier) {
    storeInitialize();
    EXPECT_EQ(fs::status(store()).permissions(), static_cast<fs::perms>(0751));
    for (const char* name : {"Persist", "Special", "Signpost", "HighVolume"}) {
        EXPECT_TRUE(fs::is_directory(store() / name)) << name;
        EXPECT_EQ(fs::status(store() / name).permissions(), static_cast<fs::perms>(0755));
        char cls = 0;
        // Checks only that a one-byte attribute is there, not its value.
        EXPECT_EQ(::getxattr((store() / name).c_str(), "user.wrist.protection-class", &cls, 1), 1);
    }
    EXPECT_TRUE(fs::exists(store() / "logdata.statistics.0.txt"));
    const common::Dictionary version = versionFile();
    ASSERT_TRUE(version.count("Version"));
    EXPECT_EQ(version.at("Version").asInt64(), 7);
    ASSERT_TRUE(version.count("Identifier"));
    EXPECT_TRUE(common::Uuid::parse(*version.at("Identifier").string()));
    // Parsing and printing again must give the same text, so the identifier is stored in the form
    // Uuid itself prints.
    EXPECT_EQ(*version.at("Identifier").string(), common::Uuid::parse(*version.at("Identifier").string())->string());
}

// Covers the two cases in which storeInitialize has nothing to upgrade: the version equals 7 or
// lies above it.
TEST_F(Store, AStoreAtTheCurrentVersionIsNotRewrittenAndANewerOneIsLoggedAndUsed) {
    struct Case {
        std::int64_t version;
        bool logsNewer;
    } cases[] = {{7, false}, {9, true}};
    for (const Case& c : cases) {
        fs::create_directories(store());
        common::Dictionary v;
        v["Version"] = common::Value(c.version);
        v["Pending"] = common::Value(common::Array{common::Value("timesync-build")});
        auto bytes = common::plist::writeBinary(common::Value(v));
        std::ofstream(store() / "version.plist", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        // An unchanged modification time stands for "not rewritten". It is taken after the test's
        // own write and before start-up.
        const auto before = fs::last_write_time(store() / "version.plist");
        common::log::Capture capture;
        storeInitialize();
        EXPECT_EQ(fs::last_write_time(store() / "version.plist"), before);
        EXPECT_EQ(capture.contains("Store version (9) is more recent than what this system supports (<= 7), logs will be corrupted"),
                  c.logsNewer);
        EXPECT_TRUE(fs::is_directory(store() / "Persist"));
        // The second case needs this reset, since storeInitialize accepts only one run at a time.
        storeResetForTesting();
    }
}

// Both .tracev3 files count, 100 + 5 = 105 bytes, and readme.txt does not. notes.tracev3 has no
// number, so the next one follows from a1 alone.
TEST_F(Store, BookScanCountsTraceFilesAndSetsTheNextNumberPastTheLargest) {
    fs::create_directories(store() / "Persist");
    std::ofstream(store() / "Persist/00000000000000a1.tracev3") << std::string(100, 'x');
    std::ofstream(store() / "Persist/notes.tracev3") << std::string(5, 'x');
    std::ofstream(store() / "Persist/readme.txt") << "x";
    storeInitialize();
    EXPECT_EQ(book(kBookPersist).fileCount, 2);
    EXPECT_EQ(book(kBookPersist).nextFileNumber, 0xa2u);
    EXPECT_EQ(book(kBookPersist).totalSize.load(), 105);
}

// There is no version file here, so the upgrade begins at 0. The files cover each outcome: moved
// into Persist, deleted from the store, and removed outside it.
TEST_F(Store, OlderLayoutsAreMovedOrRemovedOnTheUpgrade) {
    fs::create_directories(store() / "StateDumps/x");
    fs::create_directories(store() / "Persist");
    std::ofstream(store() / "logdata.Persistent.0001.tracev3") << "p";
    std::ofstream(store() / "0000000000000001.tracev3") << "d";
    const fs::path crashLogs = root_.path() / "private/var/mobile/Library/Logs/com.tamsor.plavrend";
    fs::create_directories(crashLogs / "inner");
    storeInitialize();
    EXPECT_TRUE(fs::exists(store() / "Persist/logdata.Persistent.0001.tracev3"));
    EXPECT_FALSE(fs::exists(store() / "logdata.Persistent.0001.tracev3"));
    EXPECT_FALSE(fs::exists(store() / "0000000000000001.tracev3"));
    EXPECT_FALSE(fs::exists(store() / "StateDumps"));
    EXPECT_FALSE(fs::exists(crashLogs));
}

// The file exists but yields no Version, which sends start-up to storeInferVersion. Only the final
// 7 is checked, not the version inferred.
TEST_F(Store, AMalformedVersionFileCountsAsVersionZero) {
    fs::create_directories(store());
    std::ofstream(store() / "version.plist") << "not a property list";
    storeInitialize();
    EXPECT_EQ(versionFile().at("Version").asInt64(), 7);
}

TEST_F(Store, TheStatisticsFileRotatesAtOneMebibyte) {
    storeInitialize();
    std::ofstream(store() / "logdata.statistics.1.txt") << "older generation";
    // 65535 characters and a newline make 65536 bytes, a sixteenth of 1 MiB.
    std::string line(65535, 'x');
    line += '\n';
    TextBuffer b;
    b.data = line.data();
    b.length = static_cast<std::uint32_t>(line.size());
    b.size = b.length + 1;
    for (int i = 0; i < 15; ++i) statisticsWrite(b);
    // Fifteen writes make 983040 bytes, below the limit, so the old generation still has its 16
    // bytes of text.
    EXPECT_EQ(fs::file_size(store() / "logdata.statistics.1.txt"), 16u);
    statisticsWrite(b);  // exactly 1 MiB
    // The sixteenth write reaches the limit exactly. The full file replaces the old generation,
    // and an empty one takes its place at once.
    EXPECT_EQ(fs::file_size(store() / "logdata.statistics.1.txt"), 1048576u);
    EXPECT_EQ(fs::file_size(store() / "logdata.statistics.0.txt"), 0u);
    statisticsWrite(b);
    EXPECT_EQ(fs::file_size(store() / "logdata.statistics.0.txt"), 65536u);
}


// The third case gives about 5.2 * 10^15, which still fits in 64 bits, so only the last case
// saturates.
TEST(StatisticsRate, OneFileOverItsFillingTimeWithoutDividingByZeroOrOverflowing) {
    struct Case {
        std::int64_t fileSize;
        std::uint64_t elapsed;
        std::uint64_t rate;
    } cases[] = {
        {5242880, 20'000'000'000ull, 262144},                // a 5 MiB file every 20 s
        {5242880, 40'000'000'000ull, 131072},                // at the quarantine line, not above it
        {5242880, 0, 5242880ull * 1'000'000'000ull},         // no time at all counts as 1 ns
        {INT64_MAX, 1, UINT64_MAX},                          // a product past 64 bits saturates
    };
    for (const Case& c : cases) EXPECT_EQ(statisticsRate(c.fileSize, c.elapsed), c.rate) << c.elapsed;
}

}  // namespace
}  // namespace scrivd
