#include "platform/profiles/ManagedApps.h"

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"

namespace platform::profiles {

ManagedAppManagerReader& ManagedAppManagerReader::shared() {
    static ManagedAppManagerReader* const reader = new ManagedAppManagerReader;
    return *reader;
}

common::Dictionary ManagedAppManagerReader::attributesByAppID() const {
    auto value = common::plist::readFile(common::fs::hostPath(kManagedAppAttributesFilePath));
    common::Dictionary apps;
    if (!value || !value->dictionary()) return apps;
    for (const auto& [bundleID, attributes] : *value->dictionary())
        if (attributes.dictionary()) apps.emplace(bundleID, attributes);
    return apps;
}

std::vector<std::string> ManagedAppManagerReader::managedAppIDs() const { return managedAppIDsWithFlags(0); }

std::vector<std::string> ManagedAppManagerReader::managedAppIDsWithFlags(std::uint32_t flags) const {
    std::vector<std::string> ids;
    for (const auto& [bundleID, attributes] : attributesByAppID()) {
        const common::Value* own = attributes.find(kManagedAppFlagsKey);
        const std::uint64_t appFlags = own ? own->asUInt64().value_or(0) : 0;
        if (flags == 0 || (appFlags & flags) != 0) ids.push_back(bundleID);
    }
    return ids;
}

}  // namespace platform::profiles
