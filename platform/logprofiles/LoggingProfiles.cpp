/*
 * Keeps the installed logging profile payloads as one array in a property-list file. Installing
 * and removing each lock the folder, read the whole array, change it and write it back; listing
 * only reads. A payload has no identifier and is found again by its full contents.
 */
#include "platform/logprofiles/LoggingProfiles.h"

#include <algorithm>

#include "common/core/ReverseDns.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/plist/PropertyList.h"

namespace platform::logprofiles {

namespace {

common::Result<common::fs::Directory> folder() {
    return common::fs::Directory::open(common::fs::hostPath(kLoggingProfilesFile).parent_path(), common::fs::Directory::Create::Yes);
}

constexpr const char* kFileName = "ProfilePayloads.plist";

// A file that is missing, unreadable or not an array reads as no payloads.
common::Array readAll(const common::fs::Directory& dir) {
    auto bytes = dir.readFile(kFileName);
    if (!bytes) return {};
    auto value = common::plist::read(*bytes);
    return value && value->array() ? *value->array() : common::Array{};
}

common::Result<void> writeAll(const common::fs::Directory& dir, const common::Array& payloads) {
    TRY_ASSIGN(const common::Bytes bytes, common::plist::writeBinary(common::Value(payloads)));
    // Replaced atomically, since installedProfilePayloads reads without the lock and must find
    // either the old array or the new one, not half of each.
    return dir.writeFileAtomically(kFileName, bytes, 0644);
}

// Looks only at "System" and "Subsystems"; other keys pass unchecked.
common::Result<void> check(const common::Dictionary& payload) {
    for (const auto& [key, value] : payload) {
        if (key == "System") {
            if (!value.dictionary()) return common::fail(common::PlatformError::Malformed, "System is no dictionary");
        } else if (key == "Subsystems") {
            if (!value.dictionary()) return common::fail(common::PlatformError::Malformed, "Subsystems is no dictionary");
            for (const auto& [name, settings] : *value.dictionary())
                if (!common::isValidReverseDns(name) || !settings.dictionary())
                    return common::fail(common::PlatformError::Malformed, "not a subsystem's settings: " + name);
        }
    }
    return {};
}

}  // namespace

common::Result<void> installProfilePayload(const common::Dictionary& payload) {
    TRY(check(payload));
    TRY_ASSIGN(const common::fs::Directory dir, folder());
    // Taken before the read, so two processes installing at once cannot both start from the same
    // array and lose one payload.
    TRY(dir.lockExclusively());
    common::Array payloads = readAll(dir);
    payloads.emplace_back(payload);
    return writeAll(dir, payloads);
}

void removeProfilePayload(const common::Dictionary& payload) {
    auto dir = folder();
    if (!dir || !dir->lockExclusively()) return;
    common::Array payloads = readAll(*dir);
    // Removes the first equal payload only, so one installed twice needs two removals. No match
    // leaves the file untouched.
    auto it = std::find(payloads.begin(), payloads.end(), common::Value(payload));
    if (it == payloads.end()) return;
    payloads.erase(it);
    (void)writeAll(*dir, payloads);
}

std::vector<common::Dictionary> installedProfilePayloads() {
    std::vector<common::Dictionary> out;
    auto dir = folder();
    if (!dir) return out;
    for (const common::Value& v : readAll(*dir))
        if (v.dictionary()) out.push_back(*v.dictionary());
    return out;
}

}  // namespace platform::logprofiles
