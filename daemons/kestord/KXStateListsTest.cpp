// The daemon's small shared components: identifier locks, the transaction log, the system-app
// state map, the uninstalled-app list and the termination assertion.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "daemons/kestord/KXApplicationTerminationAssertion.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "daemons/kestord/KXSystemAppState.h"
#include "daemons/kestord/KXTransactionLog.h"
#include "daemons/kestord/KXUninstalledAppList.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXTestSupport.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "platform/install/TransactionLog.h"
#include "platform/shell/TerminationAssertion.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"

namespace kestor {
namespace {

using common::Value;
namespace stdfs = std::filesystem;

// The input b, a, b must be locked as a, b and released as b, a. A common sorted order keeps two
// requests that share identifiers from each holding what the other waits for. A state of -1 is a
// held write lock, 0 a free one.
TEST(KXInstallationLocksTest, AnArrayIsTakenSortedOnceAndReleasedInReverse) {
    common::log::Capture capture;
    const Value identifiers(common::Array{Value("b"), Value("a"), Value("b")});
    lock_identifier_for_writing(identifiers);
    EXPECT_EQ(KXIdentifierLockState("a"), -1);
    EXPECT_EQ(KXIdentifierLockState("b"), -1) << "a duplicate is locked once (twice would never return)";
    unlock_identifier(identifiers);
    EXPECT_EQ(KXIdentifierLockState("a"), 0);
    EXPECT_EQ(KXIdentifierLockState("b"), 0);
    // Each log line is cut down to the part from "identifier " on, so the expected list shows just
    // which lock was touched and when: two acquisitions, then two releases.
    std::vector<std::string> order;
    for (const std::string& m : capture.messages())
        if (m.find("Got lock on identifier") != std::string::npos || m.find("Destroying lock for identifier") != std::string::npos)
            order.push_back(m.substr(m.find("identifier ")));
    EXPECT_EQ(order, (std::vector<std::string>{"identifier a", "identifier b", "identifier b", "identifier a"})) << capture.dump();
}

TEST(KXInstallationLocksTest, ReadersShareAnIdentifierAndTheAllReadLockKeepsThem) {
    lock_all_identifiers_for_reading();
    lock_identifier_for_reading(Value("x"));
    lock_identifier_for_reading(Value(common::Array{Value("x")}));
    // The string and the one-element array name the same lock, so x has two readers. The state for
    // all identifiers stays at 1, which shows that readers of a single identifier are not counted
    // there.
    EXPECT_EQ(KXIdentifierLockState("x"), 2);
    EXPECT_EQ(KXAllIdentifiersLockState(), 1);
    unlock_identifier(Value("x"));
    unlock_identifier(Value("x"));
    unlock_all_identifiers();
    // The state must be back at 0 before the write lock is asked for, or this thread would wait
    // for its own read lock.
    EXPECT_EQ(KXAllIdentifiersLockState(), 0);
    lock_all_identifiers_for_writing();
    EXPECT_EQ(KXAllIdentifiersLockState(), -1);
    unlock_all_identifiers();
}

TEST(KXInstallationLocksTest, AnArrayElementThatIsNoStringSortsAsEqualAndIsLockedAsItself) {
    common::log::Capture capture;
    // The two b's and the two 3's are kept apart in the input. Locking b a second time would never
    // return, so reaching the checks already shows that the duplicate was dropped although numbers
    // sit among the strings.
    const Value identifiers(common::Array{Value("b"), Value::int64(3), Value("a"), Value("b"), Value::int64(3)});
    lock_identifier_for_writing(identifiers);
    EXPECT_EQ(KXIdentifierLockState("a"), -1);
    EXPECT_EQ(KXIdentifierLockState("b"), -1);
    EXPECT_EQ(KXIdentifierLockState("3"), 0) << "the number is not the identifier \"3\"";
    unlock_identifier(identifiers);
    EXPECT_EQ(KXIdentifierLockState("a"), 0);
    EXPECT_EQ(KXIdentifierLockState("b"), 0);
    // Inside an array a number is accepted both when locking and when releasing; given on its own
    // it ends the process, as the next test shows.
    EXPECT_FALSE(capture.contains("Unknown parameter type!"));
}

// Taking and releasing check the type alike. The empty pattern matches whatever the child prints,
// so only its death is tested.
TEST(KXInstallationLocksDeathTest, AnythingButAStringOrAnArrayEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(lock_identifier_for_writing(Value::int64(3)), "");
    EXPECT_DEATH(unlock_identifier(Value(common::Dictionary{})), "");
}

// Each child starts afresh (threadsafe style), so "never locked anything" holds in the first.
TEST(KXInstallationLocksDeathTest, ABrokenInvariantNamesTheFunctionTheModuleAndTheCondition) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(unlock_identifier(Value("never")),
                 "unlock_one_lock: installation_locks: assertion failed: gInstallationLocks\\.identifierToLockMap");
    // Which condition fails depends on what came before. Here the first lock has created the map,
    // and the first release has dropped the entry for "a", so the second release finds the map but
    // no lock in it. In the case above not even the map exists.
    EXPECT_DEATH(
        {
            lock_identifier_for_reading(Value("a"));
            unlock_identifier(Value("a"));
            unlock_identifier(Value("a"));
        },
        "unlock_one_lock: installation_locks: assertion failed: lockPtr\n");
    // No lock on all identifiers was taken in this child, so the state is not above 0 and the
    // release has nothing to undo.
    EXPECT_DEATH(unlock_all_identifiers(),
                 "unlock_all_identifiers: installation_locks: assertion failed: gInstallationLocks\\.allReaderWriterState > 0");
}

class KXTransactionLogTest : public testing::InstallationLibraryTest {};

TEST_F(KXTransactionLogTest, DescriptionsNameThePhaseTheOutcomeAndTheOperation) {
    // Phases 1, 2 and 3 have names, while 0 and 4 lie on either side of them and come out as
    // unknown. Types 0 and 13 do the same around 1 and 12. In these cases the outcome shows in the
    // text only for phase 2: type 1 with success false gives "Fail (End) : Install (Patch
    // Update)".
    struct Case {
        std::uint32_t type, phase;
        bool success;
        const char* expected;
    } cases[] = {
        {5, 1, true, "Start : Install (New)"},
        {11, 2, true, "Success (End) : Uninstall (Application)"},
        {1, 2, false, "Fail (End) : Install (Patch Update)"},
        {0, 3, true, "Start (Asynch) : Unknown"},
        {13, 0, false, "Unknown Phase : Unknown"},
        {12, 4, true, "Unknown Phase : Uninstall (User Data Only)"},
    };
    // Logged in table order, so step i belongs to case i. The formatted step comes last, which
    // makes seven in all.
    for (const Case& c : cases) KXLogTransactionStep(c.type, c.phase, c.success, "com.example.app");
    KXLogTransactionStep(2, 2, true, "com.example.other", "Placeholder %@ kept %d", std::string("p"), 3);
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ((*steps)[i].description, cases[i].expected);
        EXPECT_EQ((*steps)[i].party, 7u);
        EXPECT_EQ((*steps)[i].operationType, cases[i].type);
        EXPECT_EQ((*steps)[i].success, cases[i].success);
    }
    EXPECT_EQ(steps->back().description, "Placeholder p kept 3") << "a given format replaces the description, also at the end";
    EXPECT_EQ(steps->back().bundleID, "com.example.other");
}

class KXStateMapTest : public testing::InstallationLibraryTest {
protected:
    void SetUp() override {
        testing::InstallationLibraryTest::SetUp();
        stdfs::create_directories(host(config().backedUpStateDirectory()));
    }
    static KXGlobalConfiguration& config() { return KXGlobalConfiguration::sharedInstance(); }
    // Reads what is on disk, apart from what a list holds in memory. A file that is missing or
    // cannot be read as a dictionary gives an empty optional.
    static std::optional<common::Dictionary> fileAt(const std::string& devicePath) {
        auto d = common::plist::readDictionaryFile(host(devicePath), "plist");
        return d ? std::optional<common::Dictionary>(*d) : std::nullopt;
    }
    static struct timespec mtimeOf(const std::string& devicePath) { return lstatOf(devicePath).st_mtim; }
};

TEST_F(KXStateMapTest, SystemAppStatesAreWrittenThroughOnlyWhenTheyChange) {
    KXSystemAppState list;
    const std::string file = config().systemAppInstallStateFilePath();
    list.addIdentifier("com.example.x", 1);
    ASSERT_TRUE(fileAt(file));
    EXPECT_EQ(fileAt(file)->at("com.example.x").asInt64(), 1);
    // An unchanged state writes nothing: the file we replace behind the list's back stays.
    stdfs::remove(host(file));
    list.addIdentifier("com.example.x", 1);
    // State 0 for a name the map does not hold is no change, and neither is removing an absent
    // name. A single write in these three calls would bring the deleted file back.
    list.addIdentifier("com.example.y", 0);
    list.removeIdentifiers({"com.example.absent"});
    EXPECT_FALSE(stdfs::exists(host(file)));
    // A real change, from 1 to 2, writes the file again although it had vanished from disk.
    list.addIdentifier("com.example.x", 2);
    EXPECT_EQ(fileAt(file)->at("com.example.x").asInt64(), 2);
    list.removeIdentifiers({"com.example.x"});
    EXPECT_FALSE(stdfs::exists(host(file))) << "the file goes with the last entry";
    // Without a restore the answer is the present map. An empty map is still a value, unlike the
    // missing result of a restore that finds no backup.
    auto now = list.systemAppStateDictionaryRestoringBackedUpState(false);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->empty());
}

TEST_F(KXStateMapTest, ARestorePutsTheBackupInForceOrEmptiesTheMap) {
    const std::string file = config().systemAppInstallStateFilePath();
    {
        // The list starts with "com.example.old" at 3 and the backup holds only "com.example.x" at
        // 2. The result must equal the backup exactly, so a restore replaces the map and does not
        // merge into it. The file in force is rewritten as well.
        KXSystemAppState list;
        list.addIdentifier("com.example.old", 3);
        ASSERT_TRUE(KX_writeToURL({{"com.example.x", Value::int64(2)}}, config().backupSystemAppInstallStateFilePath()));
        auto restored = list.systemAppStateDictionaryRestoringBackedUpState(true);
        ASSERT_TRUE(restored);
        EXPECT_EQ(Value(*restored), Value(common::Dictionary{{"com.example.x", Value::int64(2)}}));
        EXPECT_EQ(Value(*fileAt(file)), Value(*restored));
    }
    stdfs::remove(host(config().backupSystemAppInstallStateFilePath()));
    // A fresh list starts from the file the first one left behind, so the failed restore has
    // something to delete. A missing backup thus empties the stored states too.
    KXSystemAppState list;
    EXPECT_FALSE(list.systemAppStateDictionaryRestoringBackedUpState(true));
    EXPECT_FALSE(stdfs::exists(host(file)));
}

TEST_F(KXStateMapTest, UninstallsAreListedOnlyWhileTheSyncingMarkerIsRecent) {
    stdfs::create_directories(host(config().dataDirectory()));
    const std::string file = config().dataDirectory() + "/UninstalledApplications.plist";
    const std::string marker = "/private/var/mobile/Library/ApplicationSync";
    KXUninstalledAppList list;
    list.addIdentifier("a");
    EXPECT_TRUE(list.uninstalledDictionary().empty()) << "no marker, no list";

    writeFile(marker);
    // "a" is added again because the attempt made before the marker existed was not remembered.
    list.addIdentifier("a");
    list.addIdentifier("b");
    const Value firstA = list.uninstalledDictionary().at("a");
    // Adding a listed name again keeps one entry, so the size stays 2, and its date may only move
    // forward. The check allows equal dates, as both calls can fall on the same clock reading.
    list.addIdentifier("a");
    ASSERT_TRUE(fileAt(file));
    EXPECT_EQ(fileAt(file)->size(), 2u);
    EXPECT_TRUE(fileAt(file)->at("a").isDate());
    EXPECT_GE(list.uninstalledDictionary().at("a").asDate()->seconds, firstA.asDate()->seconds);
    list.removeIdentifiers({"a"});
    EXPECT_EQ(fileAt(file)->size(), 1u);
    list.removeIdentifiers({"b"});
    EXPECT_FALSE(stdfs::exists(host(file)));

    list.addIdentifier("c");
    // Without a file here, its absence after the second preflight would prove nothing.
    ASSERT_TRUE(stdfs::exists(host(file)));
    list.preflightUninstalledMap();
    EXPECT_TRUE(stdfs::exists(host(file))) << "a recent marker keeps the list";
    // A marker last modified 366 days ago counts as missing.
    const double old = common::nowUnix() - 366.0 * 86400;
    // The marker is set back 366 * 86400 = 31622400 seconds. Dropping the fraction of a second
    // only makes it older. Both access and modification time are set, and a symbolic link would be
    // changed itself and not followed.
    const struct timespec times[2] = {{static_cast<time_t>(old), 0}, {static_cast<time_t>(old), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host(marker).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    list.preflightUninstalledMap();
    EXPECT_FALSE(stdfs::exists(host(file)));
    // With a stale marker new uninstalls are not recorded either, so the list stays empty in
    // memory as well as on disk.
    list.addIdentifier("d");
    EXPECT_TRUE(list.uninstalledDictionary().empty());
}

TEST_F(KXStateMapTest, AFailedWriteOfTheUninstalledListLogsItsTextAloneAndKeepsTheList) {
    const std::string file = config().dataDirectory() + "/UninstalledApplications.plist";
    writeFile("/private/var/mobile/Library/ApplicationSync");
    writeFile(file + "/in-the-way");  // a directory where the file goes: the write fails
    common::log::Capture capture;
    KXUninstalledAppList list;
    list.addIdentifier("a");
    EXPECT_TRUE(list.uninstalledDictionary().contains("a")) << "the list in memory keeps the change";
    bool exact = false;  // the text alone after the log's "function: " prefix
    // The text must be the end of the message, so a cause added after it would fail the test. One
    // matching record at error level is enough.
    for (const auto& r : capture.records())
        exact |= r.level == common::log::Level::Error && r.message.ends_with(": Failed to write uninstalled list");
    EXPECT_TRUE(exact) << capture.dump();
}

// Acquisitions are answered by the shell: a booted device runs it.
class KXTerminationAssertionTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test asks a shell that did
    // not boot. Each test owns its device and starts with no assertions from another.
    void SetUp() override { ASSERT_THAT(shell_.boot(), platform::testkit::Succeeded()); }
    platform::testkit::Device shell_{platform::testkit::DeviceOptions{.components = {"wrist-shelld"}}};
};

TEST_F(KXTerminationAssertionTest, EachReasonSelectsItsConstantAndARefusalGivesNone) {
    for (std::uint8_t reason : {kKXTerminationReasonInstallation, kKXTerminationReasonCacheDeletion, kKXTerminationReasonCritical}) {
        auto assertion = KXApplicationTerminationAssertion::create("com.example.app", reason);
        ASSERT_TRUE(assertion);
        // Each assertion has to be invalidated before it goes out of scope, since letting go of a
        // held one ends the process.
        assertion->invalidate();
    }
    // Taken before refusals are switched on, so that the records can show an earlier assertion
    // staying held while a later one is refused.
    auto held = KXApplicationTerminationAssertion::create("com.example.held", kKXTerminationReasonCritical);
    ASSERT_TRUE(held);
    ASSERT_TRUE(platform::shell::setTerminationAssertionsRefusedForTesting(true));
    common::log::Capture capture;
    EXPECT_FALSE(KXApplicationTerminationAssertion::create("com.example.refused", kKXTerminationReasonCritical));
    EXPECT_TRUE(capture.contains({.text = "Failed to acquire termination assertion for com.example.refused"})) << capture.dump();

    auto records = platform::shell::terminationAssertions();
    ASSERT_TRUE(records);
    // Three invalidated, one held and one refused make five: a refused request returns nothing to
    // its caller but still leaves a record. The indexes below rely on the order of creation.
    ASSERT_EQ(records->size(), 5u);
    const char* reasons[] = {"Installation", "CacheDeletion", "Critical"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*records)[i].reason, reasons[i]);
        EXPECT_FALSE((*records)[i].held) << "invalidated";
    }
    EXPECT_TRUE((*records)[3].held);
    EXPECT_TRUE((*records)[4].refused);
    EXPECT_FALSE((*records)[4].held);
    // Changes the existing record at index 3, and also lets `held` be destroyed normally at the
    // end of the test.
    held->invalidate();
    EXPECT_FALSE(platform::shell::terminationAssertions()->at(3).held);
}

class KXTerminationAssertionDeathTest : public KXTerminationAssertionTest {
protected:
    // In this style each child runs the program anew and goes through SetUp again, so it has a
    // booted shell of its own.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        KXTerminationAssertionTest::SetUp();
    }
};

TEST_F(KXTerminationAssertionDeathTest, AnUnknownReasonOrAHeldAssertionLetGoEndsTheProcess) {
    EXPECT_DEATH(KXApplicationTerminationAssertion::create("com.example.app", 7), "");
    // The reason is valid here, so the acquisition succeeds; it is the reset() without a prior
    // invalidate() that kills the child.
    EXPECT_DEATH(KXApplicationTerminationAssertion::create("com.example.app", kKXTerminationReasonCritical).reset(), "");
}

}  // namespace
}  // namespace kestor
