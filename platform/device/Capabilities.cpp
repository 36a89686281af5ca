#include "platform/device/Capabilities.h"

#include "platform/device/Device.h"

namespace platform::device {

std::optional<common::Value> deviceCapability(const std::string& name) {
    auto capabilities = Device::shared().property("DeviceCapabilities");
    if (!capabilities || !capabilities->dictionary()) return std::nullopt;
    const common::Value* answer = capabilities->find(name);
    return answer ? std::optional<common::Value>(*answer) : std::nullopt;
}

}  // namespace platform::device
