#pragma once
// A device the paired-device registry knows: its identifier and properties (YEDevicePropertyName,
// YEDevicePropertyIsPaired once it has paired). The registry hands out one object per
// identifier, so screens compare devices by identity.

#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/runtime/Runtime.h"

namespace platform::companion {

class RegistryDevice : public runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(RegistryDevice)
public:
    RegistryDevice() = default;
    RegistryDevice(std::string identifier, common::Dictionary properties)
        : identifier_(std::move(identifier)), properties_(std::move(properties)) {}

    const std::string& identifier() const { return identifier_; }
    // None when the device has no such property.
    std::optional<common::Value> valueForProperty(std::string_view key) const;
    std::string description() const override;

    // The registry refreshes a known device's properties in place.
    void setProperties(common::Dictionary properties) { properties_ = std::move(properties); }

private:
    std::string identifier_;
    common::Dictionary properties_;
};

}  // namespace platform::companion
