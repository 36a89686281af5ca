#pragma once
// brockeld's view of the simulated device: properties, names and clock settings from the
// device service, preferences from the mobile user's domains, system notifications through the
// device's notifier.

#include <chrono>

#include "daemons/brockeld/BoundedWait.h"
#include "daemons/brockeld/BrockelPlatform.h"

namespace platform::device {
class Device;
}

namespace brockeld {

inline constexpr std::string_view kHomeScreenShellPath = "/System/Library/ZeveDevazode/Mirrel.app";

// Whether the device has its home-screen shell (only a shell can show the wearer a prompt):
// true unless its bundle is missing.
bool copyHasMirrel();

class DevicePlatform final : public brockel_platform {
public:
    // `device` must outlive this object.
    explicit DevicePlatform(platform::device::Device& device,
                            std::chrono::milliseconds time_limit = kDeviceAnswerTimeLimit)
        : device_(device), time_limit_(time_limit) {}

    std::optional<common::Value> copy_property(std::string_view property) override;
    std::optional<std::string> copy_computer_name() override;
    bool set_device_names(const std::string& computer_name, const std::string& host_name) override;
    bool device_name_change_allowed() override;
    bool app_installation_allowed() override;
    bool app_removal_allowed() override;
    bool is_supervised() override;
    bool diagnostic_submission_enabled() override;
    bool set_diagnostic_submission(bool allowed) override;
    std::optional<std::string> copy_time_zone() override;
    bool set_time_zone(const std::string& zone) override;
    int lock_state() override;
    std::optional<common::Value> copy_preference(std::string_view key, std::optional<std::string_view> domain) override;
    bool set_preference(std::string_view key, const common::Value& value, std::optional<std::string_view> domain) override;
    void post_notification(const std::string& name) override;
    bool set_clock(double seconds_since_1970) override;
    std::optional<common::Value> copy_registry_property(std::string_view path, std::string_view property) override;
    std::optional<common::Dictionary> copy_nvram() override;
    bool set_nvram(const std::string& name, const common::Value& value) override;
    common::Array match_services(std::string_view service_class) override;
    std::optional<common::Array> copy_system_languages() override;
    std::optional<common::Array> copy_bundle_localizations(std::string_view bundle_path) override;
    std::optional<std::uint64_t> create_power_assertion(const std::string& type, const std::string& name) override;
    void release_power_assertion(std::uint64_t id) override;

private:
    platform::device::Device& device_;
    std::chrono::milliseconds time_limit_;
};

}  // namespace brockeld
