#include "daemons/zepd/protocol/KeepAliveMetadata.h"

#include "platform/device/Device.h"

namespace zepd {

std::string hardwareMachine(platform::device::Device& device) {
    auto type = device.property("ProductType");
    if (!type || !type->string()) return {};
    return *type->string();
}

KeepAliveMetadata KeepAliveMetadata::make(platform::device::Device& device, bool usingWWAN,
                                          const std::optional<std::string>& networkCode, std::int32_t keepAliveInterval,
                                          std::int32_t delayedResponseInterval,
                                          const std::optional<std::string>& hwVersion) {
    KeepAliveMetadata m;
    m.carrier = "Unknown";
    if (!usingWWAN) m.carrier = "WiFi";
    else if (networkCode && !networkCode->empty()) m.carrier = *networkCode;
    m.softwareVersion = "Unknown";
    m.softwareBuild = "Unknown";
    auto system = device.property("SystemVersion");
    if (system && system->dictionary()) {
        const common::Value versions(*system->dictionary());
        const std::string* version = versions.stringAt("ProductVersion");
        const std::string* build = versions.stringAt("ProductBuildVersion");
        if (version) m.softwareVersion = *version;
        if (build) m.softwareBuild = *build;
    }
    m.hardwareVersion = hwVersion ? *hwVersion : hardwareMachine(device);
    m.keepAliveInterval = keepAliveInterval;
    m.delayedResponseInterval = delayedResponseInterval;
    return m;
}

}  // namespace zepd
