#include "platform/pairedsync/PreferencesSync.h"

#include <filesystem>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"

namespace platform::pairedsync {

namespace {

std::mutex recordMutex;

std::filesystem::path recordFile() { return common::fs::platformStateDir() / "pairedsync" / "pushes.plist"; }

common::Result<common::Array> readRecord() {
    std::error_code ec;
    if (!std::filesystem::exists(recordFile(), ec)) return common::Array{};
    TRY_ASSIGN(common::Value value, common::plist::readFile(recordFile()));
    if (!value.array()) return common::fail(common::PlatformError::Malformed, "bad sync record");
    return *value.array();
}

}  // namespace

common::Result<void> synchronizeUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys) {
    TRY_ASSIGN(auto preferences, common::prefs::Preferences::forDomain(domain));
    common::Array names;
    common::Dictionary values;
    for (const std::string& key : keys) {
        names.emplace_back(key);
        if (auto value = preferences.copyValue(key)) values[key] = *value;
    }
    std::lock_guard lock(recordMutex);
    TRY_ASSIGN(common::Array pushes, readRecord());
    pushes.emplace_back(common::Dictionary{{"Domain", domain}, {"Keys", std::move(names)}, {"Values", std::move(values)}});
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(common::Value(std::move(pushes))));
    TRY(common::fs::makeDirectories(recordFile().parent_path()));
    return common::fs::writeFileAtomically(recordFile(), bytes);
}

common::Result<common::Array> recordedPushes() {
    std::lock_guard lock(recordMutex);
    return readRecord();
}

}  // namespace platform::pairedsync
