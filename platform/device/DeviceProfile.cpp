#include "platform/device/DeviceProfile.h"

#include "platform/device/DeviceModels.h"

namespace platform::device {

common::Dictionary defaultProfile(BuildKind kind) {
    const bool internal = kind == BuildKind::Internal;
    return common::Dictionary{
        {"DeviceName", "Wrist"},
        {"DeviceClass", "Watch"},
        {"SystemLanguages", common::Array{"en", "fr", "de", "ja", "zh-Hans", "zh-Hant", "ko", "th", "es", "it"}},
        {"SupportedKeyboards", common::Array{"en_US", "fr_FR", "de_DE", "ja_JP-Kana", "th_TH"}},
        {"DiskUsage", common::Dictionary{{"TotalDiskCapacity", common::Value::uint64(32000000000ULL)},
                                         {"TotalSystemCapacity", common::Value::uint64(4000000000ULL)},
                                         {"TotalSystemAvailable", common::Value::uint64(1000000000ULL)},
                                         {"TotalDataCapacity", common::Value::uint64(28000000000ULL)},
                                         {"TotalDataAvailable", common::Value::uint64(20000000000ULL)},
                                         {"AmountDataReserved", common::Value::uint64(200000000ULL)},
                                         {"AmountDataAvailable", common::Value::uint64(19800000000ULL)},
                                         {"AmountRestoreAvailable", common::Value::uint64(3000000000ULL)}}},
        {"ProductType", std::string(models::kSimulatedProductType)},
        {"HardwareModel", std::string(models::kSimulatedHardwareModel)},
        {"ProductVersion", std::string(models::kProductVersion)},
        // The device families apps may target (4: the wrist) and the artwork traits asset
        // thinning falls back on.
        {"SupportedDeviceFamilies", common::Array{common::Value::int64(4)}},
        // The (CPU type, subtype) pairs of Mach-O slices the device runs: none, it runs its
        // host's executables.
        {"CPUGradeTable", common::Array{}},
        {"ArtworkTraits", common::Dictionary{{"CompatibleDeviceFallback", std::string(models::kThirdGeneration)},
                                             {"ArtworkDeviceIdiom", "watch"}}},
        {"BuildVersion", std::string(internal ? models::kInternalBuild : models::kCustomerBuild)},
        {"ReleaseType", internal ? "Internal" : "User"},
        {"InternalBuild", internal},
        // The system version dictionary programs read their build from, and the host's
        // multi-user configuration flags (bit 31: multi-user mode).
        {"SystemVersion", common::Dictionary{{"ProductName", std::string(models::kSystemName)},
                                             {"ProductVersion", std::string(models::kProductVersion)},
                                             {"ProductBuildVersion", std::string(internal ? models::kInternalBuild : models::kCustomerBuild)},
                                             {"ReleaseType", internal ? "Internal" : "User"}}},
        {"MultiUserFlags", common::Value::uint32(0)},
        // The code-signing status word every process reads (platform/device/CodeSigningStatus.h).
        {"CodeSigningStatus", common::Value::uint32(0x1000)},
        {"RegionCode", "LL"},
        {"RegionInfo", "LL/T"},
        {"SerialNumber", "TK0000000000"},
        {"WifiAddressData", common::Bytes{0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"UniqueDeviceID", "00000A21-0000000000000001"},
        {"UniqueChipID", common::Value::uint64(0x1122334455667788ULL)},
        {"HasBaseband", false},
        {"DeviceSupportsNFC", true},
        {"DeviceSupportsHeartRate", true},
        {"DeviceSupportsAlwaysOnDisplay", false},
        {"HWModelStr", std::string(models::kSimulatedHardwareModel)},
        // What apps may require of the device (the installation service's capability check).
        {"DeviceCapabilities", common::Dictionary{{"arm64", true}, {"watch-companion", true}, {"nfc", true},
                                                  {"heart-rate", true}, {"wifi", true}, {"bluetooth-le", true},
                                                  {"telephony", false}, {"always-on-display", false}, {"hardware-encryption", true}}},
        // The wrist device's screen and case, as the UI toolkit and the setup support read them.
        {"ScreenVariant", 1},
        {"DeviceEdition", 1},
        {"DeviceMaterial", 1},
        {"DeviceInternalSize", 1},
        {"MaterialKeyColor", common::Array{1.0, 149.0 / 255.0, 0.0}},
        {"HardwareBehavior", 0},
        // The retail demonstration mode of a store's display devices, and the performance
        // testing rigs, each change what some daemons do.
        {"StoreDemoMode", false},
        {"PerformanceTestingDevice", false},
    };
}

void keepSystemVersionInStep(common::Dictionary& profile) {
    auto system = profile.find("SystemVersion");
    if (system == profile.end() || !system->second.dictionary()) return;
    common::Dictionary version = *system->second.dictionary();
    for (const auto& [top, inner] : {std::pair{"BuildVersion", "ProductBuildVersion"}, std::pair{"ProductVersion", "ProductVersion"},
                                     std::pair{"ReleaseType", "ReleaseType"}})
        if (auto it = profile.find(top); it != profile.end()) version[inner] = it->second;
    system->second = common::Value(std::move(version));
}

}  // namespace platform::device
