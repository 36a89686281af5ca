#include "daemons/tavrind/tavrind/TGMigratorStore.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"

namespace tavrind::migration {

namespace profiles = platform::profiles;

std::string inStore(std::string_view name) { return std::string(profiles::kSystemProfileStorageDirectory) + "/" + std::string(name); }
std::string currentStubPath(const std::string& identifier) { return inStore(profiles::hashedFilenameWithExtension(identifier, "stub")); }
std::string oldStubPath(const std::string& identifier) { return inStore(profiles::oldStyleSafeFilenameHash(identifier) + ".stub"); }
std::string fullCopyPath(const std::string& identifier) { return inStore(profiles::oldStyleSafeFilenameHash(identifier)); }

std::string installedStubPath(const std::string& identifier) {
    const auto users = profiles::Manifest::shared().allInstalledUserProfileIdentifiers();
    if (std::find(users.begin(), users.end(), identifier) == users.end()) return currentStubPath(identifier);
    return std::string(profiles::kUserProfileStorageDirectory) + "/" + profiles::hashedFilenameWithExtension(identifier, "stub");
}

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

}  // namespace tavrind::migration
