#pragma once
// The managed preference domains that configuration profiles write for the mobile user: one
// property-list dictionary per domain, "/private/var/Managed Preferences/mobile/<domain>.plist",
// replaced as a whole under the same lock as every other preference write. A domain name is
// checked as isValidDomainName does (so "../x" never names a file elsewhere).

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace common::prefs {

inline constexpr const char* kManagedPreferencesDirectory = "/private/var/Managed Preferences/mobile";

Result<std::string> managedProfileDomainPath(std::string_view domain);
// The domain's managed values; none when it has no file (or the file holds no dictionary).
std::optional<Dictionary> managedDomainValues(std::string_view domain);
// Replaces the domain's managed values; an empty dictionary removes its file.
Result<void> writeManagedDomain(std::string_view domain, const Dictionary& values);

}  // namespace common::prefs
