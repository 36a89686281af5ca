#pragma once
// Compares the device capabilities an app requires ("UIRequiredDeviceCapabilities": an array
// of names each required true, or a dictionary of name -> required value) with what the
// device reports, and answers a match report:
//   "CapabilitiesMatch" (boolean), "MismatchedCapabilities" {name: the value that mismatched}
//   when it fails, "AppBlacklisted" true for an app on the installation blacklist.
// Only names on the device's capability list are asked of the device; any other name (a
// serial number, an identifier) reads as absent, which is false. Stateless; any thread.

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

inline constexpr std::string_view kKXCapabilitiesMatchKey = "CapabilitiesMatch";
inline constexpr std::string_view kKXMismatchedCapabilitiesKey = "MismatchedCapabilities";
inline constexpr std::string_view kKXAppBlacklistedKey = "AppBlacklisted";

class KXCapabilitiesManager {
public:
    static KXCapabilitiesManager& defaultManager();
    // Options: "CFBundleIdentifier" names the app checked. A list that is neither an array nor
    // a dictionary, or holds a name that is not a string, is error 66.
    common::Result<common::Dictionary> checkCapabilities(const common::Value& capabilities, const common::Dictionary* options) const;

private:
    KXCapabilitiesManager() = default;
};

}  // namespace kestor
