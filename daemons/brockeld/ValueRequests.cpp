#include "daemons/brockeld/ValueRequests.h"

#include <sys/time.h>
#include <unicode/calendar.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/ComponentDomains.h"
#include "daemons/brockeld/DebugSwitches.h"
#include "daemons/brockeld/DeviceInfoValues.h"
#include "daemons/brockeld/DeviceKeyTable.h"
#include "daemons/brockeld/DeviceName.h"
#include "daemons/brockeld/DiskUsage.h"
#include "daemons/brockeld/InternationalValues.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/SettingValues.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "daemons/brockeld/pairing/TrustState.h"

namespace brockeld {

namespace {

constexpr std::string_view kPairedHostsDomain = "com.tamsor.mobile.brockel.paired_hosts";
constexpr std::string_view kRestrictionDomain = "com.tamsor.mobile.restriction";
constexpr std::string_view kGarvelDomain = "com.tamsor.mobile.garvel";
constexpr std::string_view kInternalDomain = "com.tamsor.mobile.internal";
constexpr std::size_t kMaxUntrustedHostIdLength = 50;

// Top-level values added to a whole-domain read, in this order.
constexpr std::array<std::string_view, 43> kTopLevelDomainKeys = {
    "PasswordProtected", "UniqueDeviceID", "TimeIntervalSince1970", "TimeZone", "TimeZoneOffsetFromUTC",
    "Uses24HourClock", "NonVolatileRAM", "SIMStatus", "BoardId", "ChipID", "SerialNumber", "MLBSerialNumber",
    "ModelNumber", "RegionInfo", "WiFiAddress", "EthernetAddress", "BluetoothAddress", "HardwareModel",
    "BuildVersion", "ProductVersion", "ProductName", "ReleaseType", "CPUArchitecture", "FirmwareVersion",
    "ProductionSOC", "UniqueChipID", "SupportedDeviceFamilies", "DieID", "DeviceColor", "SoftwareBundleVersion",
    "SDIOProductInfo", "SDIOManufacturerTuple", "InverseDeviceID", "ProductType", "DeviceClass", "PartitionType",
    "ProximitySensorCalibration", "CompassCalibration", "BasebandBoardSerialNumber", "WirelessBoardSerialNumber",
    "HardwarePlatform", "TelephonyCapability", "SoftwareBehavior"};
constexpr std::array<std::string_view, 9> kTelephonyDomainKeys = {
    "PhoneNumber", "BasebandRegionSKU", "BasebandVersion", "BasebandKeyHashInformation",
    "MobileSubscriberNetworkCode", "MobileSubscriberCountryCode", "SIMTrayStatus", "CarrierBundleInfoArray",
    "BasebandCertId"};
// Domains whose whole-domain read adds every device property of the domain.
constexpr std::array<std::string_view, 5> kDevicePropertyDomains = {
    "com.tamsor.mobile.internal", "com.tamsor.international", "com.tamsor.mobile.wireless_brockel",
    "com.tamsor.mobile.battery", "com.tamsor.mobile.software_behavior"};

std::string nameOr(Name name, std::string_view fallback) { return std::string(name.value_or(fallback)); }

Name stringKey(const common::Value& message, std::string_view key) {
    const std::string* value = message.stringAt(key);
    return value ? Name(*value) : Name();
}

bool isKnownTimeZone(const std::string& zone) {
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    return tz && *tz != icu::TimeZone::getUnknown();
}

std::optional<common::Value> timeZoneOffset(brockel_platform& platform) {
    auto zone = platform.copy_time_zone();
    if (!zone || !isKnownTimeZone(*zone)) return common::Value(0.0);
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*zone)));
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    tz->getOffset(icu::Calendar::getNow(), false, raw, dst, status);
    return common::Value(U_SUCCESS(status) ? (raw + dst) / 1000.0 : 0.0);
}

std::optional<common::Value> timeSince1970() {
    timeval now{};
    if (::gettimeofday(&now, nullptr) != 0) {
        brockel_log("Could not get current time");
        return std::nullopt;
    }
    return common::Value(static_cast<double>(now.tv_sec) + now.tv_usec / 1e6);
}

std::optional<common::Value> topLevelGet(brockel_platform& platform, std::string_view key) {
    if (key == "DevicePublicKey") {
        auto pem = copy_pairing_public_key();
        return pem ? std::optional<common::Value>(std::move(*pem)) : std::nullopt;
    }
    if (key == "DeviceName") {
        auto name = copy_device_name(platform);
        return name ? std::optional<common::Value>(*name) : std::nullopt;
    }
    if (auto info = device_info_get(platform, key)) return info;
    if (key == "TimeIntervalSince1970") return timeSince1970();
    if (key == "TimeZone") {
        auto zone = platform.copy_time_zone();
        return zone ? std::optional<common::Value>(*zone) : std::nullopt;
    }
    if (key == "TimeZoneOffsetFromUTC") return timeZoneOffset(platform);
    if (key == "Uses24HourClock") {
        auto pref = platform.copy_preference("TamsorICUForce24HourTime", std::nullopt);
        return common::Value(pref && pref->asBool() == true);
    }
    if (key == "MultiUserMode" || key == "MultiUserLoginWindow") return common::Value(false);
    if (key == "EscrowBag") {
        auto bag = escrow_bag_for_new_pairing();
        return bag ? std::optional<common::Value>(common::Value(std::move(*bag))) : std::nullopt;
    }
    return std::nullopt;
}

// Whether the local client's write or removal goes on; sets the warning when it is not entitled.
bool admitLocalChange(const conn_state* state, const std::optional<std::string>& label,
                      const common::Dictionary* entitlements, Name domain, Name key, int operation,
                      std::string& warning) {
    if (entitled_for_value(state, label, entitlements, domain, key, operation)) return true;
    // Unentitled local writes are refused whatever the enforcement switch says: otherwise any
    // local process could change the device.
    warning = "client " + label.value_or("NULL") + "'s entitlement plist must have a " +
              std::string(operation == kRequestSetValue ? kEntitlementFinegrainedSet : kEntitlementFinegrainedRemove) +
              " key whose value is an array containing the string " + nameOr(domain, "NULL") + "/" +
              nameOr(key, "NULL");
    return false;
}

void finishWithWarning(conn_state* state, common::Value& response, const std::optional<std::string>& label,
                       const std::string& warning) {
    if (!warning.empty()) {
        brockel_log("HEY!!!!! %s %s", label.value_or("BOGUS"), warning);
        response.set("Warning", warning);
    }
    send_response(state->conn, std::move(response));
}

// The checks before a value is stored; false refuses it.
bool verify_set(conn_state* state, Name domain, std::string_view key, const common::Value& value) {
    if (domain == kInternationalDomain) return international_verify(state->store, key, value);
    if (domain == kInternalDomain && key == "VoidWarranty" && !has_telephony(*state->platform)) return false;
    if (domain) return component_domain_verify(*domain, key);
    if (key == "DeviceName") {
        if (!state->platform->device_name_change_allowed() || !value.isString()) return false;
        return sanitize_device_name(*state->platform, *value.string()).has_value();
    }
    if (key == "UntrustedHostBUID") {
        if (!value.isString()) {
            brockel_log("attempted to set UntrustedHostID to a non-string");
            return false;
        }
        if (value.string()->size() > kMaxUntrustedHostIdLength) {
            brockel_log("attempted to set UntrustedHostID to a string of length %llu (too long)",
                        static_cast<unsigned long long>(value.string()->size()));
            return false;
        }
        return true;
    }
    if (key == "TimeZone") {
        // Only zones the zone database knows reach the device.
        if (!value.isString() || value.string()->find('.') != std::string::npos ||
            !isKnownTimeZone(*value.string())) {
            brockel_log("Timezone shenanigans");
            return false;
        }
    }
    return true;
}

// The effects of a stored value.
void special_case_set(conn_state* state, Name domain, std::string_view key, const common::Value& value) {
    brockel_platform& platform = *state->platform;
    if (domain == kInternationalDomain) return international_set(platform, key, value);
    if (domain == kDebugDomain) return debug_switch_set(platform, key, value);
    if (domain) {
        // Values handed over to their own component or domain leave the store.
        const auto handed = component_domain_set(platform, *domain, key, value);
        if (handed ? *handed : setting_set(platform, *domain, key, value)) data_ark_remove(state->store, domain, key);
        return;
    }
    if (key == "DeviceName") {
        set_device_name(platform, *value.string());
    } else if (key == "UntrustedHostBUID") {
        // The multiplexer names the attached host; the trust checks wait for it.
        set_host_identifier(*value.string());
    } else if (key == "TimeIntervalSince1970") {
        set_time_since_marlet(platform, value);
    } else if (key == "TimeZone") {
        if (!platform.set_time_zone(*value.string())) brockel_log("Could not set the time zone %s", *value.string());
    } else if (key == "Uses24HourClock") {
        if (!value.isBool()) return;
        platform.set_preference("TamsorICUForce24HourTime", value, std::nullopt);
        platform.post_notification("TamsorTimePreferencesChangedNotification");
        platform.post_notification("SignificantTimeChangeNotification");
    }
}

}  // namespace

bool enforce_fine_grained_entitlements(const conn_state* state) {
    auto value = data_ark_copy(state->store, std::nullopt, "SecureCopyValue");
    return value && value->string() && *value->string() == "SCVEnabled";
}

bool connection_can_get_key(const conn_state* state, Name domain, Name key, const std::optional<std::string>& label,
                            const common::Dictionary* entitlements, std::string* warning, bool wireless_channel) {
    std::string refusal;
    bool allowed;
    if (state->connection_type == kConnLocal) {
        if (data_ark_has_attr(state->store, domain, key, kAttrDeviceProperty)) {
            const auto* row = device_key_lookup(domain, key, true);
            refusal = "client " + label.value_or("BOGUS") + " must use QNCopyAnswer(" +
                      (row ? row->property_constant : "noKey") + ") instead of brockel_copy_value(" +
                      nameOr(domain, "NULL") + "," + nameOr(key, "NULL") + ")";
            allowed = false;
        } else if (entitled_for_value(state, label, entitlements, domain, key, kRequestGetValue)) {
            allowed = true;
        } else {
            refusal = "client " + label.value_or("BOGUS") + "'s entitlement plist must have a " +
                      std::string(kEntitlementFinegrainedGet) +
                      " key whose value is an array containing the string " + nameOr(domain, "NULL") + "/" +
                      nameOr(key, "NULL") + " (FATAL)";
            allowed = false;
        }
    } else {
        const bool secret = (!domain && key == "DevicePrivateKey") ||
                            (data_ark_has_attr(state->store, domain, key, kAttrProtected) &&
                             !data_ark_has_attr(state->store, domain, key, kAttrReadableInSession));
        if (secret) {
            // The identity's private key and protected values never leave the device to a host.
            allowed = false;
        } else if (state->session_id) {
            allowed = true;
        } else if (state->connection_type != kConnNetwork) {
            allowed = data_ark_has_attr(state->store, domain, key, kAttrReadableWithoutSession);
        } else {
            allowed = wireless_channel || data_ark_has_attr(state->store, domain, key, kAttrReadableByNetwork);
        }
    }
    if (!refusal.empty()) {
        if (warning) *warning = refusal;
        else brockel_log("%s", refusal);
    }
    return allowed;
}

std::optional<common::Value> special_case_get(brockel_platform& platform, data_ark* store, Name domain, Name key) {
    if (domain && *domain == kPairedHostsDomain)
        return common::Value(key && copy_pair_record_exists(common::Value(std::string(*key))));
    if (domain && is_disk_usage_domain(*domain)) return copy_disk_usage(platform, store, *domain, key);
    if (!key) return domain ? setting_get(platform, *domain, "") : std::nullopt;
    if (const auto* row = device_key_lookup(domain, key, false)) {
        auto answer = platform.copy_property(row->property);
        if (!answer) brockel_log("QNCopyAnswer(%s) returned NULL", row->property_constant);
        return answer;
    }
    if (!domain) return topLevelGet(platform, *key);
    if (*domain == kRestrictionDomain && *key == "ProhibitAppInstall") return common::Value(!platform.app_installation_allowed());
    if (*domain == kRestrictionDomain && *key == "ProhibitAppDelete") return common::Value(!platform.app_removal_allowed());
    if (*domain == kGarvelDomain && *key == "DeviceIsGarveld") return common::Value(platform.is_supervised());
    if (*domain == kInternationalDomain) return international_get(platform, *key);
    if (*domain == kDebugDomain) return debug_switch_get(platform, *key);
    if (*domain == kInternalDomain && *key == "DevToolsAvailable") return check_dev_tools_available();
    if (auto component = component_domain_get(*domain, *key)) return component;
    return setting_get(platform, *domain, *key);
}

void special_case_get_domain(const conn_state* state, Name domain, common::Dictionary& values) {
    brockel_platform& platform = *state->platform;
    auto add = [&](std::string_view key) {
        if (auto value = special_case_get(platform, state->store, domain, key))
            values.insert_or_assign(std::string(key), std::move(*value));
    };
    if (!domain) {
        for (auto key : kTopLevelDomainKeys) add(key);
        if (has_telephony(platform))
            for (auto key : kTelephonyDomainKeys) add(key);
        return;
    }
    for (auto filled : kDevicePropertyDomains) {
        if (*domain == filled) {
            device_key_fill_domain(domain, values, [&](std::string_view p) { return platform.copy_property(p); });
            return;
        }
    }
    component_domain_add(*domain, values);
}

void handle_get_value(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                      const common::Dictionary* entitlements) {
    auto response = create_response("GetValue");
    const Name domain = stringKey(message, "Domain");
    const Name key = stringKey(message, "Key");
    if (domain) response.set("Domain", std::string(*domain));
    if (key) response.set("Key", std::string(*key));
    if (domain) brockel_log_extended("%s attempting to get [%s]:[%s]", label.value_or("BOGUS"), *domain, nameOr(key, "NULL"));
    else brockel_log_extended("%s attempting to get [%s]", label.value_or("BOGUS"), nameOr(key, "NULL"));

    std::string warning;
    if (key && !connection_can_get_key(state, domain, key, label, entitlements, &warning, false)) {
        set_response_error(true, __func__, response, "GetProhibited");
        return finishWithWarning(state, response, label, warning);
    }
    if (!key && !domain && state->connection_type == kConnLocal)
        warning = "attempting to get [NULL]:[NULL]- fetch explicit values please!";
    auto value = data_ark_copy_with_conn_state(state, state->store, domain, key);
    if (!value) {
        set_response_error(false, __func__, response, "MissingValue");
    } else if (!key && value->isDictionary()) {
        common::Dictionary whole = *value->dictionary();
        special_case_get_domain(state, domain, whole);
        common::Dictionary readable;
        for (auto& [entryKey, entryValue] : whole) {
            if (connection_can_get_key(state, domain, entryKey, label, entitlements, nullptr, false))
                readable.emplace(entryKey, std::move(entryValue));
        }
        response.set("Value", common::Value(std::move(readable)));
    } else {
        response.set("Value", std::move(*value));
    }
    finishWithWarning(state, response, label, warning);
}

void handle_set_value(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                      const common::Dictionary* entitlements) {
    auto response = create_response("SetValue");
    const Name domain = stringKey(message, "Domain");
    const Name key = stringKey(message, "Key");
    const common::Value* value = message.find("Value");
    if (!key || !value) {
        set_response_error(true, __func__, response, "MissingKey");
        return send_response(state->conn, std::move(response));
    }
    response.set("Key", std::string(*key));
    response.set("Value", *value);
    if (domain) response.set("Domain", std::string(*domain));
    brockel_log_extended("%s attempting to set [%s]:[%s] to [%@] of type %ld", label.value_or("BOGUS"),
                         nameOr(domain, "NULL"), *key, *value, static_cast<long>(value->type()));

    std::string warning;
    const char* refusal = nullptr;
    if (data_ark_has_attr(state->store, domain, key, kAttrImmutable)) {
        refusal = "SetProhibited";
    } else if (data_ark_has_attr(state->store, domain, key, kAttrNeedsPasscode) &&
               state->platform->lock_state() == kLockStateNoPasscode) {
        refusal = "PasscodeRequired";
    } else {
        bool admitted = false;
        if (state->connection_type == kConnLocal)
            admitted = admitLocalChange(state, label, entitlements, domain, key, kRequestSetValue, warning);
        else if (data_ark_has_attr(state->store, domain, key, kAttrSettableWithoutSession))
            admitted = true;
        else if (state->session_id)
            admitted = !data_ark_has_attr(state->store, domain, key, kAttrProtected) &&
                       !data_ark_has_attr(state->store, domain, key, kAttrReadableInSession);
        if (!admitted) refusal = "SetProhibited";
        else if (!verify_set(state, domain, *key, *value)) refusal = "SetProhibited";
        else if (data_ark_set(state->store, domain, key, *value) != 0) refusal = "SetProhibited";
    }
    if (refusal) set_response_error(true, __func__, response, refusal);
    else special_case_set(state, domain, *key, *value);
    finishWithWarning(state, response, label, warning);
}

void handle_remove_value(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                         const common::Dictionary* entitlements) {
    auto response = create_response("RemoveValue");
    const Name domain = stringKey(message, "Domain");
    const Name key = stringKey(message, "Key");
    if (!key) {
        set_response_error(true, __func__, response, "MissingValue");
        return send_response(state->conn, std::move(response));
    }
    response.set("Key", std::string(*key));
    if (domain) response.set("Domain", std::string(*domain));
    brockel_log_extended("%s attempting to remove [%s]:[%s]", label.value_or("BOGUS"), nameOr(domain, "NULL"), *key);

    std::string warning;
    bool admitted = false;
    if (data_ark_has_attr(state->store, domain, key, kAttrImmutable)) {
        brockel_log("ImmutableValue");
    } else if (state->connection_type == kConnLocal) {
        admitted = admitLocalChange(state, label, entitlements, domain, key, kRequestRemoveValue, warning);
    } else {
        admitted = state->session_id && !data_ark_has_attr(state->store, domain, key, kAttrProtected) &&
                   !data_ark_has_attr(state->store, domain, key, kAttrReadableInSession);
    }
    if (!admitted || data_ark_remove(state->store, domain, key) != 0)
        set_response_error(true, __func__, response, "RemoveProhibited");
    else if (domain && is_store_domain(*domain))
        set_melodra_value(*domain, key, std::nullopt);
    finishWithWarning(state, response, label, warning);
}

}  // namespace brockeld
