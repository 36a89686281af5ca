#include "platform/profiles/Manifest.h"

#include <string_view>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/TavrindProtocol.h"

namespace platform::profiles {

namespace {

void appendIdentifiers(std::string_view directory, std::vector<std::string>& out) {
    auto manifest = common::plist::readFile(common::fs::hostPath(std::string(directory) + "/" + kManifestFileName));
    if (!manifest || !manifest->dictionary()) return;
    for (const char* key : {"HiddenProfiles", "OrderedProfiles"}) {
        const common::Array* identifiers = manifest->arrayAt(key);
        if (!identifiers) continue;
        for (const common::Value& identifier : *identifiers)
            if (const std::string* s = identifier.string()) out.push_back(*s);
    }
}

bool selects(std::int64_t filter, std::int64_t stored) {
    const bool kind = !(filter & kManifestKindFlags) || (filter & stored & kManifestKindFlags);
    const bool store = !(filter & kManifestStoreFlags) || (filter & stored & kManifestStoreFlags);
    return kind && store;
}

void appendSelected(std::string_view directory, std::int64_t storeFlag, std::int64_t filter, std::vector<std::string>& out) {
    std::vector<std::string> identifiers;
    appendIdentifiers(directory, identifiers);
    auto manifest = common::plist::readFile(common::fs::hostPath(std::string(directory) + "/" + kManifestFileName));
    const common::Value* flags = manifest ? manifest->find(kManifestProfileFlagsKey) : nullptr;
    for (std::string& identifier : identifiers) {
        const common::Value* stored = flags ? flags->find(identifier) : nullptr;
        const std::int64_t value = stored && stored->asInt64() ? *stored->asInt64() : (storeFlag | kManifestFlagOrdinary);
        if (selects(filter, value)) out.push_back(std::move(identifier));
    }
}

}  // namespace

Manifest& Manifest::shared() {
    static Manifest* const manifest = new Manifest;
    return *manifest;
}

std::vector<std::string> Manifest::allInstalledProfileIdentifiers() const {
    std::vector<std::string> identifiers;
    appendIdentifiers(kSystemProfileStorageDirectory, identifiers);
    appendIdentifiers(kUserProfileStorageDirectory, identifiers);
    return identifiers;
}

std::vector<std::string> Manifest::identifiersOfProfilesWithFilterFlags(std::int64_t flags) const {
    std::vector<std::string> identifiers;
    appendSelected(kSystemProfileStorageDirectory, kManifestFlagSystem, flags, identifiers);
    appendSelected(kUserProfileStorageDirectory, kManifestFlagUser, flags, identifiers);
    return identifiers;
}

std::vector<std::string> Manifest::allInstalledUserProfileIdentifiers() const {
    std::vector<std::string> identifiers;
    appendIdentifiers(kUserProfileStorageDirectory, identifiers);
    return identifiers;
}

}  // namespace platform::profiles
