#include "daemons/brockeld/DeviceInfoValues.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <unicode/locid.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/InternationalValues.h"
#include "platform/appsupport/PhoneNumberFormat.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/telephony/TelephonyClient.h"

namespace brockeld {

namespace {

constexpr std::string_view kFakedMachine = "v42";
constexpr std::string_view kFakedProductType = "Pennok5,1";
constexpr std::string_view kFakedDeviceClass = "Pennok";
constexpr std::string_view kDeveloperPath = "/Developer";
constexpr std::string_view kBasebandEntry = "/baseband";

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

namespace {

device_type work_out_device_type(brockel_platform& platform) {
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
        type.baseband_class = getDeviceTreeInt(platform, kBasebandEntry, "class");
    } else {
        brockel_log("Overriding machine type with %s (%s)", std::string(kFakedMachine), std::string(kFakedProductType));
        type.product_type = std::string(kFakedProductType);
        type.device_class = std::string(kFakedDeviceClass);
        type.has_telephony = false;
        type.baseband_class = -1;
    }
    brockel_log("product_type: %@\n", type.product_type ? common::Value(*type.product_type) : common::Value());
    return type;
}

}  // namespace

const device_type& get_device_type_internal(brockel_platform& platform) {
    platform.device_type_once.call(
        [&platform] { platform.device_type_known = std::make_shared<const device_type>(work_out_device_type(platform)); });
    return *platform.device_type_known;
}

std::int32_t getDeviceTreeInt(brockel_platform& platform, std::string_view path, std::string_view property) {
    // A device-tree entry "IODeviceTree:<path>" is the registry's service at <path>.
    const std::string entry = "IODeviceTree:" + std::string(path);
    auto value = platform.copy_registry_property(path, property);
    if (!value) {
        brockel_log("no %s property of %s", std::string(property), entry);
        return -1;
    }
    const common::Bytes* data = value->data();
    if (!data || data->size() != sizeof(std::int32_t)) {
        brockel_log("value for %s property of %s is invalid (%@)", std::string(property), entry, *value);
        return -1;
    }
    std::int32_t number;
    std::memcpy(&number, data->data(), sizeof number);
    return number;
}

bool has_telephony(brockel_platform& platform) { return get_device_type_internal(platform).has_telephony; }

int store_device_type(brockel_platform& platform, data_ark* store) {
    const device_type& type = get_device_type_internal(platform);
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
    std::string formatted = *number->string();
    if (auto locale = copy_locale(platform); locale && locale->string()) {
        const std::string country = icu::Locale(locale->string()->c_str()).getCountry();
        if (!country.empty()) {
            if (auto written = platform::appsupport::copyFormattedPhoneNumber(formatted, lowered(country))) formatted = *written;
        }
    }
    if (formatted.empty()) {
        brockel_log("CTSettingCopyMyPhoneNumber() returned an empty phone number - returning NULL");
        return std::nullopt;
    }
    return common::Value(std::move(formatted));
}

namespace {

// The walk over the subscriptions for the first carrier bundle located: each answer of the
// telephony client (on its queue) asks the next, and the last releases the caller's wait.
struct carrier_bundle_walk : std::enable_shared_from_this<carrier_bundle_walk> {
    platform::telephony::TelephonyClient client{platform::Queue::serial("com.tamsor.mobile.brockeld.telephony")};
    std::vector<platform::telephony::SubscriptionContext> contexts;
    std::size_t at = 0;
    std::optional<std::string> location;
    platform::Semaphore answered;

    void start() {
        client.getSubscriptionInfo([self = shared_from_this()](common::Result<std::vector<platform::telephony::SubscriptionContext>> info) {
            if (!info) {
                brockel_log_as("copy_carrier_bundle_info", "Error while getting subscription information for carrier bundle: %@", info.error());
                return self->answered.signal();
            }
            self->contexts = std::move(*info);
            self->next();
        });
    }
    void next() {
        while (at < contexts.size() && contexts[at].slotId == 0) ++at;
        if (at == contexts.size()) return answered.signal();
        client.copyCarrierBundleLocation(contexts[at++], [self = shared_from_this()](common::Result<std::string> found) {
            if (found) {
                self->location = std::move(*found);
                return self->answered.signal();
            }
            brockel_log_as("copy_carrier_bundle_info", "Could not get the carrier bundle info file path: %@", found.error());
            self->next();
        });
    }
};

}  // namespace

std::optional<common::Value> copy_carrier_bundle_info() {
    auto wait = std::make_shared<carrier_bundle_walk>();
    wait->start();
    wait->answered.wait();
    if (!wait->location) {
        brockel_log("Failed to query bundle location");
        return std::nullopt;
    }
    const std::string info = *wait->location + "/Info.plist";
    auto loaded = common::plist::readFile(common::fs::hostPath(info));
    if (!loaded || !loaded->isDictionary()) {
        brockel_log("Could not load %s", info);
        return std::nullopt;
    }
    return std::move(*loaded);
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
    if (key == "CarrierBundleInfo") return copy_carrier_bundle_info();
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
