#pragma once
// The reader of the profile store's manifests: "PayloadManifest.plist" in the system and the
// user storage directories, each {"OrderedProfiles": [identifier], "HiddenProfiles": [identifier]}.
// A missing or unreadable manifest reads as empty.

#include <string>
#include <vector>

namespace platform::profiles {

inline constexpr const char* kManifestFileName = "PayloadManifest.plist";

class Manifest {
public:
    static Manifest& shared();
    // The system store's hidden then ordered identifiers, then the user store's.
    std::vector<std::string> allInstalledProfileIdentifiers() const;
    std::vector<std::string> allInstalledUserProfileIdentifiers() const;
};

}  // namespace platform::profiles
