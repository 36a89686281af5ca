#include "platform/callhistory/CallHistoryTesting.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/Users.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "platform/callhistory/CallDatabase.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/MetricsLogger.h"
#include "platform/callhistory/StoreSchema.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/sqlite/Database.h"

namespace platform::callhistory::testing {

namespace {

// The store belongs to the mobile user, as the helper and the wearer's apps run as mobile;
// tests run as root.
void giveStoreToMobile() {
    const auto mobile = common::fs::userNamed("mobile");
    if (!mobile) return;
    for (const std::string& path : {std::string(kStoreDirectory), std::string(kStorePath), std::string(kStorePath) + "-wal",
                                    std::string(kStorePath) + "-shm"})
        if (std::filesystem::exists(common::fs::hostPath(path))) (void)common::fs::setOwnerOfItem(path, mobile->uid, mobile->gid);
}

template <class F>
auto withStore(F&& body) -> decltype(body(std::declval<sqlite::Database&>())) {
    Queue queue = Queue::serial("com.tamsor.callhistory.testing");
    return queue.syncValue([&]() -> decltype(body(std::declval<sqlite::Database&>())) {
        TRY(common::fs::makeDirectories(common::fs::hostPath(std::string(kStoreDirectory)), 0755));
        sqlite::DatabaseOptions options;
        options.mode = 0644;
        options.queue = queue;
        options.schema.version = 1;
        options.schema.create = [](sqlite::Database& db) { return store::create(db); };
        auto result = [&] {
            sqlite::Database db(std::string(kStorePath), options);
            return body(db);
        }();
        giveStoreToMobile();
        return result;
    });
}

}  // namespace

common::Result<void> insertCalls(const std::vector<CHRecentCall>& calls, bool visible) {
    return withStore([&](sqlite::Database& db) {
        return db.transaction([&]() -> common::Result<void> {
            for (const CHRecentCall& call : calls) TRY(store::insertRecord(db, call, visible));
            return {};
        });
    });
}

common::Result<void> setVisibility(const std::string& uniqueId, bool visible) {
    return withStore([&](sqlite::Database& db) { return db.execute("UPDATE call SET visible = ? WHERE unique_id = ?", visible ? 1 : 0, uniqueId); });
}

common::Result<void> setDataStoreType(std::int64_t type) {
    return withStore([&](sqlite::Database& db) { return store::setMetadata(db, "store_type", common::Value(type)); });
}

common::Result<std::vector<CHRecentCall>> allCalls() {
    return withStore([&](sqlite::Database& db) -> common::Result<std::vector<CHRecentCall>> {
        std::vector<std::string> columns;
        for (const store::Field& field : store::fields()) columns.emplace_back(field.name);
        auto rows = TRY(db.prepare("SELECT " + store::selectList() + " FROM call ORDER BY id"));
        std::vector<CHRecentCall> out;
        while (TRY(rows.step())) out.push_back(TRY(store::recordFromRow(rows, columns)));
        return out;
    });
}

common::Result<void> failNext(std::string_view operation, std::int64_t count) {
    auto prefs = TRY(common::prefs::Preferences::forDomain("com.tamsor.callhistory.testing"));
    common::Dictionary counts;
    if (auto current = prefs.copyValue("FailNext"); current && current->dictionary()) counts = *current->dictionary();
    counts[std::string(operation)] = common::Value(count);
    return prefs.setValue("FailNext", common::Value(std::move(counts)));
}

common::Result<void> queryMetric(std::uint32_t identifier) {
    common::Dictionary info;
    info[std::string(kQueryMetricIdKey)] = common::Value(static_cast<std::int64_t>(identifier));
    return notecenter::postToDevice("distributed", {std::string(kQueryMetricTestNotification), std::nullopt, std::move(info)});
}

}  // namespace platform::callhistory::testing
