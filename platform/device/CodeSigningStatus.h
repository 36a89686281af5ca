#pragma once
// The process's code-signing status word (the kernel's status operation for the calling
// process). Enforcement (0x1000) is on for every process of a simulated device; only a profile
// switch ("CodeSigningStatus") clears it, as a boot argument would on a development device.

#include <cstdint>

#include "common/core/Result.h"
#include "platform/device/Device.h"

namespace platform::device {

inline constexpr std::uint32_t kCodeSigningEnforcement = 0x1000;
inline constexpr std::string_view kCodeSigningStatusProperty = "CodeSigningStatus";

common::Result<std::uint32_t> codeSigningStatus(Device& device = Device::shared());

// Whether the device runs code that may be signed ad hoc: the profile's
// "AllowsPossiblyAdHocSignedCode", off unless it is a true boolean (and off when the device
// cannot be asked).
inline constexpr std::string_view kAllowsPossiblyAdHocSignedCodeProperty = "AllowsPossiblyAdHocSignedCode";
bool allowsPossiblyAdHocSignedCode(Device& device = Device::shared());

}  // namespace platform::device
