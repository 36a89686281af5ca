#pragma once
// The configuration profiles installed on the device, as the profile connection lists, fetches,
// installs and removes them. The stand-in keeps them in one state file that processes of every
// user change (kInstalledProfilesFileName in the shared platform state's "profiles" folder,
// platform/sharedstate) and a test loads from a fixture:
//   {"Profiles": [{"Identifier", "FriendlyName", "ProfileDescription", "UUID", "Organization",
//                  "ExpiryDate" (date), "Data" (the installed document), "IsMDM" (bool)}],
//    "InstallError": {"Domain", "Code", "Details"}}  (set: every install fails with it)
// An installed document is a property list whose "PayloadIdentifier" names it.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr const char* kInstalledProfilesFileName = "installed.plist";

// The framework's description of one installed profile.
struct ProfileInfo {
    std::optional<std::string> friendlyName;
    std::optional<std::string> profileDescription;
    std::optional<std::string> identifier;
    std::optional<std::string> UUID;
    std::optional<std::string> organization;
    std::optional<common::Date> expiryDate;
};

// The whole state, as a test loads a fixture and reads it back.
common::Result<common::Dictionary> installedProfilesState();
common::Result<void> setInstalledProfilesState(common::Dictionary state);

// The installed profiles other than the device-management one, in installation order; that
// one, if any, goes to `mdmProfile`.
std::vector<ProfileInfo> installedConfigurationProfileInfo(std::optional<ProfileInfo>* mdmProfile);
std::optional<common::Bytes> installedProfileDataWithIdentifier(std::string_view identifier);
// The installed profile's identifier, or the installation's error.
common::Result<std::string> installProfileData(const common::Bytes& data);
void removeProfileWithIdentifier(std::string_view identifier);

}  // namespace platform::profiles
