/*
 * Exercises the message store against real SQLite files in a temporary device root, and the worker
 * that closes and reopens it on a timer. Some tests go through the store's own calls; others first
 * write a file with plain SQLite, so that the store meets an older schema, a newer one, a damaged
 * index or bytes that are no database. The store sets its database up on first use, so log
 * captures are made before the call whose lines they check. Where a plain connection and the store
 * share a path, one is closed before the other opens the file.
 */
#include "daemons/zepd/store/ZEPMessageStore.h"
#include "daemons/zepd/store/ZEPMessageStoreWorker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/Users.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/sqlite/Database.h"

namespace zepd {
namespace {

constexpr std::string_view kEnvironment = "production";

// Builds the incoming message that the tests vary by topic, token, priority and date. Dates are
// equal unless given, so tests that leave the date out get rows that differ in age only by order
// of insertion. Calling it again with the same arguments gives an equal userInfo, which the
// read-back test compares against.
IncomingMessageRecord push(std::string topic, common::Bytes token, std::int64_t priority, std::int64_t date = 1000) {
    IncomingMessageRecord m;
    m.token = std::move(token);
    m.topic = std::move(topic);
    m.userInfo = common::Dictionary{{"aps", common::Dictionary{{"alert", "hi"}}}};
    m.priority = priority;
    m.date = date;
    m.correlationIdentifier = "c1";
    m.tracingEnabled = true;
    m.tracingUUID = {1, 2};
    return m;
}

// A store at the device's path in a fresh device root.
class ZEPMessageStoreTest : public ::testing::Test {
protected:
    // path_ is the path as the device sees it and goes to the store; host_ is where that file
    // really lies under the temporary root and goes to plain SQLite and filesystem calls. Members
    // are initialised in declaration order, so root_ is in place before prepareDefaultPath() runs
    // and path_ is ready for hostPath().
    ZEPMessageStoreTest() : path_(ZEPMessageStore::prepareDefaultPath().value()), host_(common::fs::hostPath(path_)) {}

    void removeStore() {
        // The side files go with the database, because SQLite could otherwise apply a leftover
        // journal or log to the next file of that name. Removing a name that does not exist is no
        // error, so this also works before the first fixture.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(host_.string() + suffix);
    }

    // Writes a file of an older schema: outgoing in today's layout (the layout the kept rows
    // have), incoming in a layout without the newer columns, one row in each.
    void writeFixture(int version) {
        // Needs a path with no database on it, since CREATE TABLE fails on a table that exists. A
        // failed ASSERT here returns from this helper and not from the calling test, which goes on
        // with whatever was written.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(host_.c_str(), &db), SQLITE_OK);
        // The version is just a stamp: the tables are the same whichever number is passed. The
        // outgoing row is unsent (is_sent 0) with priority 1, so outgoingMessagesWithPriority(1,
        // 10, false, ...) finds it if the upgrade keeps it. The incoming table has no priority,
        // correlation or tracing columns, which the upgrade has to supply.
        const std::string sql =
            "CREATE TABLE outgoing_message (guid TEXT, sender_token_name TEXT, topic TEXT, environment TEXT, payload "
            "BLOB, is_sent INTEGER, message_id INTEGER, identifier INTEGER, priority INTEGER, payload_format INTEGER, "
            "timeout INTEGER, date INTEGER);"
            "INSERT INTO outgoing_message VALUES ('kept', 'sender', 't', 'production', x'', 0, 1, 2, 1, 0, 10, 100);"
            "CREATE TABLE incoming_message (guid TEXT, token BLOB, topic TEXT, environment TEXT, payload BLOB, "
            "message_id INTEGER, date INTEGER);"
            "INSERT INTO incoming_message VALUES ('old', x'01', 't', 'production', x'', 1, 100);"
            "PRAGMA user_version = " + std::to_string(version) + ";";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Must stay the first member: the other two are computed from paths inside this root, and
    // being first it is also destroyed last.
    common::testing::TempDeviceRoot root_;
    std::string path_;
    std::filesystem::path host_;
};

// One message goes in, comes back field by field, is hidden by a token or environment that does
// not match, and is gone after deletion by its guid.
TEST_F(ZEPMessageStoreTest, StoresAndReadsBackIncomingMessages) {
    ZEPMessageStore store(path_);
    auto guid = store.storeIncomingMessage(push("t", {1}, 10), kEnvironment);
    ASSERT_TRUE(guid) << guid.error().description();
    // A UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(guid->size(), 36u);
    // No token list means no filtering by token; the query with the list {{2}} further down leaves
    // this row out, because its token is {1}.
    auto messages = store.incomingHighPriorityMessagesForEnvironment(kEnvironment, std::nullopt);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    const IncomingMessageRecord& m = messages->front();
    EXPECT_EQ(m.guid, *guid);
    EXPECT_EQ(m.userInfo, push("t", {1}, 10).userInfo);
    EXPECT_EQ(m.correlationIdentifier, "c1");
    EXPECT_TRUE(m.tracingEnabled);
    EXPECT_EQ(m.tracingUUID, (common::Bytes{1, 2}));
    EXPECT_TRUE(store.incomingHighPriorityMessagesForEnvironment(kEnvironment, std::vector<common::Bytes>{{2}})->empty());
    EXPECT_TRUE(store.incomingHighPriorityMessagesForEnvironment("development", std::nullopt)->empty());
    ASSERT_TRUE(store.deleteIncomingMessageWithGUID(*guid));
    EXPECT_TRUE(store.incomingHighPriorityMessagesForEnvironment(kEnvironment, std::nullopt)->empty());
}

// A payload that cannot be encoded comes back as a failed result and not as a guid for a row that
// was not written. The second insert shows that the failure does not leave the connection
// unusable.
TEST_F(ZEPMessageStoreTest, AFailedInsertGivesNoIdentifier) {
    ZEPMessageStore store(path_);
    IncomingMessageRecord unencodable = push("t", {1}, 10);
    unencodable.userInfo = common::Dictionary{{"uuid", common::Uuid::random()}};  // binary lists carry no UUIDs
    EXPECT_FALSE(store.storeIncomingMessage(unencodable, kEnvironment));
    ASSERT_TRUE(store.storeIncomingMessage(push("t", {1}, 10), kEnvironment));  // the store still works
}

// A low priority message replaces the one before it with the same topic, environment and token.
// Three inserts leave two rows: the one dated 2 has taken the place of the one dated 1, and the
// one dated 3 stays beside it because its token differs.
TEST_F(ZEPMessageStoreTest, OneLowPriorityMessagePerTopicEnvironmentAndToken) {
    ZEPMessageStore store(path_);
    ASSERT_TRUE(store.storeIncomingMessage(push("t", {1}, 1, 1), kEnvironment));
    auto second = store.storeIncomingMessage(push("t", {1}, 1, 2), kEnvironment);
    ASSERT_TRUE(store.storeIncomingMessage(push("t", {2}, 1, 3), kEnvironment));
    auto low = store.incomingMessagesForTopic("t", 1, kEnvironment, std::nullopt);
    ASSERT_EQ(low->size(), 2u);
    // The front row is the second insert, which shows that the newer message survives and not the
    // older one.
    EXPECT_EQ(low->front().guid, *second);
    // Topics are listed once per waiting row and not made unique, so two tokens waiting on the
    // same topic give "t" twice.
    auto topics = store.pendingLowPriorityIncomingMessageTopicsForEnvironment(kEnvironment, {{1}, {2}});
    EXPECT_EQ(*topics, (std::vector<std::string>{"t", "t"}));
    // Deletion is confined to the listed tokens: the row of token {1} goes and that of token {2}
    // remains.
    ASSERT_TRUE(store.deleteLowPriorityIncomingMessagesForTopic("t", kEnvironment, {{1}}));
    EXPECT_EQ(store.incomingMessagesForTopic("t", 1, kEnvironment, std::nullopt)->size(), 1u);
}

// High priority rows with the same topic and token are not collapsed, so all 120 inserts stay in
// the table and the limit alone cuts the answer to 100. With equal dates, the order expected is
// that of insertion.
TEST_F(ZEPMessageStoreTest, QueriesAnswerAtMostAHundredOldestFirst) {
    ZEPMessageStore store(path_);
    std::vector<std::string> guids;
    for (int i = 0; i < 120; ++i) guids.push_back(*store.storeIncomingMessage(push("t" + std::to_string(i % 3), {1}, 10), kEnvironment));
    auto all = store.incomingMessagesForTopic(std::nullopt, 10, kEnvironment, std::nullopt);
    ASSERT_EQ(all->size(), 100u);
    EXPECT_EQ(all->front().guid, guids.front());
    // Index 99 is the hundredth insert; the twenty newest are the ones left out.
    EXPECT_EQ(all->back().guid, guids[99]);
    // Topic "t1" gets i = 1, 4, ... 118, which is 40 rows. Only 33 of them are among the first
    // hundred inserts, so 40 shows that the topic filter applies before the limit.
    EXPECT_EQ(store.incomingMessagesForTopic("t1", 10, kEnvironment, std::nullopt)->size(), 40u);
}

// Row "a" meets every condition for deletion, and each of the others misses exactly one: "b" is
// recent, "c" has high priority and "d" belongs to another environment. The topics differ, so the
// replacement of low priority messages does not remove a row before the deletion is tested.
TEST_F(ZEPMessageStoreTest, StaleDeletionTouchesOnlyOldLowPriorityRowsOfTheEnvironment) {
    ZEPMessageStore store(path_);
    const std::int64_t now = 10'000'000;
    // One unit past the age limit, so that the row is stale whether or not the limit itself counts
    // as stale.
    const std::int64_t old = now - ZEPMessageStore::kStaleLowPriorityAge - 1;
    ASSERT_TRUE(store.storeIncomingMessage(push("a", {1}, 1, old), kEnvironment));
    ASSERT_TRUE(store.storeIncomingMessage(push("b", {1}, 1, now), kEnvironment));
    ASSERT_TRUE(store.storeIncomingMessage(push("c", {1}, 10, old), kEnvironment));
    ASSERT_TRUE(store.storeIncomingMessage(push("d", {1}, 1, old), "development"));
    ASSERT_TRUE(store.deleteStaleIncomingLowPriorityMessagesForEnvironment(kEnvironment, now));
    auto low = store.incomingMessagesForTopic(std::nullopt, 1, kEnvironment, std::nullopt);
    ASSERT_EQ(low->size(), 1u);
    EXPECT_EQ(low->front().topic, "b");
    EXPECT_EQ(store.incomingMessagesForTopic(std::nullopt, 10, kEnvironment, std::nullopt)->size(), 1u);
    EXPECT_EQ(store.incomingMessagesForTopic(std::nullopt, 1, "development", std::nullopt)->size(), 1u);
}

// A message times out at its date plus its timeout: 100 + 30 = 130 for the first and 50 + 30 = 80
// for the second. The next timeout is the earliest among unsent rows of the priority, so it moves
// from 80 to 130 once the second is marked sent.
TEST_F(ZEPMessageStoreTest, OutgoingMessagesAreMarkedQueriedAndTimedOut) {
    ZEPMessageStore store(path_);
    OutgoingMessageRecord m;
    m.topic = "t";
    m.userInfo = common::Dictionary{{"k", "v"}};
    m.priority = 10;
    m.timeout = 30;
    m.date = 100;
    auto first = store.storeOutgoingMessage(m, kEnvironment);
    m.date = 50;
    auto second = store.storeOutgoingMessage(m, kEnvironment);
    ASSERT_TRUE(first && second);
    auto next = store.nextTimeoutForMessagesWithPriority(10, kEnvironment);
    EXPECT_EQ(next->instant, 80);
    EXPECT_EQ(next->unsentCount, 2);
    ASSERT_TRUE(store.markMessageWithGUIDAsSent(*second, true));
    // Marking a guid that has no row is a failure, not a silent success.
    EXPECT_FALSE(store.markMessageWithGUIDAsSent("no-such-guid", true));
    EXPECT_EQ(store.nextTimeoutForMessagesWithPriority(10, kEnvironment)->instant, 130);
    // The arguments are the priority, the most rows wanted, and false to leave sent rows out.
    auto unsent = store.outgoingMessagesWithPriority(10, 10, false, kEnvironment);
    ASSERT_EQ(unsent->size(), 1u);
    EXPECT_EQ(unsent->front().userInfo, m.userInfo);
    ASSERT_TRUE(store.markAllOutgoingMessagesAsUnsent());
    // Both rows are unsent again, so a size of 1 comes from the limit of 1.
    EXPECT_EQ(store.outgoingMessagesWithPriority(10, 1, false, kEnvironment)->size(), 1u);
    ASSERT_TRUE(store.deleteOutgoingMessageWithGUID(*first));
    EXPECT_EQ(store.nextTimeoutForMessagesWithPriority(10, kEnvironment)->unsentCount, 1);
    // With no unsent row at the priority the call still succeeds, but its instant is empty.
    EXPECT_FALSE(store.nextTimeoutForMessagesWithPriority(1, kEnvironment)->instant);
}

// Opens a fixture of each version and checks what is left. Outgoing rows survive from 7500 on,
// while files stamped below that lose them, although the fixture's layout is the same. The old
// incoming row is not expected from any version.
TEST_F(ZEPMessageStoreTest, OlderSchemasOpenToTheCurrentOneKeepingWhatTheUpgradeKeeps) {
    struct Case {
        int version;
        bool outgoingKept;
    };
    const Case cases[] = {{6000, false}, {7000, false}, {7001, false}, {7002, false}, {7003, false}, {7004, false},
                          {7500, true},  {8000, true},  {9000, true},  {10000, true}, {10001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Each round reuses the same path, so the previous round's database has to go first.
        removeStore();
        writeFixture(c.version);
        ZEPMessageStore store(path_);
        // Nothing has opened the database yet; this first query does, and runs the upgrade on the
        // way.
        auto unsent = store.outgoingMessagesWithPriority(1, 10, false, kEnvironment);
        ASSERT_TRUE(unsent) << unsent.error().description();
        EXPECT_EQ(unsent->size(), c.outgoingKept ? 1u : 0u);
        EXPECT_TRUE(store.incomingMessagesForTopic(std::nullopt, 10, kEnvironment, std::nullopt)->empty());
        ASSERT_TRUE(store.storeIncomingMessage(push("t", {1}, 10), kEnvironment));  // today's columns exist
        // The store lets go of the file before a plain connection reads from it the version that
        // the upgrade wrote.
        store.closeDatabase();
        sqlite3* db = nullptr;
        sqlite3_open(host_.c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &statement, nullptr);
        sqlite3_step(statement);
        EXPECT_EQ(sqlite3_column_int(statement, 0), ZEPMessageStore::kSchemaVersion);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}

// An upgrade starts at the step after the file's version and runs through to the last. From 7000
// all six are logged, from 7002 the first is skipped, from 7500 two are left and from 9000 one.
TEST_F(ZEPMessageStoreTest, AnUpgradeSaysEachOfItsStepsInOrder) {
    struct Case {
        int version;
        std::vector<std::string> steps;
    };
    // Listed in the order in which the steps run. The cases below are cut from this list by
    // position, so a new step inserted in the middle shifts what they expect.
    const std::vector<std::string> all = {"Adding priority to incoming messages.",
                                          "Adding identifier to outgoing messages.",
                                          "Flushing deprecated storage of outgoing messages.",
                                          "Unifying the schemas of both platforms.",
                                          "adding correlation identifier.",
                                          "adding tracing enabled and tracing uuid."};
    const Case cases[] = {{7000, all},
                          {7002, {all.begin() + 1, all.end()}},
                          {7500, {all[4], all[5]}},
                          {9000, {all[5]}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        removeStore();
        writeFixture(c.version);
        common::log::Capture capture;
        ZEPMessageStore store(path_);
        ASSERT_TRUE(store.open());
        std::vector<std::string> said;
        // Other log lines are dropped, so unrelated logging does not break the comparison; a step
        // that is missing, repeated or out of order still does.
        for (const std::string& line : capture.messages())
            if (std::find(all.begin(), all.end(), line) != all.end()) said.push_back(line);
        EXPECT_EQ(said, c.steps);
        const std::string versions = std::to_string(c.version) + " to version 10002";
        EXPECT_TRUE(capture.contains("ZEPMessageStore - Migrating database from version " + versions));
        // The line goes on with the time taken, which varies, so the match stops at " in ".
        EXPECT_TRUE(capture.contains("ZEPMessageStore - Migrated database from version " + versions + " in "));
    }
}

// An index that disagrees with its table is rebuilt, and the file upgraded with what it holds.
TEST_F(ZEPMessageStoreTest, ADamagedFileIsReindexedAndUpgradedNotMovedAside) {
    writeFixture(9000);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host_.c_str(), &db), SQLITE_OK);
    // The index is built over guid and so holds 'kept'; the edit of sqlite_master then makes its
    // definition say topic, which is 't' in that row. The table itself is intact, so rebuilding
    // the index is enough to make the two agree.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE INDEX outgoing_message_guid ON outgoing_message (guid);"
                           "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                           "'CREATE INDEX outgoing_message_guid ON outgoing_message (topic)' "
                           "WHERE name = 'outgoing_message_guid';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    common::log::Capture capture;
    ZEPMessageStore store(path_);
    auto unsent = store.outgoingMessagesWithPriority(1, 10, false, kEnvironment);
    ASSERT_TRUE(unsent) << unsent.error().description();
    EXPECT_EQ(unsent->size(), 1u);
    EXPECT_TRUE(capture.contains("fails its integrity check; reindexing it"));
    EXPECT_TRUE(capture.contains("adding tracing enabled and tracing uuid."));
    // The ".corrupt" name is where an unreadable file is moved, so its absence shows that the
    // repair was made in place.
    EXPECT_FALSE(std::filesystem::exists(host_.string() + ".corrupt"));
    ASSERT_TRUE(store.storeIncomingMessage(push("t", {1}, 10), kEnvironment));
}

// 10003 is one above the current version, 10002. The store cannot know that layout, so the query
// fails and the database stays closed, and the file is not moved aside as a corrupt one would be.
TEST_F(ZEPMessageStoreTest, ANewerSchemaIsRefusedAndLeftAlone) {
    writeFixture(10003);
    ZEPMessageStore store(path_);
    EXPECT_FALSE(store.outgoingMessagesWithPriority(1, 10, false, kEnvironment));
    EXPECT_FALSE(store.isOpen());
    EXPECT_TRUE(std::filesystem::exists(host_));
}

TEST_F(ZEPMessageStoreTest, ACorruptFileIsMovedAsideAndAFreshOneStarted) {
    // These bytes lack the SQLite header, so there is nothing to repair by reindexing. The stream
    // is a temporary, closed at the end of the statement, so its contents are written out before
    // the store opens the file.
    std::ofstream(host_) << std::string(8192, 'x');
    ZEPMessageStore store(path_);
    ASSERT_TRUE(store.storeIncomingMessage(push("t", {1}, 10), kEnvironment));
    EXPECT_TRUE(std::filesystem::exists(host_.string() + ".corrupt"));
    EXPECT_EQ(store.incomingHighPriorityMessagesForEnvironment(kEnvironment, std::nullopt)->size(), 1u);
}

// Follows the worker through a scheduled close, which reopens the database, and a requested one,
// which does not. The log lines are counted to tell the two apart.
TEST_F(ZEPMessageStoreTest, TenMinutesAfterTheLastBlockTheDatabaseIsClosedAndReopenedAtOnce) {
    using namespace std::chrono_literals;
    // Declared before the worker so that it outlives it. Time passes only when the test advances
    // it, so ten minutes take no real waiting.
    platform::VirtualTime time;
    ZEPMessageStoreWorker worker(path_);
    common::log::Capture capture;
    const auto count = [&](std::string_view text) { return capture.count({.text = text}); };
    bool stored = false;
    worker.performBlockWaitUntilDone(
        [&](ZEPMessageStore& store) { stored = store.storeIncomingMessage(push("t", {1}, 10), kEnvironment).has_value(); },
        true);
    EXPECT_TRUE(stored);
    // The block has finished, but arming the idle close was posted to the main queue and has to
    // run before a close is pending.
    time.runUntilIdle();
    EXPECT_TRUE(worker.pendingDatabaseClose());
    EXPECT_EQ(count("ZEPMessageStore - Initializing database on thread: com.tamsor.zepd.messagestore"), 1u);

    // 599 seconds is just short of the ten minutes, and the 2 seconds that follow bring the total
    // to 601, just past them.
    time.advance(599s);
    EXPECT_EQ(count("ZEPMessageStore - Closed database."), 0u);
    time.advance(2s);
    EXPECT_EQ(count("ZEPMessageStore - Saving database."), 1u);
    EXPECT_EQ(count("ZEPMessageStore - Closed database."), 1u);
    EXPECT_EQ(count("ZEPMessageStore - Reopening database"), 1u);
    // The second initialization is the reopening, which goes through a block of its own.
    EXPECT_EQ(count("ZEPMessageStore - Initializing database on thread"), 2u);
    EXPECT_TRUE(worker.isDatabaseOpen());
    EXPECT_TRUE(worker.pendingDatabaseClose());  // the reopening armed the next close

    // Closed on request: left closed, with nothing pending, until the next block.
    worker.closeDatabase();
    EXPECT_FALSE(worker.isDatabaseOpen());
    EXPECT_FALSE(worker.pendingDatabaseClose());
    EXPECT_EQ(count("ZEPMessageStore - Leaving database closed"), 1u);
    // A whole idle period passes without another close: the count of 2 is the scheduled close plus
    // the requested one, so no timer was left running.
    time.advance(601s);
    EXPECT_EQ(count("ZEPMessageStore - Closed database."), 2u);
    std::size_t found = 0;
    worker.performBlockWaitUntilDone(
        [&](ZEPMessageStore& store) { found = store.incomingHighPriorityMessagesForEnvironment(kEnvironment, std::nullopt)->size(); },
        true);
    // The row stored at the start is still there after two closings.
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(count("ZEPMessageStore - Initializing database on thread"), 3u);
}

// A handle holds a table and a row identifier, not the message; the bulk copy fetches the full
// record. Lookups wrap the handle in a result, so "*record" is the handle reference and "**record"
// the handle itself.
TEST_F(ZEPMessageStoreTest, RecordHandlesNameRowsByIdentifierAndReadThemBackWhole) {
    ZEPMessageStore store(path_);
    common::log::Capture capture;
    auto guid = store.storeIncomingMessage(push("t", {1}, 10), kEnvironment);
    ASSERT_TRUE(guid);
    EXPECT_TRUE(capture.contains("] has ID [1]."));
    auto record = store.copyMessageForGUID(ZEPMessageTable::Incoming, *guid);
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->identifier(), 1);
    EXPECT_TRUE(capture.contains("ZEPIncomingMessageRecordCopyMessageForGUID [" + *guid + "]"));
    const std::string description = (*record)->description();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix; the address after "0x" varies.
    EXPECT_EQ(description.rfind("<ZEPIncomingMessageRecord 0x", 0), 0u) << description;
    EXPECT_EQ(description.substr(description.size() - 4), "]>{}");

    // Another handle of the row is equal and hashes alike; one of the other table is not equal.
    const ZEPMessageRecordHandle again(ZEPMessageTable::Incoming, 1);
    EXPECT_EQ(again, **record);
    EXPECT_EQ(std::hash<ZEPMessageRecordHandle>()(again), std::hash<ZEPMessageRecordHandle>()(**record));
    EXPECT_FALSE(again == ZEPMessageRecordHandle(ZEPMessageTable::Outgoing, 1));

    auto copied = store.bulkCopyIncoming(*record);
    ASSERT_TRUE(copied && *copied);
    EXPECT_EQ((*copied)->guid, *guid);
    EXPECT_EQ((*copied)->correlationIdentifier, "c1");
    EXPECT_EQ((*copied)->tracingUUID, (common::Bytes{1, 2}));

    // No row, an empty guid, a finished handle, and no handle at all.
    EXPECT_EQ(*store.copyMessageForGUID(ZEPMessageTable::Incoming, "no such guid"), nullptr);
    // The guid exists, but in the other table. A lookup that finds no row is a successful result
    // holding null, so callers have to check both levels.
    EXPECT_EQ(*store.copyMessageForGUID(ZEPMessageTable::Outgoing, *guid), nullptr);
    EXPECT_EQ(*store.copyMessageForGUID(ZEPMessageTable::Outgoing, ""), nullptr);
    (*record)->finish();
    // Finishing resets the identifier to -1, which names no row, so the copy below succeeds but
    // comes back empty.
    EXPECT_EQ((*record)->identifier(), -1);
    EXPECT_FALSE(*store.bulkCopyIncoming(*record));
    EXPECT_FALSE(*store.bulkCopyOutgoing(nullptr));
    EXPECT_TRUE(capture.contains("ZEPMessageStore - NULL message passed to ZEPOutgoingMessageRecordBulkCopy"));
}

TEST_F(ZEPMessageStoreTest, TheHandleOfAGuidIsItsOldestRow) {
    {
        // The inner scope destroys this store, and with it its connection, before plain SQLite
        // writes to the file. Its message takes identifier 1, so the two rows added next get 2 and
        // 3.
        ZEPMessageStore store(path_);
        OutgoingMessageRecord m;
        m.topic = "t";
        m.userInfo = common::Dictionary{};
        ASSERT_TRUE(store.storeOutgoingMessage(m, kEnvironment));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host_.c_str(), &db), SQLITE_OK);
    // Two rows share a guid, and the columns not named here are left at their defaults. The lookup
    // is expected to give identifier 2, topic "a".
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO outgoing_message (guid, topic, environment, priority) VALUES ('twice', 'a', 'production', 1);"
                           "INSERT INTO outgoing_message (guid, topic, environment, priority) VALUES ('twice', 'b', 'production', 1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ZEPMessageStore store(path_);
    auto record = store.copyMessageForGUID(ZEPMessageTable::Outgoing, "twice");
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->identifier(), 2);
    auto copied = store.bulkCopyOutgoing(*record);
    ASSERT_TRUE(copied && *copied);
    EXPECT_EQ((*copied)->topic, "a");
}

// The priority of the record is left at its default, and the queries at priority 10 below rely on
// that being 10. Handles made from an identifier and from a guid must be equal and hash alike when
// they name the same row.
TEST_F(ZEPMessageStoreTest, HandlesOfRecordIdentifiersNameOnlyRowsThatExistAndSetTheirRowSent) {
    ZEPMessageStore store(path_);
    common::log::Capture capture;
    OutgoingMessageRecord m;
    m.topic = "t";
    m.userInfo = common::Dictionary{{"k", "v"}};
    m.timeout = 30;
    m.date = 100;
    auto guid = store.storeOutgoingMessage(m, kEnvironment);
    ASSERT_TRUE(guid);

    auto record = store.createFromRecordID(ZEPMessageTable::Outgoing, 1);
    ASSERT_TRUE(record && *record);
    auto byGuid = store.copyMessageForGUID(ZEPMessageTable::Outgoing, *guid);
    EXPECT_EQ(**record, **byGuid);
    EXPECT_EQ((*record)->hash(), (*byGuid)->hash());
    // Identifier 2 was not given out, and identifier 1 exists in the outgoing table only, so both
    // lookups give null and not a handle to nothing.
    EXPECT_EQ(*store.createFromRecordID(ZEPMessageTable::Outgoing, 2), nullptr);
    EXPECT_EQ(*store.createFromRecordID(ZEPMessageTable::Incoming, 1), nullptr);
    EXPECT_EQ(*store.copyGUID(*record), *guid);
    EXPECT_EQ(*store.getDate(*record), 100);
    EXPECT_EQ(ZEPMessageStore::getIdentifier(*record), 1);
    // Null gives 0, unlike a finished handle, whose identifier is -1.
    EXPECT_EQ(ZEPMessageStore::getIdentifier(nullptr), 0);
    EXPECT_TRUE(capture.contains("ZEPMessageStore - Attempted to get record identifier for NULL message record"));

    // Set sent through the handle: the row leaves the unsent count, and comes back.
    ASSERT_TRUE(store.setIsSent(*record, true));
    EXPECT_EQ(store.nextTimeoutForMessagesWithPriority(10, kEnvironment)->unsentCount, 0);
    EXPECT_FALSE(store.nextTimeoutForMessagesWithPriority(10, kEnvironment)->instant);
    EXPECT_EQ(store.outgoingMessagesWithPriority(10, 10, true, kEnvironment)->size(), 1u);
    ASSERT_TRUE(store.setIsSent(*record, false));
    EXPECT_EQ(store.nextTimeoutForMessagesWithPriority(10, kEnvironment)->instant, 130);

    // A write through a null handle is an error, whereas the reads below succeed with an empty
    // guid or a date of 0.
    auto refused = store.setIsSent(nullptr, true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().description().find("NULL message passed when trying to set property isSent"), std::string::npos);
    EXPECT_FALSE(*store.copyGUID(nullptr));
    EXPECT_TRUE(capture.contains("ZEPMessageStore - NULL message passed to String ZEPOutgoingMessageRecordCopyGUID("));
    EXPECT_EQ(*store.getDate(nullptr), 0);

    // Inside a section, the unlocked members.
    std::optional<std::string> unlockedGuid;
    ZEPMessageRecordRef unlockedRecord;
    // The unlocked members are meant for code already inside a section. TRY returns an error from
    // the lambda early, which is why the lambda spells out its Result return type.
    ASSERT_TRUE(store.performLocked([&]() -> common::Result<void> {
        unlockedGuid = TRY(store.copyGUIDUnlocked(*record));
        unlockedRecord = TRY(store.createFromRecordIDUnlocked(ZEPMessageTable::Outgoing, 1));
        return {};
    }));
    EXPECT_EQ(unlockedGuid, *guid);
    ASSERT_TRUE(unlockedRecord);
    EXPECT_EQ(*unlockedRecord, **record);
}

// Sections run on the queue given to the store, may be nested, and roll their writes back on
// failure.
TEST_F(ZEPMessageStoreTest, LockedSectionsRunOnTheStoresQueueAndWritingOnesKeepAllOrNothing) {
    const platform::Queue queue = platform::Queue::serial("test.messagestore");
    std::unique_ptr<ZEPMessageStore> store;
    // The store is made on the queue that owns it, and is closed and destroyed there further down
    // for the same reason.
    queue.sync([&] { store = std::make_unique<ZEPMessageStore>(path_, queue); });

    // Called from another queue, the store's members hop onto its queue.
    ASSERT_TRUE(store->storeIncomingMessage(push("t", {1}, 10), kEnvironment));
    bool onQueue = false, nestedOnQueue = false;
    ASSERT_TRUE(store->performLocked([&]() -> common::Result<void> {
        onQueue = queue.isCurrent();
        // A section inside one runs at once, not waiting for itself.
        return store->performLockedSectionForMessageStore([&]() -> common::Result<void> {
            nestedOnQueue = queue.isCurrent();
            return store->performUnlocked([] { return common::Result<void>(); });
        });
    }));
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(nestedOnQueue);

    // A writing section that fails leaves nothing of what it wrote.
    auto failed = store->performLockedSectionForConnectionForWriting([](platform::sqlite::Database& db) -> common::Result<void> {
        // The delete itself succeeds; it is the error returned after it that makes the section
        // undo it.
        TRY(db.execute("DELETE FROM incoming_message"));
        return common::fail(common::PlatformError::Cancelled, "given up");
    });
    EXPECT_FALSE(failed);
    // Starts at a value no count can have, so that a callback that did not run cannot pass for a
    // result.
    std::int64_t rows = -1;
    ASSERT_TRUE(store->performLockedSectionForQueryForReading(
        "SELECT COUNT(*) FROM incoming_message", [&](platform::sqlite::Statement& count) -> common::Result<void> {
            // The section hands over a prepared statement that has not been stepped; the count can
            // be read once step() reports a row.
            EXPECT_TRUE(TRY(count.step()));
            rows = TRY(count.integer(0));
            return {};
        }));
    EXPECT_EQ(rows, 1);

    // Only the section "WithoutInitialize" leaves a closed database closed.
    queue.sync([&] { store->closeDatabase(); });
    // Starts as true so that the false expected below must have been set inside the section.
    bool openInside = true;
    ASSERT_TRUE(store->performLockedSectionForMessageStoreWithoutInitialize([&] {
        openInside = store->isOpen();
        return common::Result<void>();
    }));
    EXPECT_FALSE(openInside);
    ASSERT_TRUE(store->performLockedSectionForDatabase([&](platform::sqlite::Database& db) {
        openInside = db.isOpen();
        return common::Result<void>();
    }));
    EXPECT_TRUE(openInside);
    queue.sync([&] { store.reset(); });
}

// Uses its own root instead of the fixture, because the path that prepareDefaultPath() returns is
// itself under test.
TEST(ZEPMessageStoreLocationTest, TheDeviceStoreLivesInTheMobileUsersLibrary) {
    common::testing::TempDeviceRoot root;
    auto path = ZEPMessageStore::prepareDefaultPath();
    ASSERT_TRUE(path) << path.error().description();
    const auto mobile = common::fs::userNamed("mobile").value();
    EXPECT_EQ(*path, mobile.home + "/Library/Verrowmark/zep.db");
    struct stat info {};
    ASSERT_EQ(::stat(common::fs::hostPath(*path).parent_path().c_str(), &info), 0);
    // Giving a folder to another user takes root rights, so ownership is checked only when the
    // test runs as root.
    if (::geteuid() == 0) {
        EXPECT_EQ(info.st_uid, mobile.uid);
        EXPECT_EQ(info.st_gid, mobile.gid);
    }
    ZEPMessageStore store(*path);
    // The insert creates the file, whose protection class can be read only once it exists.
    EXPECT_TRUE(store.storeIncomingMessage(push("t", {1}, 10), kEnvironment));
    EXPECT_EQ(*common::fs::protectionClass(common::fs::hostPath(*path)), common::fs::ProtectionClass::UntilFirstUnlock);
}

}  // namespace
}  // namespace zepd
