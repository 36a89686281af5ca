#pragma once
// Facts about the device that brockeld gathers itself rather than asking the device-property
// library for one key: the boot-time variables, the SIM and phone number, developer tools,
// the passcode, the audio accessory mode, and the device type (which a test machine may fake).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/brockeld/DataArk.h"

namespace brockeld {

struct brockel_platform;

struct device_type {
    bool override = false;  // faked (test hardware)
    std::optional<std::string> product_type;
    std::optional<std::string> device_class;
    bool has_telephony = false;
    std::int32_t baseband_class = -1;  // device-tree "class" of "IODeviceTree:/baseband"
};

// The device's type, worked out once for the platform (the process's one) on first need: the
// preference MachineHack (or an FPGA product type) fakes a device without telephony.
const device_type& get_device_type_internal(brockel_platform& platform);
// A 4-byte device-tree property as a native integer; -1 (logged) when missing or of another size.
std::int32_t getDeviceTreeInt(brockel_platform& platform, std::string_view path, std::string_view property);
bool has_telephony(brockel_platform& platform);
// Stores TelephonyCapability, DeviceClass and ProductType when the type is faked; 0 otherwise.
int store_device_type(brockel_platform& platform, data_ark* store);

// The top-level device-information values; none for other keys or when the device has no answer.
std::optional<common::Value> device_info_get(brockel_platform& platform, std::string_view key);

std::optional<common::Value> copy_nvram_info(brockel_platform& platform);
// The device's number as the region format's country writes it.
std::optional<common::Value> copy_phonenumber(brockel_platform& platform);
// The "Info.plist" of the first subscription's carrier bundle the telephony client locates.
std::optional<common::Value> copy_carrier_bundle_info();
// "None" (no or an empty "/Developer"), "Standard" (a volume mounted there) or "Internal".
std::optional<common::Value> check_dev_tools_available();
// Sets "auto-boot" to "false" so the next boot stops in recovery; 0 or -1.
int disable_auto_boot(brockel_platform& platform);

}  // namespace brockeld
