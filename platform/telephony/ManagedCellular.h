#pragma once
// The telephony side's managed cellular settings: what radio the device has, the one managed
// cellular profile a configuration profile installs, and the reset that makes the telephony
// side read the access-point settings again. The radio is read from kRadioCapabilitiesFile
// ({"HasCellular": bool, "HasGSM": bool}; absent: no radio), which tests script. The managed
// profile holds access-point passwords, so it lives in the system keychain, never in a file.

#include <optional>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::telephony {

inline constexpr const char* kRadioCapabilitiesFile = "/private/var/wireless/Library/Preferences/com.tamsor.radio.capabilities.plist";
inline constexpr const char* kAPNResetsFile = "/private/var/wireless/Library/Preferences/com.tamsor.apn.resets.plist";

bool hasCellular();
bool hasGSM();
common::Result<void> setRadioCapabilities(bool cellular, bool gsm);

// None when no managed profile is installed.
common::Result<std::optional<common::Dictionary>> managedCellularProfile();
common::Result<void> setManagedCellularProfile(const common::Dictionary& profile);
common::Result<void> clearManagedCellularProfile();

// The telephony client's reset of the access-point settings; each reset is counted.
common::Result<void> resetAPNSettings();
std::int64_t apnSettingsResetCount();

}  // namespace platform::telephony
