#pragma once
// What restrictions require of the device itself. A required passcode protects the device's data
// only where its storage is encrypted under the passcode: the device must list
// "hardware-encryption" among its capabilities (platform/device/Capabilities.h).

#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kDeviceCapabilitiesErrorDomain = "TGDeviceCapabilitiesErrorDomain";
inline constexpr std::int64_t kDeviceCapabilitiesErrorMissing = 1;
inline constexpr std::string_view kHardwareEncryptionCapability = "hardware-encryption";

// Fails, with `incompatibilityKey` and its arguments as the error's text, when the restrictions
// need a capability the device lacks.
common::Result<void> validateCapabilitiesRequiredByRestrictions(const common::Dictionary& restrictions, std::string_view incompatibilityKey,
                                                                common::Array arguments);

}  // namespace platform::profiles
