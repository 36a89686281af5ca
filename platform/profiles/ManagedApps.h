#pragma once
// Apps installed under management, as the device-management side records them: the dictionary
// at kManagedAppAttributesFilePath maps each managed app's bundle identifier to its attributes
// (a dictionary; kManagedAppFlagsKey, when present, holds the app's management flags). Read fresh
// on every question; a missing or malformed file means no managed apps.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr const char* kManagedAppAttributesFilePath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/ManagedAppAttributes.plist";
inline constexpr std::string_view kManagedAppFlagsKey = "TGManagedAppFlags";

class ManagedAppManagerReader {
public:
    static ManagedAppManagerReader& shared();

    // Bundle identifier -> attributes, for every managed app.
    common::Dictionary attributesByAppID() const;
    // The managed apps' bundle identifiers, in order.
    std::vector<std::string> managedAppIDs() const;
    // Flags 0: every managed app; otherwise the apps whose flags share a bit with `flags`.
    std::vector<std::string> managedAppIDsWithFlags(std::uint32_t flags) const;
};

}  // namespace platform::profiles
