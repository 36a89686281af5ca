/*
 * Keeps the app registry's database state as one dictionary on disk, with no copy held in memory.
 * Both writers pass a small edit to a shared read-modify-write helper, and readers load the file
 * anew on each call. One mutex covers the whole cycle, so two edits made in this process cannot
 * overwrite each other.
 */
#include "platform/appregistrydb/AppRegistryDatabase.h"

#include <functional>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::appregistrydb {

namespace {

std::mutex stateMutex;

common::Result<common::Dictionary> readState() {
    return common::plist::readDictionaryFile(common::fs::hostPath(kDatabaseStateFile), "the app registry database state");
}

// The mutex is not recursive, so a change that calls databaseState() or another writer here would
// deadlock. A failed read returns before the change runs and leaves the file as it was.
common::Result<void> update(const std::function<void(common::Dictionary&)>& change) {
    std::lock_guard lock(stateMutex);
    TRY_ASSIGN(common::Dictionary state, readState());
    change(state);
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(common::Value(std::move(state))));
    const auto host = common::fs::hostPath(kDatabaseStateFile);
    TRY(common::fs::makeDirectories(host.parent_path()));
    return common::fs::writeFileAtomically(host, bytes);
}

}  // namespace

bool databaseNeedsRebuild() {
    auto state = databaseState();
    // An unreadable state counts as no rebuild being asked for.
    if (!state) return false;
    auto flag = state->find("NeedsRebuild");
    return flag != state->end() && flag->second.asBool() == true;
}

common::Result<void> rebuildApplicationDatabases(bool systemApps, bool internal, bool user) {
    return update([&](common::Dictionary& state) {
        common::Value& rebuilds = state["Rebuilds"];
        if (!rebuilds.array()) rebuilds = common::Array{};
        rebuilds.array()->push_back(common::Dictionary{{"SystemApps", systemApps}, {"Internal", internal}, {"User", user}});
        state.erase("NeedsRebuild");
    });
}

common::Result<void> updateAppRemovalRestrictions() {
    return update([](common::Dictionary& state) {
        // A missing or non-integer count is taken as 0, so the first call stores 1.
        const common::Integer* count = state["RemovalRestrictionUpdates"].integer();
        state["RemovalRestrictionUpdates"] = common::Value((count ? static_cast<long long>(count->bits) : 0) + 1);
    });
}

common::Result<common::Dictionary> databaseState() {
    std::lock_guard lock(stateMutex);
    return readState();
}

}  // namespace platform::appregistrydb
