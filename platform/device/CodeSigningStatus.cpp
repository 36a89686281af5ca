#include "platform/device/CodeSigningStatus.h"

namespace platform::device {

common::Result<std::uint32_t> codeSigningStatus(Device& device) {
    auto value = device.property(std::string(kCodeSigningStatusProperty));
    if (!value) {
        if (value.error().is(common::PlatformError::NotFound)) return kCodeSigningEnforcement;
        return common::fail(value.error());
    }
    return static_cast<std::uint32_t>(value->asUInt64().value_or(kCodeSigningEnforcement));
}

bool allowsPossiblyAdHocSignedCode(Device& device) {
    auto value = device.property(std::string(kAllowsPossiblyAdHocSignedCodeProperty));
    return value && value->isBool() && *value->asBool();
}

}  // namespace platform::device
