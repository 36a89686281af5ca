/*
 * Maps a profile's identifier to the device paths of its files, and reads, tests and deletes what
 * lies there for the migrator's passes. Paths stay device paths until a helper touches the disk
 * and maps them with hostPath. The reads build on one another, and a failure at any step becomes
 * nullopt, so a caller that must tell a missing file from a damaged one also asks exists. The
 * legacy converters work on values in memory and leave the writing to their caller.
 */
#include "daemons/tavrind/tavrind/TGMigratorStore.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/security/Cms.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"

namespace tavrind::migration {

namespace profiles = platform::profiles;

std::string inStore(std::string_view name) { return std::string(profiles::kSystemProfileStorageDirectory) + "/" + std::string(name); }
std::string currentStubPath(const std::string& identifier) { return inStore(profiles::hashedFilenameWithExtension(identifier, "stub")); }
std::string oldStubPath(const std::string& identifier) { return inStore(profiles::oldStyleSafeFilenameHash(identifier) + ".stub"); }
std::string fullCopyPath(const std::string& identifier) { return inStore(profiles::oldStyleSafeFilenameHash(identifier)); }

// The user manifest is asked on each call and alone decides the store. An identifier it does not
// list gets the device store's path, even if no such profile is installed, and nothing here checks
// that the stub exists.
std::string installedStubPath(const std::string& identifier) {
    const auto users = profiles::Manifest::shared().allInstalledUserProfileIdentifiers();
    if (std::find(users.begin(), users.end(), identifier) == users.end()) return currentStubPath(identifier);
    return std::string(profiles::kUserProfileStorageDirectory) + "/" + profiles::hashedFilenameWithExtension(identifier, "stub");
}

// Looks at the entry itself and not at a link's target, so a dangling symlink counts as present
// and a caller that tests first will not move a file over it.
bool exists(const std::string& devicePath) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(common::fs::hostPath(devicePath), ec));
}

std::optional<common::Bytes> readData(const std::string& devicePath) {
    auto bytes = common::fs::readFile(common::fs::hostPath(devicePath));
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

std::optional<common::Value> readPropertyList(const std::string& devicePath) {
    auto value = common::plist::readFile(common::fs::hostPath(devicePath));
    return value ? std::optional(std::move(*value)) : std::nullopt;
}

std::optional<common::Dictionary> readDictionary(const std::string& devicePath) {
    auto value = readPropertyList(devicePath);
    return value && value->dictionary() ? std::optional(std::move(*value->dictionary())) : std::nullopt;
}

void removeItem(const std::string& devicePath) {
    std::error_code ec;
    std::filesystem::remove(common::fs::hostPath(devicePath), ec);
}

// An identifier listed under both keys comes out twice, and array entries that are not strings are
// skipped.
std::vector<std::string> manifestIdentifiers(const common::Dictionary& manifest) {
    std::vector<std::string> out;
    for (const char* key : {"HiddenProfiles", "OrderedProfiles"}) {
        auto it = manifest.find(key);
        if (it == manifest.end() || !it->second.array()) continue;
        for (const common::Value& identifier : *it->second.array())
            if (const std::string* text = identifier.string()) out.push_back(*text);
    }
    return out;
}

std::vector<std::string> installedProfileIdentifiers() {
    return profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(profiles::kManifestKindFlags);
}

// A failed verification is no error here: the input comes back whole with an empty signer list, so
// callers tell the two cases apart by signers.empty().
std::pair<common::Bytes, common::Array> unwrapSigned(const common::Bytes& data) {
    auto verified = platform::security::verifySignedData(data);
    if (!verified) return {data, {}};
    common::Array signers;
    for (const auto& signer : verified->signers) signers.emplace_back(signer.toDer());
    return {std::move(verified->content), std::move(signers)};
}

bool moveSignerCertificatesInProfileStubDictionary(common::Dictionary& stub) {
    auto it = stub.find("ProfileData");
    if (it == stub.end()) return false;
    // Existing SignerCerts are replaced only when signers were found. ProfileData of another type,
    // or unsigned, adds none, yet both old keys still go and the stub counts as changed.
    if (const common::Bytes* data = it->second.data()) {
        auto [content, signers] = unwrapSigned(*data);
        if (!signers.empty()) stub["SignerCerts"] = common::Value(std::move(signers));
    }
    stub.erase("ProfileData");
    stub.erase("SignerSummary");
    return true;
}

common::Array convertedLegacyHistory(const common::Array& passcodes) {
    common::Array history;
    const auto key = [](std::string_view k) { return std::string(k); };
    for (const common::Value& entry : passcodes) {
        common::Bytes hash;
        std::int64_t method = 0;
        if (entry.isInteger() && entry.asInt64()) {
            // The cast keeps the low 32 bits: 1234 (0x4D2) becomes D2 04 00 00, and -1 becomes FF
            // FF FF FF. Shifts give this order whatever the machine's own byte order.
            const auto n = static_cast<std::uint32_t>(*entry.asInt64());
            hash = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        } else if (const common::Bytes* data = entry.data()) {
            hash = *data;
            method = 1;
        } else {
            continue;
        }
        history.emplace_back(common::Dictionary{{key(tavrind::kPrivatePasscodeHistoryHashKey), common::Value(std::move(hash))},
                                                {key(tavrind::kPrivatePasscodeHistoryHashMethodKey), common::Value::int64(method)},
                                                {key(tavrind::kPrivatePasscodeHistorySaltKey), common::Value(common::Bytes{})}});
    }
    return history;
}

}  // namespace tavrind::migration
