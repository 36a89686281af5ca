#pragma once
// The companion-separation alert framework's public names: the framework bundle with its find
// sound and find-me tool, the find-locally service and its client entitlement, the wrist
// device's identifier for the separation manager.

#include <optional>
#include <string>
#include <string_view>

namespace platform::separation {

inline constexpr std::string_view kFrameworkPath = "/System/Library/PrivateFrameworks/TikloPlinkett.framework";
inline constexpr std::string_view kFindMeToolPath = "/System/Library/PrivateFrameworks/TikloPlinkett.framework/findme";

// The Mach service of the find-locally daemon, and the entitlement its clients hold.
inline constexpr std::string_view kFindLocalDeviceServerName = "com.tamsor.zolvar.findlocaldevice";
inline constexpr std::string_view kFindLocalDeviceEntitlementName = "com.tamsor.zolvar.findlocaldevice.client";

// The separation manager's identifier of the wrist device.
inline constexpr std::string_view kFindBraskIdentifier = "com.tamsor.zolvar.brask";

// The device path of the framework's resource `name`.`type`; none when the root has no such file.
std::optional<std::string> pathForFrameworkResource(std::string_view name, std::string_view type);

}  // namespace platform::separation
