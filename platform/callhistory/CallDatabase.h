#pragma once
// The call database: call records in SQLite at kStorePath, opened by any process. A client
// handle runs every call on its own serial queue.
//
// Visibility: each record has a `visible` field (true when made); fetches by predicate and the
// fetchAll family answer visible records only, lookups by unique id and fingerprint answer any.
// Changes made with save = false wait in one open transaction that saveDatabase() commits;
// a change made with save = true commits what waits with it; after a failed save it still waits.
// The handle is shared: a caller that spreads a batch over several calls makes them inside
// performBatch(). Creating a record posts the distributed kCallRecordInsertedNotification once
// it is committed.
//
// The store keeps its schema version in its `metadata` table ("version"); a downgrade drops the
// fields newer than the version asked for. Tests drive the store through CallHistoryTesting.h.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/callhistory/CHPredicate.h"
#include "platform/callhistory/CHRecentCall.h"
#include "platform/dispatch/Queue.h"

namespace platform::sqlite {
class Database;
class Transaction;
}  // namespace platform::sqlite

namespace platform::callhistory {

// Schema versions the store knows; fields appear at 5, 13, 17 and 20.
inline constexpr int kCurrentSchemaVersion = 20;
// A received store larger than this is not imported.
inline constexpr std::uint64_t kMaxImportedStoreBytes = 64ull << 20;
// How many records fetchAll answers at most.
inline constexpr std::size_t kFetchAllLimit = 100;

class DialmereDBClientHandle;

// Store-wide operations: location, data-store state, copies, protection, downgrade, deletion.
class CHDatabaseManager {
public:
    explicit CHDatabaseManager(DialmereDBClientHandle& handle) : handle_(handle) {}

    // The device's store (a device path); the 8-bit code says why there is none.
    static common::Result<std::string> getDBLocation(bool sandboxed, bool temporary);
    void reFetchState();
    bool createDataStore();
    // 0 none, 1 persistent, 2 temporary; tests set other values.
    std::int64_t dataStoreType();
    // Copies the store at `source` over `destination` (one consistent snapshot).
    static bool replacePersistentStore(const std::string& destination, const std::string& source);
    static bool makeDatabaseAtURLClassCDataProtected(const std::string& devicePath);
    // 0 on success, else an error code.
    static int downgradeDatabaseAtLocation(const std::string& devicePath, int version);
    static bool destroyDBAtLocation(const std::string& devicePath);
    void moveCallsFromTempDatabase();

private:
    DialmereDBClientHandle& handle_;
};

class DialmereDBClientHandle : public std::enable_shared_from_this<DialmereDBClientHandle> {
public:
    // The helper's handle on the device's store.
    static std::shared_ptr<DialmereDBClientHandle> createForServer();
    explicit DialmereDBClientHandle(std::string devicePath);
    ~DialmereDBClientHandle();
    DialmereDBClientHandle(const DialmereDBClientHandle&) = delete;
    DialmereDBClientHandle& operator=(const DialmereDBClientHandle&) = delete;

    const std::string& devicePath() const { return devicePath_; }
    CHDatabaseManager& manager() { return manager_; }

    common::Result<std::optional<CHRecentCall>> fetchObjectWithUniqueId(const std::string& uniqueId);
    common::Result<std::vector<CHRecentCall>> fetchAllObjectsWithUniqueId(const std::string& uniqueId);
    common::Result<std::vector<CHRecentCall>> fetchObjectsWithPredicate(const CHPredicate& predicate);
    // How many records it deleted.
    common::Result<std::int64_t> deleteWithPredicate(const CHPredicate& predicate);
    std::vector<CHRecentCall> fetchAll();
    std::vector<CHRecentCall> fetchAllNoLimit();
    // A stored call that denotes the same call (match()), or none.
    std::optional<CHRecentCall> matchCallWithFingerprint(const CHRecentCall& call);

    common::Result<void> createCallRecord(const CHRecentCall& call, bool save);
    // Unique id -> properties (kCallUpdateProperty* keys).
    common::Result<void> updateCallRecords(const std::map<std::string, common::Dictionary>& updates, bool save);
    // Deletes one record with that unique id; fails when there is none.
    common::Result<void> deleteObjectWithUniqueId(const std::string& uniqueId, bool save);
    common::Result<void> saveDatabase();

    // Creates every record in one transaction.
    bool createCallRecords(const std::vector<CHRecentCall>& calls);
    // Imports the records of the store file at `devicePath` (a peer's copy, opened untrusted).
    bool moveCallRecordsFromDatabaseAtURL(const std::string& devicePath);
    bool resetAllTimers();
    // Runs `body` on the handle's queue in one transaction: the handle's calls inside it see one
    // state of the store, and no other caller's change lands between them.
    common::Result<void> performTransaction(const std::function<common::Result<void>()>& body);
    // Runs `body` on the handle's queue with no transaction of its own: a batch of unsaved
    // changes and its save made inside it is whole, since no other caller's call (a bulk create
    // that would commit it early, a re-fetch that would close its connection) lands inside.
    void performBatch(const std::function<void()>& body);

private:
    friend class CHDatabaseManager;
    template <class F>
    auto onQueue(F&& body) -> decltype(body());
    common::Result<sqlite::Database*> database();
    common::Result<void> beginPending();
    common::Result<void> commitPending();
    common::Result<void> finishChange(bool save);
    common::Result<std::vector<CHRecentCall>> select(const std::string& where, const common::Array& values,
                                                     const std::vector<common::Array>& lists, std::string_view suffix = {});
    common::Result<void> insert(const CHRecentCall& call);

    const std::string devicePath_;
    const Queue queue_;
    std::unique_ptr<sqlite::Database> database_;
    std::unique_ptr<sqlite::Transaction> pending_;
    std::size_t pendingInserts_ = 0;
    CHDatabaseManager manager_{*this};
};

}  // namespace platform::callhistory
