#include "daemons/brockeld/DevicePlatform.h"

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

}  // namespace brockeld
