#pragma once
// The device-attribute controller of the companion setup support library: the case's edition,
// material and internal size, its key colour and co-branding kind, read from the device profile
// on every call ("DeviceEdition", "DeviceMaterial", "DeviceInternalSize", "MaterialKeyColor" as
// [r, g, b], "HardwareBehavior"), and device-specific resource names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Color.h"

namespace platform::companionsetup {

inline constexpr const char* kEditionKey = "DeviceEdition";
inline constexpr const char* kMaterialKey = "DeviceMaterial";
inline constexpr const char* kInternalSizeKey = "DeviceInternalSize";
inline constexpr const char* kMaterialKeyColorKey = "MaterialKeyColor";
inline constexpr const char* kHardwareBehaviorKey = "HardwareBehavior";

// Which attributes a resource name carries.
namespace AttributeMask {
inline constexpr unsigned Edition = 1;
inline constexpr unsigned Material = 2;
inline constexpr unsigned Size = 4;
}  // namespace AttributeMask

class DeviceAttributes {
public:
    static DeviceAttributes& sharedDeviceController();

    std::int64_t edition() const;
    std::int64_t material() const;
    std::int64_t internalSize() const;
    ui::Color materialKeyColor() const;
    // 0 none; 1 and 2 the two co-branded kinds.
    std::int64_t hardwareBehavior() const;
    std::string attributesDescription() const;

    // "<base>" with "-e<edition>", "-m<material>", "-s<size>" for the bits of `mask`, in that
    // order (mask 4: "Loop-s1", 5: "Outro2-e1-s1", 6: "Outro2-m3-s1"); none for an empty base.
    std::optional<std::string> resourceString(std::string_view base, unsigned mask) const;
    std::optional<std::string> resourceString(std::string_view base, std::int64_t material, std::int64_t size,
                                              unsigned mask) const;

private:
    DeviceAttributes() = default;
};

}  // namespace platform::companionsetup
