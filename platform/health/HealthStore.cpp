/*
 * Each mutating call hands update() a small change to make to the state dictionary, which is read
 * from the file, altered and written back whole while storeMutex is held. The outcome, good or
 * bad, goes to the completion on a global queue. storedState() takes the same mutex, so within the
 * process it never reads in the middle of an update.
 */
#include "platform/health/HealthStore.h"

#include <sys/stat.h>

#include <functional>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"

namespace platform::health {

namespace {

std::mutex storeMutex;

common::Result<common::Dictionary> readState() {
    return common::plist::readDictionaryFile(common::fs::hostPath(kStoreFile), "the health store");
}

// Applies `change` to the file and answers on a global queue.
void update(common::Completion<void> completion, std::function<common::Result<void>(common::Dictionary&)> change) {
    // The lambda is called at once, so an early return from any step lands in result and still
    // reaches the completion. Its lock ends with it, before the completion is queued.
    common::Result<void> result = [&]() -> common::Result<void> {
        if (!HealthStore::isHealthDataAvailable())
            return common::fail(common::PlatformError::Unsupported, "health data is not available on this device");
        std::lock_guard lock(storeMutex);
        TRY_ASSIGN(common::Dictionary state, readState());
        // A change that fails returns here, before the write, and leaves the file as it was.
        TRY(change(state));
        TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(common::Value(std::move(state))));
        return common::fs::writeFileAtomically(common::fs::hostPath(kStoreFile), bytes);
    }();
    Queue::global().async([completion = std::move(completion), result = std::move(result)]() mutable {
        std::move(completion)(std::move(result));
    });
}

void setEntry(common::Dictionary& state, const char* table, const std::string& key, std::string value) {
    common::Value& entries = state[table];
    // A missing entry, or one of another type, is replaced by an empty table; other keys of an
    // existing table are kept.
    if (!entries.dictionary()) entries = common::Dictionary{};
    (*entries.dictionary())[key] = std::move(value);
}

}  // namespace

bool HealthStore::isHealthDataAvailable() {
    struct stat st {};
    return ::stat(common::fs::hostPath(kStoreDirectory).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void HealthStore::performMigration(common::Completion<void> completion) {
    update(std::move(completion), [](common::Dictionary& state) -> common::Result<void> {
        if (auto failure = state.find("MigrationFailure"); failure != state.end())
            return common::fail(common::PlatformError::Invalid, std::string(failure->second.stringOr("migration failed")));
        const common::Integer* done = state["DatabaseMigrations"].integer();
        // A missing or non-integer count is taken as 0, so the first migration stores 1 and the
        // next 2.
        const long long count = done ? static_cast<long long>(done->bits) : 0;
        state["DatabaseMigrations"] = common::Value(count + 1);
        return {};
    });
}

void HealthStore::setPreferredUnit(std::string unit, std::string quantityType, common::Completion<void> completion) {
    update(std::move(completion), [unit = std::move(unit), type = std::move(quantityType)](common::Dictionary& state) {
        setEntry(state, "PreferredUnits", type, unit);
        return common::Result<void>();
    });
}

void HealthStore::setServerURL(std::string url, std::string assetType, common::Completion<void> completion) {
    update(std::move(completion), [url = std::move(url), type = std::move(assetType)](common::Dictionary& state) {
        setEntry(state, "AssetServerURLs", type, url);
        return common::Result<void>();
    });
}

common::Result<common::Dictionary> HealthStore::storedState() {
    std::lock_guard lock(storeMutex);
    return readState();
}

}  // namespace platform::health
