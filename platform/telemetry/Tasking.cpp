/*
 * Keeps named values in one property list that is read from disk on each access, with no cache. A
 * change reads the whole dictionary, edits one entry and writes the file back atomically.
 */
#include "platform/telemetry/Tasking.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::telemetry {

namespace {

std::filesystem::path taskingPath() { return common::fs::platformStateDir() / "telemetry" / "tasking.plist"; }

common::Dictionary readTasking() {
    auto value = common::plist::readFile(taskingPath());
    // A file that is missing, unreadable or not a dictionary counts as empty, so the next set
    // starts afresh.
    if (!value || !value->isDictionary()) return {};
    return *value->dictionary();
}

}  // namespace

std::optional<common::Value> taskingValue(std::string_view name) {
    common::Dictionary tasking = readTasking();
    auto found = tasking.find(name);
    if (found == tasking.end()) return std::nullopt;
    return found->second;
}

common::Result<void> setTaskingValue(std::string_view name, const common::Value& value) {
    common::Dictionary tasking = readTasking();
    if (value.isNull()) {
        // Removing a name that is not there still succeeds and rewrites the file.
        if (auto found = tasking.find(name); found != tasking.end()) tasking.erase(found);
    } else {
        tasking.insert_or_assign(std::string(name), value);
    }
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(common::Value(std::move(tasking))));
    std::error_code ec;
    std::filesystem::create_directories(taskingPath().parent_path(), ec);
    return common::fs::writeFileAtomically(taskingPath(), bytes, 0644);
}

}  // namespace platform::telemetry
