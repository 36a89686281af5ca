#pragma once
// The reader of the profile store's manifests: "PayloadManifest.plist" in the system and the
// user storage directories, each {"OrderedProfiles": [identifier], "HiddenProfiles": [identifier],
// "ProfileFlags": {identifier: filter flags}}. A missing or unreadable manifest reads as empty; a
// profile without flags is an ordinary one of its store.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::profiles {

inline constexpr const char* kManifestFileName = "PayloadManifest.plist";
inline constexpr std::string_view kManifestProfileFlagsKey = "ProfileFlags";

// Filter flags: kind bits (ordinary, carrier) and store bits (user, system). A filter without
// store bits selects both stores, one without kind bits every kind: 3 is every profile, 9 the
// user's, 19 the system's, 17 the system's ordinary ones, 2 the carrier profiles.
inline constexpr std::int64_t kManifestFlagOrdinary = 1;
inline constexpr std::int64_t kManifestFlagCarrier = 2;
inline constexpr std::int64_t kManifestKindFlags = kManifestFlagOrdinary | kManifestFlagCarrier;
inline constexpr std::int64_t kManifestFlagUser = 8;
inline constexpr std::int64_t kManifestFlagSystem = 16;
inline constexpr std::int64_t kManifestStoreFlags = kManifestFlagUser | kManifestFlagSystem;

class Manifest {
public:
    static Manifest& shared();
    // The system store's hidden then ordered identifiers, then the user store's.
    std::vector<std::string> allInstalledProfileIdentifiers() const;
    std::vector<std::string> allInstalledUserProfileIdentifiers() const;
    // In the same order, those whose stored flags the filter selects.
    std::vector<std::string> identifiersOfProfilesWithFilterFlags(std::int64_t flags) const;
};

}  // namespace platform::profiles
