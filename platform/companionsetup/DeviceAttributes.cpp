#include "platform/companionsetup/DeviceAttributes.h"

#include "platform/device/Device.h"

namespace platform::companionsetup {

namespace {
std::int64_t integerProperty(const char* key, std::int64_t fallback) {
    auto value = device::Device::shared().property(key);
    if (!value) return fallback;
    return value->asInt64().value_or(fallback);
}
}  // namespace

DeviceAttributes& DeviceAttributes::sharedDeviceController() {
    static DeviceAttributes* attributes = new DeviceAttributes;  // lives through static destruction
    return *attributes;
}

std::int64_t DeviceAttributes::edition() const { return integerProperty(kEditionKey, 0); }
std::int64_t DeviceAttributes::material() const { return integerProperty(kMaterialKey, 0); }
std::int64_t DeviceAttributes::internalSize() const { return integerProperty(kInternalSizeKey, 0); }
std::int64_t DeviceAttributes::hardwareBehavior() const { return integerProperty(kHardwareBehaviorKey, 0); }

ui::Color DeviceAttributes::materialKeyColor() const {
    auto value = device::Device::shared().property(kMaterialKeyColorKey);
    if (value)
        if (const common::Array* rgb = value->array(); rgb && rgb->size() >= 3)
            return ui::Color::rgb((*rgb)[0].asDouble().value_or(0), (*rgb)[1].asDouble().value_or(0),
                                  (*rgb)[2].asDouble().value_or(0), rgb->size() > 3 ? (*rgb)[3].asDouble().value_or(1) : 1);
    return ui::Color::systemOrange();
}

std::string DeviceAttributes::attributesDescription() const {
    return "edition " + std::to_string(edition()) + ", material " + std::to_string(material()) + ", size " +
           std::to_string(internalSize()) + ", hardware behaviour " + std::to_string(hardwareBehavior());
}

std::optional<std::string> DeviceAttributes::resourceString(std::string_view base, unsigned mask) const {
    return resourceString(base, material(), internalSize(), mask);
}

std::optional<std::string> DeviceAttributes::resourceString(std::string_view base, std::int64_t material, std::int64_t size,
                                                            unsigned mask) const {
    if (base.empty()) return std::nullopt;
    std::string name(base);
    if (mask & AttributeMask::Edition) name += "-e" + std::to_string(edition());
    if (mask & AttributeMask::Material) name += "-m" + std::to_string(material);
    if (mask & AttributeMask::Size) name += "-s" + std::to_string(size);
    return name;
}

}  // namespace platform::companionsetup
