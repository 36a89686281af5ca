#include "daemons/brockeld/DeviceInfoValues.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"

namespace brockeld {

namespace {

constexpr std::string_view kFakedMachine = "v42";
constexpr std::string_view kFakedProductType = "Pennok5,1";
constexpr std::string_view kFakedDeviceClass = "Pennok";
constexpr std::string_view kDeveloperPath = "/Developer";

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool is_empty_path(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    return error || entries == std::filesystem::directory_iterator();
}

}  // namespace

device_type get_device_type_internal(brockel_platform& platform) {
    device_type type;
    if (auto hack = platform.copy_preference("MachineHack", "com.tamsor.mobile.brockeld")) {
        type.override = true;
        const std::string* text = hack->string();
        if (!text || (lowered(*text) != lowered(std::string(kFakedMachine)) &&
                      lowered(*text) != lowered(std::string(kFakedProductType))))
            brockel_log("MachineHack value of '%@' is not supported; assuming %s", *hack, std::string(kFakedMachine));
    }
    if (!type.override) {
        auto product = platform.copy_property("ProductType");
        if (product && product->string()) type.product_type = *product->string();
        if (type.product_type && lowered(*type.product_type).find("ifpga") != std::string::npos) {
            brockel_log("This is an FPGA, faking out product type as %s", std::string(kFakedMachine));
            type.product_type.reset();
            type.override = true;
        }
    }
    if (!type.override) {
        auto baseband = platform.copy_property("HasBaseband");
        type.has_telephony = baseband && baseband->asBool() == true;
    } else {
        brockel_log("Overriding machine type with %s (%s)", std::string(kFakedMachine), std::string(kFakedProductType));
        type.product_type = std::string(kFakedProductType);
        type.device_class = std::string(kFakedDeviceClass);
        type.has_telephony = false;
    }
    brockel_log_extended("product_type: %@", type.product_type);
    return type;
}

bool has_telephony(brockel_platform& platform) { return get_device_type_internal(platform).has_telephony; }

int store_device_type(brockel_platform& platform, data_ark* store) {
    const device_type type = get_device_type_internal(platform);
    if (!type.override) return 0;
    data_ark_set(store, std::nullopt, "TelephonyCapability", common::Value(type.has_telephony));
    data_ark_set(store, std::nullopt, "DeviceClass", *type.device_class);
    return data_ark_set(store, std::nullopt, "ProductType", *type.product_type);
}

std::optional<common::Value> copy_nvram_info(brockel_platform& platform) {
    auto variables = platform.copy_nvram();
    if (!variables) {
        brockel_log("Could not find NVRAM via the driver registry");
        return std::nullopt;
    }
    return common::Value(std::move(*variables));
}

int disable_auto_boot(brockel_platform& platform) {
    static constexpr char kFalse[] = {'f', 'a', 'l', 's', 'e'};  // no terminator
    if (!platform.set_nvram("auto-boot", common::Value::bytes(kFalse, sizeof kFalse))) {
        brockel_log("Could not set auto-boot setting");
        return -1;
    }
    return 0;
}

std::optional<common::Value> copy_phonenumber(brockel_platform& platform) {
    auto number = platform.copy_property("PhoneNumber");
    if (!number) {
        brockel_log("CTSettingCopyMyPhoneNumber() returned NULL");
        return std::nullopt;
    }
    if (!number->isString()) {
        brockel_log("CTSettingCopyMyPhoneNumber() returned non-string: %@, but we're returning NULL anyway", *number);
        return std::nullopt;
    }
    if (number->string()->empty()) {
        brockel_log("CTSettingCopyMyPhoneNumber() returned an empty phone number - returning NULL");
        return std::nullopt;
    }
    return number;
}

std::optional<common::Value> check_dev_tools_available() {
    const auto developer = common::fs::hostPath(kDeveloperPath);
    if (is_empty_path(developer)) return common::Value("None");
    // A volume mounted at "/Developer" sits on another device than the folder holding it.
    struct stat own {}, parent {};
    if (::stat(developer.c_str(), &own) != 0 || ::stat(developer.parent_path().c_str(), &parent) != 0) {
        brockel_log("Can't stat %s: %s", std::string(kDeveloperPath), std::strerror(errno));
        return std::nullopt;
    }
    return common::Value(own.st_dev != parent.st_dev ? "Standard" : "Internal");
}

std::optional<common::Value> device_info_get(brockel_platform& platform, std::string_view key) {
    if (key == "NonVolatileRAM") return copy_nvram_info(platform);
    if (key == "PhoneNumber") return copy_phonenumber(platform);
    if (key == "IntegratedCircuitCardIdentity") return platform.copy_property("IntegratedCircuitCardIdentifier");
    if (key == "SIMStatus") return platform.copy_property("SIMStatus");
    if (key == "IDAMConfig") return common::Value(!platform.match_services("TamsorUSBDeviceAudioDevice").empty());
    if (key == "PasswordProtected") {
        const int state = platform.lock_state();
        return common::Value(state == -1 || state == 1 || state == 2);
    }
    return std::nullopt;
}

}  // namespace brockeld
