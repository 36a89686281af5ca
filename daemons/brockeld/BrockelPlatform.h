#pragma once
// What brockeld asks of the device: its properties, its names, its clock settings, its lock
// state, preferences and system notifications. Every setting changes the simulated device only,
// never the machine brockeld runs on. Tests inject their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "platform/dispatch/Once.h"

namespace brockeld {

// Lock states as the key-bag library reports them; kLockStateNoPasscode means none is set.
inline constexpr int kLockStateNoPasscode = 3;
// brockeld's own preference domain.
inline constexpr std::string_view kDaemonPreferences = "com.tamsor.mobile.brockeld";

struct device_type;

struct brockel_platform {
    virtual ~brockel_platform() = default;

    // The device's type, worked out once on first need (DeviceInfoValues.h).
    platform::Once device_type_once;
    std::shared_ptr<const device_type> device_type_known;

    // The device-property library; none when the device has no answer.
    virtual std::optional<common::Value> copy_property(std::string_view property) = 0;

    virtual std::optional<std::string> copy_computer_name() = 0;
    // Computer name, host name and local host name, committed together; false when refused.
    virtual bool set_device_names(const std::string& computer_name, const std::string& host_name) = 0;

    // The configuration-profile framework's answers.
    virtual bool device_name_change_allowed() = 0;
    virtual bool app_installation_allowed() = 0;
    virtual bool app_removal_allowed() = 0;
    virtual bool is_supervised() = 0;
    // The diagnostics-submission setting, which the crash-report library follows.
    virtual bool diagnostic_submission_enabled() = 0;
    virtual bool set_diagnostic_submission(bool allowed) = 0;

    virtual std::optional<std::string> copy_time_zone() = 0;
    virtual bool set_time_zone(const std::string& zone) = 0;

    virtual int lock_state() = 0;

    // Preferences of the mobile user; a domain of none is the global domain.
    virtual std::optional<common::Value> copy_preference(std::string_view key, std::optional<std::string_view> domain) = 0;
    virtual bool set_preference(std::string_view key, const common::Value& value, std::optional<std::string_view> domain) = 0;

    virtual void post_notification(const std::string& name) = 0;

    // The device's wall clock, as seconds since 1970.
    virtual bool set_clock(double seconds_since_1970) = 0;
    // A property of a driver-registry entry (a device-tree entry "IODeviceTree:<path>" is the
    // registry's service at <path>); none when the entry or the property is missing.
    virtual std::optional<common::Value> copy_registry_property(std::string_view path, std::string_view property) = 0;
    // The boot-time variables ("IODeviceTree:/options"); none when they cannot be read.
    virtual std::optional<common::Dictionary> copy_nvram() = 0;
    virtual bool set_nvram(const std::string& name, const common::Value& value) = 0;
    // Driver-registry services of a class: {"Path", "Name", "Class", "Properties"} each.
    virtual common::Array match_services(std::string_view service_class) = 0;
    // The languages the system offers, in its order, and a bundle's own localizations.
    virtual std::optional<common::Array> copy_system_languages() = 0;
    virtual std::optional<common::Array> copy_bundle_localizations(std::string_view bundle_path) = 0;
    // A power assertion of `type` under `name`; its id, or none when refused.
    virtual std::optional<std::uint64_t> create_power_assertion(const std::string& type, const std::string& name) = 0;
    virtual void release_power_assertion(std::uint64_t id) = 0;
};

}  // namespace brockeld
