#include "daemons/brockeld/services/DataClassDomain.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/services/ServiceArk.h"

namespace brockeld {

service_ark* _prepare_data_class_domain(data_ark* store, brockel_platform& platform) {
    service_ark* ark = service_ark_load();
    if (!platform.copy_property("DeviceClass")) {
        brockel_log("Could not load device class");
        return ark;
    }
    common::Value readOnly{common::Dictionary{}};
    readOnly.set("ReadOnly", true);
    const std::pair<const char*, common::Value> classes[] = {
        {"Bookmarks", common::Value(common::Dictionary{})},
        {"Calendars", common::Value(common::Dictionary{})},
        {"Contacts", common::Value(common::Dictionary{})},
        {"Mail Accounts", readOnly},
        {"Notes", common::Value(common::Dictionary{})},
        {"DeviceHandlesDefaultCalendar", common::Value(true)},
        {"SyncSupportsCalDAV", common::Value(true)},
        {"SupportsEncryptedBackups", common::Value(true)},
        {"DeviceSupportsClearingData", common::Value(true)},
    };
    for (const auto& [key, value] : classes) {
        data_ark_set_attr(store, kSyncDataClassDomain, key, kAttrImmutable);
        data_ark_set(store, kSyncDataClassDomain, key, value);
    }
    return ark;
}

}  // namespace brockeld
