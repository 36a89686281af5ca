#include "platform/device/DeviceProfile.h"

namespace platform::device {

common::Dictionary defaultProfile(BuildKind kind) {
    const bool internal = kind == BuildKind::Internal;
    return common::Dictionary{
        {"DeviceName", "Wrist"},
        {"DeviceClass", "Watch"},
        {"ProductType", "Watch2,4"},
        {"HardwareModel", "N27aAP"},
        {"ProductVersion", "3.2"},
        {"BuildVersion", internal ? "14V500a" : "14V753"},
        {"ReleaseType", internal ? "Internal" : "User"},
        {"InternalBuild", internal},
        {"RegionCode", "LL"},
        {"RegionInfo", "LL/A"},
        {"SerialNumber", "FHLQ00000000"},
        {"UniqueDeviceID", "00008004-0000000000000001"},
        {"UniqueChipID", common::Value::uint64(0x1122334455667788ULL)},
        {"HasBaseband", false},
        {"DeviceSupportsNFC", true},
        {"DeviceSupportsHeartRate", true},
        {"DeviceSupportsAlwaysOnDisplay", false},
        {"HWModelStr", "N27aAP"},
    };
}

}  // namespace platform::device
