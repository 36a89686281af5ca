#pragma once
// The system's extension-point definitions: one property list per extension point at
// "/System/Library/Platform/ExtensionPoints/<identifier>.plist", holding the Info.plist values
// an extension of that point gets by default ("XPCService", "NSExtension", ...).

#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace platform::bundle {

inline constexpr std::string_view kExtensionPointsDirectory = "/System/Library/Platform/ExtensionPoints";

// The definition; none when the system does not know the extension point (also for an
// identifier that cannot name a file of that folder).
std::optional<common::Dictionary> copyExtensionPointDefinition(std::string_view identifier);

}  // namespace platform::bundle
