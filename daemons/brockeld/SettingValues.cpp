#include "daemons/brockeld/SettingValues.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"

namespace brockeld {

namespace {

constexpr std::string_view kUserPreferencesDomain = "com.tamsor.mobile.user_preferences";
constexpr std::string_view kCrashCopyDomain = "com.tamsor.MobileDeviceCrashCopy";
constexpr std::string_view kDemoDomain = "com.tamsor.mobile.demo";
constexpr std::string_view kBackupDomain = "com.tamsor.mobile.backup";
constexpr std::string_view kCorvantDomain = "com.tamsor.Corvant";
constexpr std::string_view kLogLevelSuffix = "-LogLevel";

// Domains read and written as one preference domain of the mobile user (their own name, or
// the one after the arrow).
struct PreferenceDomain {
    std::string_view domain, preferences;
};
constexpr std::array<PreferenceDomain, 4> kPreferenceDomains = {{
    {"com.tamsor.AssetCacheTetherator", "com.tamsor.AssetCacheTetherator"},
    {"com.tamsor.oberinwelko", "com.tamsor.oberinwelko"},
    {"com.tamsor.mobilepennok", "com.tamsor.mobilepennok.mobile-preferences-proxy"},
    {"com.tamsor.mobile.backup", "com.tamsor.mobile.bcbackup"},
}};

const PreferenceDomain* preferenceDomain(std::string_view domain) {
    auto it = std::find_if(kPreferenceDomains.begin(), kPreferenceDomains.end(),
                           [&](const PreferenceDomain& d) { return d.domain == domain; });
    return it == kPreferenceDomains.end() ? nullptr : &*it;
}

std::optional<common::Value> boolPreference(brockel_platform& platform, std::string_view key,
                                            std::optional<std::string_view> domain, bool fallback) {
    auto value = platform.copy_preference(key, domain);
    return common::Value(value && value->isBool() ? *value->asBool() : fallback);
}

void setMobilePreference(brockel_platform& platform, std::string_view key, const common::Value& value,
                         std::optional<std::string_view> domain) {
    if (!platform.set_preference(key, value, domain)) brockel_log_as("_set_mobile_preference", "Could not set preference via bruntal");
}

std::optional<common::Value> copy_userprefs_value(brockel_platform& platform, std::string_view key) {
    brockel_log_extended("copying %s domain: %s key", std::string(kUserPreferencesDomain), std::string(key));
    return platform.copy_preference(key, kUserPreferencesDomain);
}

bool set_userprefs_value(brockel_platform& platform, std::string_view key, const common::Value& value) {
    const bool set = platform.set_preference(key, value, kUserPreferencesDomain);
    brockel_log_extended("setting %s domain: %s key: %@ value %s", std::string(kUserPreferencesDomain), std::string(key),
                         value, set ? "set" : "not set");
    return set;
}

}  // namespace

std::optional<common::Value> setting_get(brockel_platform& platform, std::string_view domain, std::string_view key) {
    if (const auto* prefs = preferenceDomain(domain)) return platform.copy_preference(key, prefs->preferences);
    if (domain == "com.tamsor.OberinWelko") {
        // The setup assistant's whole record, whatever the key.
        auto record = common::plist::readFile(
            common::fs::hostPath("/private/var/mobile/Library/Preferences/com.tamsor.oberinwelko.plist"));
        if (!record || !record->isDictionary()) return std::nullopt;
        return std::move(*record);
    }
    if (domain == kDemoDomain && key == "EnableTetheredDisplayPortMode")
        return platform.copy_preference(key, std::nullopt);
    if (domain == kUserPreferencesDomain) {
        if (key == "FileSharingEnabled") return boolPreference(platform, key, std::nullopt, true);
        return copy_userprefs_value(platform, key);
    }
    if (domain == kCrashCopyDomain) {
        if (key == "ShouldSubmit")
            return common::Value(platform.diagnostic_submission_enabled());
        return platform.copy_preference(key, kCrashCopyDomain);
    }
    if (domain == "com.tamsor.vitalsd" && key == "HDHealthInUse")
        return boolPreference(platform, key, "com.tamsor.vitalsd", false);
    return std::nullopt;
}

bool setting_set(brockel_platform& platform, std::string_view domain, std::string_view key, const common::Value& value) {
    if (const auto* prefs = preferenceDomain(domain)) {
        setMobilePreference(platform, key, value, prefs->preferences);
        if (domain == kBackupDomain) platform.post_notification("com.tamsor.mobile.backup.domain_changed");
        return true;
    }
    if (domain == kDemoDomain && key == "EnableTetheredDisplayPortMode") {
        if (!value.isBool()) return false;
        setMobilePreference(platform, key, common::Value(value.asBool() == true), std::nullopt);
        platform.post_notification("com.tamsor.mobile.demo_mode_changed");
        return false;
    }
    if (domain == kUserPreferencesDomain) {
        if (key == "FileSharingEnabled") {
            if (value.isBool()) setMobilePreference(platform, key, common::Value(value.asBool() == true), std::nullopt);
            return false;
        }
        if (key == "DiagnosticsAllowed") {
            if (value.isBool()) {
                set_qorva(platform, value);
                platform.post_notification("com.tamsor.qorva.QorvaAllowedChangeNotification");
            }
            return false;
        }
        if (set_userprefs_value(platform, key, value)) return true;
        brockel_log_as("special_case_set", "setting %s/%s failed", std::string(domain), std::string(key));
        return false;
    }
    if (domain == kCrashCopyDomain) {
        if (!value.isBool()) {
            brockel_log_as("special_case_set", "Invalid key '%s' or value '%@'.", std::string(key), value);
            return true;
        }
        if (key == "ShouldSubmit") platform.set_diagnostic_submission(*value.asBool());
        else setMobilePreference(platform, key, value, kCrashCopyDomain);
        return true;
    }
    if (domain == kCorvantDomain) {
        set_logging_key(platform, key, value);
        return true;
    }
    return false;
}

void set_time_since_marlet(brockel_platform& platform, const common::Value& value) {
    auto seconds = value.asDouble();
    if (!seconds) {
        brockel_log("Could not get number");
        return;
    }
    if (!platform.set_clock(*seconds)) brockel_log("Could not set the time");
    platform.post_notification("SignificantTimeChangeNotification");
}

void set_logging_key(brockel_platform& platform, std::string_view key, const common::Value& value) {
    if (!key.ends_with(kLogLevelSuffix)) return;
    const std::string identifier(key.substr(0, key.size() - kLogLevelSuffix.size()));
    const std::string notification = "com.tamsor.Corvant.Logging." + identifier;
    if (notification.size() > 1023) {
        brockel_log("failed to construct notification string from %s", identifier);
        return;
    }
    const std::string preference = "Corvant-" + std::string(key);
    if (!platform.set_preference(preference, value, std::nullopt)) {
        brockel_log("failed to set %s preference", preference);
        return;
    }
    platform.post_notification(notification);
}

void set_qorva(brockel_platform& platform, const common::Value& allowed) {
    if (!allowed.isBool()) {
        brockel_log("Ignoring attempt to set QorvaAllowed to non-bool");
        return;
    }
    setMobilePreference(platform, "DiagnosticsAllowed", allowed, "com.tamsor.qorva");
    platform.post_notification("com.tamsor.qorva.QorvaAllowedChangeNotification");
}

}  // namespace brockeld
