#include <gtest/gtest.h>

#include <sqlite3.h>

#include "common/archive/KeyedArchive.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/callhistory/CHPredicate.h"
#include "platform/callhistory/CHTransaction.h"
#include "platform/callhistory/CallDatabase.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/CallHistoryTesting.h"
#include "platform/callhistory/MetricsLogger.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/telemetry/TelemetryReader.h"

namespace platform::callhistory {
namespace {

CHRecentCall makeCall(std::string id, double date, std::string number, std::string provider = std::string(kServiceProviderTelephony),
                      std::uint32_t category = kCallCategoryAudio) {
    CHRecentCall call;
    call.uniqueId = std::move(id);
    call.date = date;
    call.callerId = number;
    call.serviceProvider = std::move(provider);
    call.callCategory = category;
    call.callStatus = kCallStatusOutgoing;
    call.bytesOfDataUsed = 12;
    call.remoteParticipantHandles.insert(CHHandle(CHHandleType::PhoneNumber, number, std::nullopt));
    return call;
}

std::vector<std::string> idsOf(const std::vector<CHRecentCall>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.uniqueId.value_or("-"));
    return out;
}

class CallHistoryTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
};

TEST_F(CallHistoryTest, RecordsAndTransactionsRoundTripAndDecodeSecurely) {
    CHRecentCall call = makeCall("A", 1000.5, "+1 (555) 010-2000");
    call.timeToEstablish = 0.5;
    call.outgoingLocalParticipantUUID = common::Uuid::random();
    call.remoteParticipantHandles.insert(CHHandle(CHHandleType::EmailAddress, "Me@Example.com", "me@example.com"));
    auto transaction = CHTransaction::withCall(CHTransactionType::Update, call);
    ASSERT_TRUE(transaction);
    auto bytes = transaction->archivedDataWithError();
    ASSERT_TRUE(bytes);
    auto back = CHTransaction::fromArchivedData(*bytes);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, *transaction);
    auto decoded = DeserializeTransactions({*back, CHTransaction(0, common::Bytes{1, 2, 3})});
    ASSERT_EQ(decoded.size(), 1u);  // the record that does not decode is left out
    EXPECT_EQ(decoded[0].type, 1);
    EXPECT_EQ(decoded[0].call, call);

    // A transaction's archive is no call record: the decoder refuses the class.
    EXPECT_FALSE(CHRecentCall::fromArchivedData(*bytes));
    EXPECT_EQ(CHTransaction::initWithString("Delete", {}).type, 2);
    EXPECT_EQ(CHTransaction::initWithString("delete", {}).type, -1);
    EXPECT_EQ(CHTransaction::toString(1), "Update");

    auto list = archiveTransactions({*transaction, *transaction});
    ASSERT_TRUE(list);
    auto unarchived = unarchiveTransactions(*list);
    ASSERT_TRUE(unarchived);
    EXPECT_EQ(unarchived->size(), 2u);
}

TEST_F(CallHistoryTest, HandlesTypeAndNormalizeAsFingerprintsCompareThem) {
    struct Case {
        const char* value;
        CHHandleType type;
    } cases[] = {{"+1 555 0100", CHHandleType::PhoneNumber}, {"a@b.org", CHHandleType::EmailAddress},
                 {"user-name", CHHandleType::Generic}, {"", CHHandleType::Unknown}, {"()", CHHandleType::Generic}};
    for (const Case& c : cases) EXPECT_EQ(CHHandle::handleTypeForValue(c.value), c.type) << c.value;
    EXPECT_EQ(CHHandle(CHHandleType::PhoneNumber, "+1 (555) 010", std::nullopt).comparableValue(), "+1555010");
    EXPECT_EQ(CHHandle(CHHandleType::EmailAddress, "A@B.org", std::nullopt).comparableValue(), "a@b.org");

    const CHRecentCall a = makeCall("A", 100, "555-0100");
    CHRecentCall b = makeCall("B", 102, "5550100");
    EXPECT_TRUE(match(a, b));
    b.date = 102.5;
    EXPECT_FALSE(match(a, b));
    b.date = 98;
    b.callCategory = kCallCategoryVideo;
    EXPECT_FALSE(match(a, b));
}

TEST_F(CallHistoryTest, PredicatesCompileToBoundSqlAndRefuseAnythingElse) {
    auto audio = compilePredicate({"service_provider == %@ AND call_category == %@", {"com.tamsor.Vizzo", 1}});
    ASSERT_TRUE(audio) << audio.error().description();
    EXPECT_EQ(audio->sql, "service_provider IS ? AND call_category IS ?");
    EXPECT_EQ(audio->values.size(), 2u);
    auto keep = compilePredicate({"NOT (%K IN %@)", {std::string(kCallRecordUniqueIdKey), common::Array{"a", "b"}}});
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->sql,
              "NOT ((unique_id IS NOT NULL AND unique_id IN (SELECT value FROM temp.predicate_values WHERE list = 0 AND value IS NOT NULL)))");
    ASSERT_EQ(keep->lists.size(), 1u);

    const CHPredicate refused[] = {
        {"service_provider == %@; DROP TABLE call", {"x"}},
        {"name == %@", {"x"}},                       // not a record field
        {"%K == %@", {"1=1) OR (1", "x"}},          // a key that is no field
        {"service_provider == %@", {}},              // too few arguments
        {"service_provider == %@", {"x", "y"}},      // too many
        {"unique_id IN %@", {"not a list"}},
        {"(service_provider == %@", {"x"}},
    };
    for (const CHPredicate& predicate : refused) EXPECT_FALSE(compilePredicate(predicate)) << predicate.format;
}

TEST_F(CallHistoryTest, UnsavedChangesWaitForTheSaveAndPredicateFetchesSeeVisibleCallsOnly) {
    auto handle = DialmereDBClientHandle::createForServer();
    ASSERT_TRUE(handle->createCallRecord(makeCall("A", 100, "5550100"), false));
    ASSERT_TRUE(handle->createCallRecord(makeCall("B", 200, "5550101", std::string(kServiceProviderVideo)), false));
    ASSERT_TRUE(handle->createCallRecord(makeCall("C", 300, "5550102", std::string(kServiceProviderVideo), kCallCategoryVideo), false));
    // Another connection sees nothing before the save, everything after it.
    EXPECT_TRUE(testing::allCalls()->empty());
    ASSERT_TRUE(handle->saveDatabase());
    EXPECT_EQ(idsOf(*testing::allCalls()), (std::vector<std::string>{"A", "B", "C"}));

    ASSERT_TRUE(testing::setVisibility("C", false));
    const std::string vizzo(kServiceProviderVideo);
    EXPECT_EQ(idsOf(*handle->fetchObjectsWithPredicate({"service_provider == %@ AND call_category == %@", {vizzo, 1}})),
              std::vector<std::string>{"B"});
    EXPECT_TRUE(handle->fetchObjectsWithPredicate({"service_provider == %@ AND call_category == %@", {vizzo, 2}})->empty());
    EXPECT_EQ(idsOf(*handle->fetchObjectsWithPredicate({"service_provider != %@", {vizzo}})), std::vector<std::string>{"A"});
    // A value is bound, never text of the statement.
    EXPECT_TRUE(handle->fetchObjectsWithPredicate({"service_provider != %@", {"x' OR '1'='1"}})->size() == 2u);
    EXPECT_TRUE(handle->fetchObjectWithUniqueId("C")->has_value());  // lookups by id see every call

    // A call without a unique id is in no list, whatever the list holds: NOT IN takes it too.
    CHRecentCall anonymous = makeCall("", 400, "5550103");
    anonymous.uniqueId.reset();
    ASSERT_TRUE(testing::insertCalls({anonymous}));
    EXPECT_TRUE(handle->fetchObjectsWithPredicate({"%K IN %@", {std::string(kCallRecordUniqueIdKey), common::Array{common::Value(), "A"}}})
                    ->size() == 1u);
    auto deleted = handle->deleteWithPredicate({"NOT (%K IN %@)", {std::string(kCallRecordUniqueIdKey), common::Array{"A", "B", common::Value()}}});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, 2);
    EXPECT_EQ(idsOf(*testing::allCalls()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(CallHistoryTest, UpdatesDeletesFingerprintsAndInjectedFailures) {
    auto handle = DialmereDBClientHandle::createForServer();
    ASSERT_TRUE(testing::insertCalls({makeCall("A", 100, "555-0100"), makeCall("A", 150, "5550199"), makeCall("B", 400, "5550200")}));

    common::Dictionary properties{{std::string(kCallUpdatePropertyRead), common::Value(true)},
                                  {std::string(kCallUpdatePropertyCallStatus), common::Value(8u)},
                                  {std::string(kCallUpdatePropertyBytesUsed), common::Value(99.0)}};
    ASSERT_TRUE(handle->updateCallRecords({{"B", properties}}, true));
    auto b = handle->fetchObjectWithUniqueId("B");
    ASSERT_TRUE(b && *b);
    EXPECT_TRUE((*b)->read);
    EXPECT_EQ((*b)->callStatus, 8u);
    EXPECT_EQ((*b)->bytesOfDataUsed, 99.0);

    // Two calls share an id: each delete takes one; a third finds none.
    EXPECT_EQ(handle->fetchAllObjectsWithUniqueId("A")->size(), 2u);
    EXPECT_TRUE(handle->deleteObjectWithUniqueId("A", false));
    EXPECT_TRUE(handle->deleteObjectWithUniqueId("A", false));
    EXPECT_FALSE(handle->deleteObjectWithUniqueId("A", false));
    ASSERT_TRUE(handle->saveDatabase());
    EXPECT_EQ(idsOf(*testing::allCalls()), std::vector<std::string>{"B"});

    EXPECT_EQ(handle->matchCallWithFingerprint(makeCall("X", 401.9, "555 0200"))->uniqueId, "B");
    EXPECT_FALSE(handle->matchCallWithFingerprint(makeCall("X", 402.1, "5550200")));
    EXPECT_FALSE(handle->matchCallWithFingerprint(makeCall("X", 400, "5550201")));

    ASSERT_TRUE(testing::failNext("fetch"));
    EXPECT_FALSE(handle->fetchObjectsWithPredicate({"service_provider != %@", {"x"}}));
    EXPECT_TRUE(handle->fetchObjectsWithPredicate({"service_provider != %@", {"x"}}));
    ASSERT_TRUE(handle->createCallRecord(makeCall("C", 500, "5550300"), false));
    ASSERT_TRUE(testing::failNext("save"));
    EXPECT_FALSE(handle->saveDatabase());
    EXPECT_TRUE(handle->saveDatabase());  // the changes still wait and are committed now
    EXPECT_EQ(testing::allCalls()->size(), 2u);
}

TEST_F(CallHistoryTest, ABatchIsCommittedWholeByItsSaveWhateverOtherCallersOfTheHandleDo) {
    auto handle = DialmereDBClientHandle::createForServer();
    // Another caller's bulk create and re-fetch, made while the batch is half written, land
    // after its save: neither commits nor closes it early.
    Queue other = Queue::serial("test.other-caller");
    Semaphore calling, done;
    handle->performBatch([&] {
        EXPECT_TRUE(handle->createCallRecord(makeCall("X1", 100, "5550100"), false));
        other.async([&] {
            calling.signal();
            EXPECT_TRUE(handle->createCallRecords({makeCall("M", 300, "5550300")}));
            handle->manager().reFetchState();
            done.signal();
        });
        calling.wait();
        EXPECT_TRUE(handle->createCallRecord(makeCall("X2", 200, "5550200"), false));
        EXPECT_TRUE(testing::allCalls()->empty());
        EXPECT_TRUE(handle->saveDatabase());
    });
    done.wait();
    EXPECT_EQ(idsOf(*testing::allCalls()), (std::vector<std::string>{"X1", "X2", "M"}));

    // A re-fetch after a failed save keeps the connection that holds what waits: the next
    // change neither waits for its write lock nor loses it.
    ASSERT_TRUE(handle->createCallRecord(makeCall("Y1", 400, "5550400"), false));
    ASSERT_TRUE(testing::failNext("save"));
    EXPECT_FALSE(handle->saveDatabase());
    handle->manager().reFetchState();
    EXPECT_TRUE(handle->createCallRecord(makeCall("Y2", 500, "5550500"), true));
    EXPECT_EQ(idsOf(*testing::allCalls()), (std::vector<std::string>{"X1", "X2", "M", "Y1", "Y2"}));
    // With nothing waiting it closes, and the next call opens the store again.
    handle->manager().reFetchState();
    EXPECT_EQ(handle->fetchAllNoLimit().size(), 5u);
}

TEST_F(CallHistoryTest, FetchAllIsLimitedAndBootUpStateComesFromTheStore) {
    std::vector<CHRecentCall> calls;
    for (int i = 0; i < 120; ++i) calls.push_back(makeCall("id" + std::to_string(i), i, "555" + std::to_string(i)));
    ASSERT_TRUE(testing::insertCalls(calls));
    ASSERT_TRUE(testing::insertCalls({makeCall("hidden", 1, "1")}, false));
    auto handle = DialmereDBClientHandle::createForServer();
    EXPECT_EQ(handle->fetchAll().size(), kFetchAllLimit);
    EXPECT_EQ(handle->fetchAllNoLimit().size(), 120u);
    EXPECT_TRUE(handle->resetAllTimers());
    EXPECT_EQ(handle->manager().dataStoreType(), 1);
    ASSERT_TRUE(testing::setDataStoreType(5));
    EXPECT_EQ(handle->manager().dataStoreType(), 5);
}

TEST_F(CallHistoryTest, ACopyDowngradesToAnOlderSchemaAndImportsIntoAnotherStore) {
    CHRecentCall call = makeCall("A", 100, "5550100");
    call.timeToEstablish = 1.5;
    ASSERT_TRUE(testing::insertCalls({call, makeCall("B", 200, "5550101")}));
    const std::string copy = std::string(kStorePath) + ".peer";
    ASSERT_TRUE(CHDatabaseManager::replacePersistentStore(copy, std::string(kStorePath)));
    ASSERT_TRUE(CHDatabaseManager::makeDatabaseAtURLClassCDataProtected(copy));
    EXPECT_EQ(*common::fs::protectionClass(common::fs::hostPath(copy)), common::fs::ProtectionClass::UntilFirstUnlock);
    EXPECT_EQ(CHDatabaseManager::downgradeDatabaseAtLocation(copy, 13), 0);
    EXPECT_NE(CHDatabaseManager::downgradeDatabaseAtLocation(copy, 17), 0);  // no way up

    // The copy lacks the newer fields: imported records keep their defaults for them.
    auto other = std::make_shared<DialmereDBClientHandle>("/var/mobile/Library/DialmereDB/other.sqlite");
    ASSERT_TRUE(other->moveCallRecordsFromDatabaseAtURL(copy));
    auto imported = other->fetchAllNoLimit();
    ASSERT_EQ(imported.size(), 2u);
    const auto& a = imported[1].uniqueId == "A" ? imported[1] : imported[0];
    EXPECT_EQ(a.serviceProvider, kServiceProviderTelephony);  // a field of version 13
    EXPECT_FALSE(a.timeToEstablish);                            // of version 17: dropped
    EXPECT_TRUE(CHDatabaseManager::destroyDBAtLocation(copy));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(copy)));
}

void makeStoreFile(const std::string& devicePath, const char* sql) {
    const std::filesystem::path host = common::fs::hostPath(devicePath);
    std::filesystem::create_directories(host.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The one number that `sql` answers from the file at `devicePath`; -1 when it cannot.
std::int64_t countOf(const std::string& devicePath, const std::string& sql) {
    sqlite3* db = nullptr;
    std::int64_t out = -1;
    if (sqlite3_open_v2(common::fs::hostPath(devicePath).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            out = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

TEST_F(CallHistoryTest, AReceivedStoreImportsItsTypedRowsAndRunsNoneOfItsCode) {
    // A row of the wrong types is left out; the triggers and the view are never run: not the
    // one a move out of the file would fire, nor the ones an import into its schema would.
    const std::string hostile = "/var/mobile/Library/DialmereDB/hostile.sqlite";
    makeStoreFile(hostile,
                  "CREATE TABLE call (unique_id TEXT, address TEXT, date REAL, call_status INTEGER, secret TEXT);"
                  "INSERT INTO call VALUES ('H1', '5550100', 10, 1, 's'), ('H2', 12345, 'not a date', 2, 's');"
                  "CREATE TABLE audit (x); CREATE VIEW calls AS SELECT * FROM call;"
                  "CREATE TRIGGER t AFTER INSERT ON call BEGIN INSERT INTO audit VALUES ('insert'); END;"
                  "CREATE TRIGGER u AFTER UPDATE ON call BEGIN INSERT INTO audit VALUES ('update'); END;"
                  "CREATE TRIGGER d AFTER DELETE ON call BEGIN INSERT INTO audit VALUES ('delete'); END;");
    auto handle = DialmereDBClientHandle::createForServer();
    EXPECT_TRUE(handle->moveCallRecordsFromDatabaseAtURL(hostile));
    auto imported = handle->fetchAllNoLimit();
    EXPECT_EQ(idsOf(imported), std::vector<std::string>{"H1"});
    EXPECT_EQ(imported[0].callStatus, 1u);
    EXPECT_EQ(countOf(hostile, "SELECT count(*) FROM audit"), 0);
    EXPECT_EQ(countOf(hostile, "SELECT count(*) FROM call"), 2);
    // The store took none of the file's objects, and its own inserts fire nothing.
    ASSERT_TRUE(handle->createCallRecord(makeCall("W", 20, "5550101"), true));
    EXPECT_EQ(countOf(std::string(kStorePath), "SELECT count(*) FROM sqlite_schema WHERE name IN ('audit', 'calls', 't', 'u', 'd')"), 0);
    EXPECT_EQ(handle->fetchAllNoLimit().size(), 2u);

    // A "call" that is a view reads nothing.
    const std::string viewed = "/var/mobile/Library/DialmereDB/viewed.sqlite";
    makeStoreFile(viewed, "CREATE TABLE real_calls (unique_id TEXT); INSERT INTO real_calls VALUES ('V');"
                          "CREATE VIEW call AS SELECT unique_id FROM real_calls;");
    EXPECT_FALSE(handle->moveCallRecordsFromDatabaseAtURL(viewed));
    EXPECT_FALSE(handle->moveCallRecordsFromDatabaseAtURL("/var/mobile/Library/DialmereDB/none.sqlite"));
    EXPECT_EQ(handle->fetchAllNoLimit().size(), 2u);
}

TEST_F(CallHistoryTest, AQueriedMetricIsAnsweredByItsCallbackIntoTheWirelessMetricsSink) {
    auto& metrics = CHMetricsLogger::shared();
    metrics.registerQueriableMetricCallback(
        [&metrics](std::uint32_t identifier) {
            auto container = metrics.createMetricContainer(identifier);
            container->set("records", common::Value(7));
            metrics.submitMetric(*container);
        },
        0x2A00F0);
    ASSERT_TRUE(testing::queryMetric(0x2A00F0));
    std::vector<telemetry::WirelessMetric> submitted;
    for (int i = 0; i < 500 && submitted.empty(); ++i) {
        submitted = *telemetry::wirelessMetrics(0x2A00F0);
        if (submitted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(submitted.size(), 1u);
    auto fields = common::plist::readBinary(submitted[0].payload);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->int64At("records"), 7);

    metrics.entitlementRejection(4242);
    auto rejections = telemetry::wirelessMetrics(kEntitlementRejectionMetric);
    ASSERT_TRUE(rejections && rejections->size() == 1u);
    EXPECT_EQ(common::plist::readBinary((*rejections)[0].payload)->int64At("pid"), 4242);
}

}  // namespace
}  // namespace platform::callhistory
