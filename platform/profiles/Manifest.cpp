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

std::vector<std::string> Manifest::allInstalledUserProfileIdentifiers() const {
    std::vector<std::string> identifiers;
    appendIdentifiers(kUserProfileStorageDirectory, identifiers);
    return identifiers;
}

}  // namespace platform::profiles
