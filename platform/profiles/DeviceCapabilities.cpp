#include "platform/profiles/DeviceCapabilities.h"

#include <string>

#include "platform/device/Capabilities.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"

namespace platform::profiles {

common::Result<void> validateCapabilitiesRequiredByRestrictions(const common::Dictionary& restrictions, std::string_view incompatibilityKey,
                                                                common::Array arguments) {
    if (restrictedBoolState(restrictions, kFeaturePasscodeRequired) != 1) return {};
    const auto encrypts = device::deviceCapability(std::string(kHardwareEncryptionCapability));
    if (encrypts && encrypts->asBool() == true) return {};
    return common::Unexpected(errorWithDomain(kDeviceCapabilitiesErrorDomain, kDeviceCapabilitiesErrorMissing, incompatibilityKey, std::move(arguments)));
}

}  // namespace platform::profiles
