#include "platform/device/Capabilities.h"

#include "platform/device/Device.h"

namespace platform::device {

std::optional<common::Value> deviceCapability(const std::string& name) {
    auto capabilities = Device::shared().property("DeviceCapabilities");
    if (!capabilities || !capabilities->dictionary()) return std::nullopt;
    const common::Value* answer = capabilities->find(name);
    return answer ? std::optional<common::Value>(*answer) : std::nullopt;
}

common::Result<int> gradeCPUType(std::uint32_t cpuType, std::uint32_t cpuSubtype) {
    TRY_ASSIGN(common::Value table, Device::shared().property("CPUGradeTable"));
    if (!table.array()) return 0;
    for (const common::Value& pair : *table.array()) {
        const common::Array* p = pair.array();
        if (p && p->size() == 2 && (*p)[0].asInt64() == static_cast<std::int64_t>(cpuType) &&
            (*p)[1].asInt64() == static_cast<std::int64_t>(cpuSubtype))
            return 1;
    }
    return 0;
}

}  // namespace platform::device
