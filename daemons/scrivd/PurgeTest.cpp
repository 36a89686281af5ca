/*
 * Checks bookPurge against real files in a temporary device root: which files go, which stay, the
 * bytes returned, the book's file count and the text of the purge record. Each test puts small
 * files into the Persist directory, sets nextFileNumber to decide which of them count as finished,
 * and calls the purge on the store queue. Files are 100 bytes unless a size is given, so the
 * expected sums can be read off the number of files.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Purge.h"
#include "daemons/scrivd/Store.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;

// root_ is built before SetUp and destroyed after TearDown, so the store is initialized and reset
// while its directory tree exists. The queue must be created before storeInitialize.
class BookPurge : public ::testing::Test {
protected:
    void SetUp() override {
        createStoreQueue();
        storeInitialize();
    }
    void TearDown() override { storeResetForTesting(); }
    fs::path persist() const { return root_.path() / "private/var/db/diagnostics/Persist"; }
    void put(const std::string& name, std::size_t size = 100) { std::ofstream(persist() / name) << std::string(size, 'x'); }
    std::string statistics() const {
        std::ifstream in(root_.path() / "private/var/db/diagnostics/logdata.statistics.0.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::int64_t purge(int kind, std::int64_t goal, std::int64_t limit) {
        const int fd = ::open(persist().c_str(), O_RDONLY | O_DIRECTORY);
        std::int64_t freed = 0;
        storeQueue().sync([&] { freed = bookPurge(book(kBookPersist), kind, goal, limit, fd); });
        ::close(fd);
        return freed;
    }
    common::testing::TempDeviceRoot root_;
};

// Five files are purgeable: the legacy one and 1 to 4. The limit of 150 keeps only file 4, and the
// goal of 250 is passed at the third delete, so file 3 survives although the limit would let it
// go.
TEST_F(BookPurge, OldestFirstWithinTheGoalKeepingTheNewestThatFitTheLimit) {
    put("logdata.Persistent.20200101T000000.tracev3");
    for (int n = 1; n <= 6; ++n) put("000000000000000" + std::to_string(n) + ".tracev3");
    // This and the next two names have no usable number: 0 counts as none, "notes" is too short,
    // and "g" is not a hex digit. They must be neither deleted nor counted.
    put("0000000000000000.tracev3");  // number 0
    put("notes.tracev3");
    put("000000000000000g.tracev3");
    book(kBookPersist).nextFileNumber = 6;  // 5 is being written; 6 comes after it
    EXPECT_EQ(purge(kPurgeLow, 250, 150), 300);
    for (const char* gone : {"logdata.Persistent.20200101T000000.tracev3", "0000000000000001.tracev3", "0000000000000002.tracev3"})
        EXPECT_FALSE(fs::exists(persist() / gone)) << gone;
    for (const char* kept : {"0000000000000003.tracev3", "0000000000000004.tracev3", "0000000000000005.tracev3",
                             "0000000000000006.tracev3", "0000000000000000.tracev3", "notes.tracev3", "000000000000000g.tracev3"})
        EXPECT_TRUE(fs::exists(persist() / kept)) << kept;
    // Files 3 and 4: five scanned less three deleted, leaving out the file being written and the
    // unnumbered ones.
    EXPECT_EQ(book(kBookPersist).fileCount, 2);
    const std::string record = statistics();
    EXPECT_NE(record.find("--- !scrivd purge record\ntype  : Persist Low Urgency Purge\ngoal  : 250\ntime  : "), std::string::npos);
    EXPECT_NE(record.find("\nfiles :\n    - Persist/logdata.Persistent.20200101T000000.tracev3\n    - Persist/0000000000000001.tracev3\n"
                          "    - Persist/0000000000000002.tracev3\ncount : 3\nsize  : 300\nkept  : 2 files, "),
              std::string::npos)
        << record;
}

TEST_F(BookPurge, TooManyFilesGoWhateverTheGoalAndANewestFileOverTheLimitIsNotKept) {
    for (int n = 1; n <= 5; ++n) put("000000000000000" + std::to_string(n) + ".tracev3");
    book(kBookPersist).nextFileNumber = 9;
    book(kBookPersist).maximumFiles = 3;
    // Five files against a maximum of 3: files 1 and 2 go in spite of goal 0, and the unlimited
    // budget protects the rest.
    EXPECT_EQ(purge(kPurgePeriodic, 0, INT64_MAX), 200);
    EXPECT_FALSE(fs::exists(persist() / "0000000000000002.tracev3"));
    EXPECT_TRUE(fs::exists(persist() / "0000000000000003.tracev3"));
    book(kBookPersist).maximumFiles = 1000;
    // The maximum no longer forces anything, but even the newest file, 100 bytes, exceeds the
    // limit of 50, so none is kept and the goal of 1000 takes all three.
    EXPECT_EQ(purge(kPurgeHigh, 1000, 50), 300);
    EXPECT_TRUE(fs::is_empty(persist()));
}

TEST_F(BookPurge, APurgeThatDeletesNothingWritesNoRecord) {
    put("0000000000000001.tracev3");
    book(kBookPersist).nextFileNumber = 3;
    const std::string before = statistics();
    // The single file fits the limit and is kept, so the loop ends before a delete and the
    // statistics file must stay the same to the byte.
    EXPECT_EQ(purge(kPurgeMedium, 1000, 1000), 0);
    EXPECT_EQ(statistics(), before);
}

TEST_F(BookPurge, EachUrgencyWritesItsOwnRecordAndKeepsTheBudget) {
    const struct {
        int kind;
        const char* type;
    } cases[] = {{kPurgePeriodic, "Periodic Purge"}, {kPurgeLow, "Low Urgency Purge"}, {kPurgeMedium, "Medium Urgency Purge"},
                 {kPurgeHigh, "High Urgency Purge"}};
    for (const auto& c : cases) {
        for (int n = 1; n <= 3; ++n) put("000000000000000" + std::to_string(n) + ".tracev3");
        book(kBookPersist).nextFileNumber = 9;
        // The limit stops the purge at 200 bytes although the goal of 1000 is far from met.
        EXPECT_EQ(purge(c.kind, 1000, 100), 200) << c.type;  // the newest file fits the budget and stays
        EXPECT_TRUE(fs::exists(persist() / "0000000000000003.tracev3")) << c.type;
        EXPECT_NE(statistics().find(std::string("type  : Persist ") + c.type + "\ngoal  : 1000\n"), std::string::npos) << c.type;
        // Leaves the directory empty, so every round starts from the same three files.
        fs::remove(persist() / "0000000000000003.tracev3");
    }
}

// Sets or clears the immutable flag, which makes a delete fail even for root; false where the
// file system or the user cannot.
bool setImmutable(const fs::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read first because setting them replaces the whole set; the other flags must
    // survive.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

TEST_F(BookPurge, AFileThatCannotBeDeletedIsNeitherCountedNorRecorded) {
    for (int n = 1; n <= 3; ++n) put("000000000000000" + std::to_string(n) + ".tracev3");
    book(kBookPersist).nextFileNumber = 9;
    const fs::path stuck = persist() / "0000000000000001.tracev3";
    if (!setImmutable(stuck, true)) GTEST_SKIP() << "no immutable files here";
    // Clears the flag even when the test leaves early. It runs before TearDown and the removal of
    // the temporary root, which could not delete an immutable file.
    struct Release {
        fs::path path;
        ~Release() { setImmutable(path, false); }
    } release{stuck};
    // Limit 0 keeps nothing, so all three deletes are tried. The failed one on file 1 does not
    // stop the loop: files 2 and 3 still go, for 200 bytes, and the count ends at 3 - 2 = 1.
    EXPECT_EQ(purge(kPurgeHigh, 1000, 0), 200);
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_EQ(book(kBookPersist).fileCount, 1);
    const std::string record = statistics();
    EXPECT_EQ(record.find("    - Persist/0000000000000001.tracev3"), std::string::npos) << record;
    EXPECT_NE(record.find("    - Persist/0000000000000002.tracev3\n    - Persist/0000000000000003.tracev3\ncount : 2\nsize  : 200\n"),
              std::string::npos)
        << record;
}

}  // namespace
}  // namespace scrivd
