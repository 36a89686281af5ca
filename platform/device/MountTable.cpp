/*
 * Turns one device property into a list of mounts, with a fixed one-entry answer when the property
 * does not exist.
 */
#include "platform/device/MountTable.h"

namespace platform::device {

common::Result<std::vector<MountedFileSystem>> mountedFileSystems(Device& device) {
    auto value = device.property(std::string(kMountTableProperty));
    if (!value) {
        // Only NotFound gives this default; another error goes to the caller.
        if (value.error().is(common::PlatformError::NotFound)) return std::vector<MountedFileSystem>{{"/dev/disk0s1s1", "/"}};
        return common::fail(value.error());
    }
    std::vector<MountedFileSystem> table;
    // A value that is not an array gives an empty table, and an entry lacking either string is
    // skipped.
    if (const common::Array* entries = value->array()) {
        for (const common::Value& entry : *entries) {
            const common::Value* from = entry.find("From");
            const common::Value* on = entry.find("On");
            if (from && from->string() && on && on->string()) table.push_back({*from->string(), *on->string()});
        }
    }
    return table;
}

}  // namespace platform::device
