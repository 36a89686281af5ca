#include "daemons/brockeld/Lockstart.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/DeviceInfoValues.h"
#include "daemons/brockeld/DeviceKeyTable.h"
#include "daemons/brockeld/DeviceName.h"
#include "daemons/brockeld/InternationalValues.h"
#include "daemons/brockeld/ValueRequests.h"
#include "daemons/brockeld/pairing/KeyRolling.h"

namespace brockeld {

namespace {

constexpr std::string_view kStoreDirectory = "/private/var/root/Library/Brockel";

struct AttributeAssignment {
    const char* domain;
    const char* key;  // null for the whole domain
    std::initializer_list<int> attributes;
};

const AttributeAssignment kAttributeAssignments[] = {
    {nullptr, "StoredIdentity", {2}},
    {nullptr, "StoredIDBuild", {2}},
    {nullptr, "TrustedHostAttached", {1}},
    {nullptr, "HostAttached", {1}},
    {"com.tamsor.mobile.internal", "VoidWarranty", {2}},
    {"com.tamsor.mobile.restriction", "ProhibitAppInstall", {2, 3}},
    {"com.tamsor.mobile.restriction", "ProhibitAppDelete", {2, 3}},
    {nullptr, "IntegratedCircuitCardIdentity", {1}},
    {nullptr, "InternationalMobileSubscriberIdentity", {1}},
    {"com.tamsor.mobile.brockel.paired_hosts", nullptr, {1}},
    {nullptr, "InverseDeviceID", {2}},
    {nullptr, "SIMStatus", {1}},
    {nullptr, "PreviousSIMStatus", {2}},
    {"com.tamsor.mobile.backup", "Version", {1}},
    {nullptr, "PhoneNumber", {1}},
    {"com.tamsor.disk_usage", "MobileApplicationUsage", {1}},
    {"com.tamsor.disk_usage.factory", "MobileApplicationUsage", {1}},
    {nullptr, "FirstOberinWelkoCompletion", {2}},
    {"com.tamsor.mobile.Melodra", "MelodraSetupComplete", {0}},
    {"com.tamsor.mobile.Melodra", "FamilyID", {0}},
    {"com.tamsor.mobile.Melodra", "MinMelodraVersion", {0}},
    {"com.tamsor.mobile.Melodra", "MinDunmereVersion", {0}},
    {nullptr, "UntrustedHostBUID", {0, 8, 7}},
    {"com.tamsor.smf", "ScienceReportComplete", {0}},
    {"com.tamsor.smf", "IDLastSeenAtBoot", {0}},
    {"com.tamsor.smf", "IDLastSeenAtBootBuild", {0}},
    {nullptr, "IDAMConfig", {0}},
    {nullptr, "DevicePublicKey", {1, 0}},
    {nullptr, "DevicePrivateKey", {1, 2}},
    {"com.tamsor.mobile.wireless_brockel", "EnableWifiPairing", {0, 9}},
    {"com.tamsor.mobile.wireless_brockel", "EnableWifiDebugging", {0, 9}},
};

struct NotificationRegistration {
    const char* domain;
    const char* key;  // null for the whole domain
    const char* name;
    int mask;
};

const NotificationRegistration kNotifications[] = {
    {"com.tamsor.mobile.Melodra.store", "DSPersonID", "com.tamsor.mobile.brockel.MelodraAccountChanged", 6},
    {"com.tamsor.mobile.backup", nullptr, "com.tamsor.mobile.backup.domain_changed", 4},
    {"com.tamsor.mobile.data_sync", nullptr, "com.tamsor.mobile.data_sync.domain_changed", 1},
    {"com.tamsor.mobile.wireless_brockel", "EnableWifiDebugging", "com.tamsor.mobile.brockel.SalutelServiceChanged", 6},
    {"com.tamsor.mobile.wireless_brockel", "EnableWifiConnections", "com.tamsor.mobile.brockel.SalutelServiceChanged", 6},
    {"com.tamsor.mobile.wireless_brockel", "EnableWifiPairing", "com.tamsor.mobile.brockel.SalutelPairingServiceChanged", 6},
    {"com.tamsor.disk_usage", "MobileApplicationUsage", "com.tamsor.mobile.brockel.disk_usage_changed", 1},
    {"com.tamsor.brulio.developerdomain", "DeveloperStatus", "com.tamsor.mobile.brockel.developer_status_changed", 6},
    {"com.tamsor.oberinwelko", "com.tamsor.oberinwelko.backup_state", "com.tamsor.oberinwelko.backup_state", 6},
    {"com.tamsor.oberinwelko", "SetupState", "com.tamsor.oberinwelko.SetupStateChanged", 6},
    {nullptr, "DeviceName", "com.tamsor.mobile.brockel.device_name_changed", 6},
};

Name nameOf(const char* text) { return text ? Name(text) : Name(); }

void readSwitch(brockel_platform& platform, std::string_view preference, std::atomic<bool>& flag,
                const char* what) {
    auto value = platform.copy_preference(preference, kDaemonPreferences);
    if (!value) return;
    if (auto on = value->asBool()) {
        brockel_log("%s the %s preference", *on ? "Enabling" : "Disabling", what);
        flag = *on;
    } else {
        brockel_log("Value for %s is not a boolean", what);
    }
}

// The folder holds the pair records: only root may use it, whatever mode it was left with. A
// link in its place is not followed.
void secure_store_directory() {
    const auto path = common::fs::hostPath(kStoreDirectory);
    if (auto made = common::fs::makeDirectories(path, 0700); !made)
        brockel_log("Could not mkdir %s : %@", std::string(kStoreDirectory), made.error());
    common::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        brockel_log("couldn't open %s", std::string(kStoreDirectory));
        return;
    }
    if (::fchmod(folder.get(), 0700) != 0)
        brockel_log("Could not chmod %s: %s", std::string(kStoreDirectory), std::strerror(errno));
}

}  // namespace

data_ark* lockstart_local(brockel_platform& platform) {
    secure_store_directory();

    data_ark* store = data_ark_load({
        .post = [&platform](const std::string& name) { platform.post_notification(name); },
        .computed = [&platform](data_ark* store, Name domain, Name key) { return special_case_get(platform, store, domain, key); },
    });

    for (const auto& row : device_key_extra_table()) {
        data_ark_set_attr(store, nameOf(row.domain), row.key, kAttrImmutable);
        if (row.readable_outside_session) data_ark_set_attr(store, nameOf(row.domain), row.key, kAttrReadableWithoutSession);
        data_ark_set_attr(store, nameOf(row.domain), row.key, kAttrDeviceProperty);
        if (auto answer = platform.copy_property(row.property)) data_ark_set(store, nameOf(row.domain), row.key, *answer);
    }
    for (const auto& row : device_key_main_table()) {
        data_ark_set_attr(store, nameOf(row.domain), row.key, kAttrImmutable);
        data_ark_set_attr(store, nameOf(row.domain), row.key, kAttrDeviceProperty);
        if (row.readable_outside_session) data_ark_set_attr(store, nameOf(row.domain), row.key, kAttrReadableWithoutSession);
    }
    for (const auto& assignment : kAttributeAssignments)
        for (int attribute : assignment.attributes)
            data_ark_set_attr(store, nameOf(assignment.domain), nameOf(assignment.key), attribute);

    data_ark_set_attr(store, std::nullopt, "DeviceName", kAttrReadableWithoutSession);
    data_ark_set_attr(store, std::nullopt, "DeviceName", kAttrReadableByNetwork);
    auto name = copy_device_name(platform);
    if (!name) {
        if (auto property = platform.copy_property("DeviceName"); property && property->isString()) name = *property->string();
    }
    if (name) {
        set_device_name(platform, *name);
        data_ark_set(store, std::nullopt, "DeviceName", *name);
    }
    for (const char* key : {"ProductName", "HardwareModel", "ProductVersion", "ProductType"})
        data_ark_set_attr(store, std::nullopt, key, kAttrReadableByNetwork);
    data_ark_set_attr(store, std::nullopt, "DarkProductVersion", kAttrProtected);

    for (const auto& n : kNotifications)
        data_ark_register_notification(store, nameOf(n.domain), nameOf(n.key), n.name, n.mask);

    readSwitch(platform, "LogToDisk", gLogToDisk, "log to disk");
    readSwitch(platform, "ExtendedLogging", gExtendedLogging, "extended logging");
    if (platform.copy_preference("SecureCopyValue", kDaemonPreferences)) {
        brockel_log("enable brockel paranoia");
        data_ark_set_attr(store, std::nullopt, "SecureCopyValue", kAttrImmutable);
        data_ark_set(store, std::nullopt, "SecureCopyValue", "SCVEnabled");
    }

    data_ark_set(store, std::nullopt, "ProtocolVersion", "2");
    data_ark_set_attr(store, std::nullopt, "ProtocolVersion", kAttrReadableWithoutSession);
    if (!roll_keys(store, platform)) {
        brockel_log("Failed to roll pair records.");
        std::abort();
    }
    if (auto build = data_ark_copy(store, std::nullopt, "BuildVersion")) brockel_log("Build version: %@", *build);
    store_device_type(platform, store);
    international_startup(platform, store);
    return store;
}

}  // namespace brockeld
