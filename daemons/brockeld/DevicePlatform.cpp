#include "daemons/brockeld/DevicePlatform.h"

#include <sys/time.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "daemons/brockeld/BrockelLog.h"
#include "platform/device/Device.h"
#include "platform/device/Notifier.h"

namespace brockeld {

namespace {

// The dynamic store's entry for the device's names.
constexpr const char* kSystemNamesKey = "Setup:/System";

std::optional<common::prefs::Preferences> domainOf(std::optional<std::string_view> domain) {
    auto prefs = common::prefs::Preferences::forDomain(domain.value_or(common::prefs::kGlobalDomain));
    if (!prefs) return std::nullopt;
    return std::move(*prefs);
}

}  // namespace

std::optional<common::Value> DevicePlatform::copy_property(std::string_view property) {
    auto value = device_.property(std::string(property));
    if (!value || value->isNull()) return std::nullopt;
    return std::move(*value);
}

std::optional<std::string> DevicePlatform::copy_computer_name() {
    auto values = device_.storeValues({kSystemNamesKey});
    if (!values) return std::nullopt;
    auto it = values->find(kSystemNamesKey);
    if (it == values->end()) return std::nullopt;
    const std::string* name = it->second.stringAt("ComputerName");
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

bool DevicePlatform::set_device_names(const std::string& computer_name, const std::string& host_name) {
    common::Value names{common::Dictionary{}};
    names.set("ComputerName", computer_name);
    names.set("HostName", host_name);
    names.set("LocalHostName", host_name);
    auto set = device_.setStoreValue(kSystemNamesKey, std::move(names));
    if (!set) brockel_log("SCPreferencesCommitChanges failed: %@", set.error());
    return set.has_value();
}

std::optional<std::string> DevicePlatform::copy_time_zone() {
    auto time = device_.time();
    if (!time || time->timeZone.empty()) return std::nullopt;
    return time->timeZone;
}

bool DevicePlatform::set_time_zone(const std::string& zone) { return device_.setTime(std::nullopt, zone).has_value(); }

int DevicePlatform::lock_state() {
    auto state = device_.lockState();
    if (!state) return -1;
    if (!state->passcodeSet) return kLockStateNoPasscode;
    return state->locked ? 1 : 0;
}

std::optional<common::Value> DevicePlatform::copy_preference(std::string_view key,
                                                             std::optional<std::string_view> domain) {
    auto prefs = domainOf(domain);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}

bool DevicePlatform::set_preference(std::string_view key, const common::Value& value,
                                    std::optional<std::string_view> domain) {
    auto prefs = domainOf(domain);
    return prefs && prefs->setValue(key, value).has_value();
}

void DevicePlatform::post_notification(const std::string& name) { device_.notifier().post(name); }

bool DevicePlatform::set_clock(double seconds_since_1970) {
    // The device's clock is an offset from the machine's, which stays as it is.
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const double host = static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
    return device_.setTime(seconds_since_1970 - host, std::nullopt).has_value();
}

std::optional<common::Dictionary> DevicePlatform::copy_nvram() {
    auto variables = device_.nvram();
    if (!variables) return std::nullopt;
    return std::move(*variables);
}

bool DevicePlatform::set_nvram(const std::string& name, const common::Value& value) {
    return device_.setNvram(name, value).has_value();
}

common::Array DevicePlatform::match_services(std::string_view service_class) {
    auto services = device_.matchServices(platform::device::ServiceMatch::byClass(std::string(service_class)));
    return services ? std::move(*services) : common::Array{};
}

std::optional<common::Array> DevicePlatform::copy_system_languages() {
    auto languages = copy_property("SystemLanguages");
    if (!languages || !languages->isArray()) return std::nullopt;
    return *languages->array();
}

std::optional<common::Array> DevicePlatform::copy_bundle_localizations(std::string_view bundle_path) {
    // A bundle's localizations are its "<name>.lproj" folders.
    std::error_code error;
    std::filesystem::directory_iterator entries(common::fs::hostPath(bundle_path), error);
    if (error) return std::nullopt;
    common::Array localizations;
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        if (entry.is_directory(error) && entry.path().extension() == ".lproj" && name != "Base.lproj")
            localizations.emplace_back(name.substr(0, name.size() - 6));
    }
    return localizations;
}

}  // namespace brockeld
