#include "daemons/brockeld/DevicePlatform.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "daemons/brockeld/BoundedWait.h"
#include "daemons/brockeld/BrockelLog.h"
#include "platform/device/Device.h"
#include "platform/device/Notifier.h"
#include "platform/dispatch/Queue.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/RestrictionManager.h"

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

bool copyHasMirrel() {
    struct stat info {};
    if (::lstat(common::fs::hostPath(kHomeScreenShellPath).c_str(), &info) != 0 && errno == ENOENT) {
        brockel_log("no Mirrel.app");
        return false;
    }
    brockel_log("found Mirrel.app");
    return true;
}

std::optional<common::Value> DevicePlatform::copy_property(std::string_view property) {
    return within<common::Value>(time_limit_, __func__, [&device = device_, name = std::string(property)]()
                                                            -> std::optional<common::Value> {
        auto value = device.property(name);
        if (!value || value->isNull()) return std::nullopt;
        return std::move(*value);
    });
}

std::optional<std::string> DevicePlatform::copy_computer_name() {
    return within<std::string>(time_limit_, __func__, [&device = device_]() -> std::optional<std::string> {
        auto values = device.storeValues({kSystemNamesKey});
        if (!values) return std::nullopt;
        auto it = values->find(kSystemNamesKey);
        if (it == values->end()) return std::nullopt;
        const std::string* name = it->second.stringAt("ComputerName");
        return name ? std::optional<std::string>(*name) : std::nullopt;
    });
}

bool DevicePlatform::set_device_names(const std::string& computer_name, const std::string& host_name) {
    common::Value names{common::Dictionary{}};
    names.set("ComputerName", computer_name);
    names.set("HostName", host_name);
    names.set("LocalHostName", host_name);
    auto set = within<bool>(time_limit_, __func__, [&device = device_, names = std::move(names)]() mutable {
        auto stored = device.setStoreValue(kSystemNamesKey, std::move(names));
        if (!stored) brockel_log_as("set_device_names", "SCPreferencesCommitChanges failed: %@", stored.error());
        return std::optional<bool>(stored.has_value());
    });
    return set.value_or(false);
}

bool DevicePlatform::device_name_change_allowed() {
    return platform::profiles::ProfileConnection::shared().isDeviceNameModificationAllowed();
}
bool DevicePlatform::app_installation_allowed() {
    return platform::profiles::ProfileConnection::shared().isAppInstallationAllowed();
}
bool DevicePlatform::app_removal_allowed() { return platform::profiles::ProfileConnection::shared().isAppRemovalAllowed(); }
bool DevicePlatform::is_supervised() { return platform::profiles::ProfileConnection::shared().isSupervised(); }

bool DevicePlatform::diagnostic_submission_enabled() {
    return platform::profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(
               platform::profiles::kFeatureDiagnosticsSubmissionAllowed) == platform::profiles::RestrictionManager::kYes;
}

bool DevicePlatform::set_diagnostic_submission(bool allowed) {
    auto set = platform::profiles::ProfileConnection::shared().setBoolValue(allowed, platform::profiles::kFeatureDiagnosticsSubmissionAllowed);
    if (!set) brockel_log_as("set_diagnostic_submission", "setBoolValue:forSetting: failed: %@", set.error());
    return set.has_value();
}

std::optional<std::string> DevicePlatform::copy_time_zone() {
    return within<std::string>(time_limit_, __func__, [&device = device_]() -> std::optional<std::string> {
        auto time = device.time();
        if (!time || time->timeZone.empty()) return std::nullopt;
        return time->timeZone;
    });
}

bool DevicePlatform::set_time_zone(const std::string& zone) {
    return within<bool>(time_limit_, __func__, [&device = device_, zone] {
               return std::optional<bool>(device.setTime(std::nullopt, zone).has_value());
           }).value_or(false);
}

int DevicePlatform::lock_state() {
    return within<int>(time_limit_, __func__, [&device = device_] {
               auto state = device.lockState();
               if (!state) return std::optional<int>(-1);
               if (!state->passcodeSet) return std::optional<int>(kLockStateNoPasscode);
               return std::optional<int>(state->locked ? 1 : 0);
           }).value_or(-1);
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
    return within<bool>(time_limit_, __func__, [&device = device_, offset = seconds_since_1970 - host] {
               return std::optional<bool>(device.setTime(offset, std::nullopt).has_value());
           }).value_or(false);
}

std::optional<common::Value> DevicePlatform::copy_registry_property(std::string_view path, std::string_view property) {
    return within<common::Value>(time_limit_, __func__, [&device = device_, path = std::string(path),
                                                         property = std::string(property)]() -> std::optional<common::Value> {
        auto services = device.matchServices(platform::device::ServiceMatch::byPath(path));
        const common::Dictionary* properties = services && !services->empty() ? services->front().dictionaryAt("Properties") : nullptr;
        if (!properties) return std::nullopt;
        auto value = properties->find(property);
        return value == properties->end() ? std::nullopt : std::optional<common::Value>(value->second);
    });
}

std::optional<common::Dictionary> DevicePlatform::copy_nvram() {
    return within<common::Dictionary>(time_limit_, __func__, [&device = device_]() -> std::optional<common::Dictionary> {
        auto variables = device.nvram();
        if (!variables) return std::nullopt;
        return std::move(*variables);
    });
}

bool DevicePlatform::set_nvram(const std::string& name, const common::Value& value) {
    return within<bool>(time_limit_, __func__, [&device = device_, name, value] {
               return std::optional<bool>(device.setNvram(name, value).has_value());
           }).value_or(false);
}

common::Array DevicePlatform::match_services(std::string_view service_class) {
    return within<common::Array>(time_limit_, __func__, [&device = device_, name = std::string(service_class)] {
               auto services = device.matchServices(platform::device::ServiceMatch::byClass(name));
               return std::optional<common::Array>(services ? std::move(*services) : common::Array{});
           }).value_or(common::Array{});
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

std::optional<std::uint64_t> DevicePlatform::create_power_assertion(const std::string& type, const std::string& name) {
    return within<std::uint64_t>(time_limit_, __func__, [&device = device_, type, name]() -> std::optional<std::uint64_t> {
        auto id = device.createAssertion(type, name);
        if (!id) return std::nullopt;
        return *id;
    });
}

void DevicePlatform::release_power_assertion(std::uint64_t id) {
    within<bool>(time_limit_, __func__, [&device = device_, id] {
        return std::optional<bool>(device.releaseAssertion(id).has_value());
    });
}

}  // namespace brockeld
