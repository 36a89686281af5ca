#include "platform/netconfig/DynamicStore.h"

#include "platform/notify/Notify.h"

namespace platform::netconfig {

common::Result<DynamicStore> DynamicStore::create(std::string name) {
    if (name.empty()) return common::fail(common::PlatformError::Invalid, "a dynamic store session needs a name");
    return DynamicStore(std::move(name));
}

std::string DynamicStore::keyCreateProxies() { return "State:/Network/Global/Proxies"; }

common::Result<void> DynamicStore::notifyValue(std::string_view key) const {
    return notify::post(std::string(kDynamicStoreNotificationPrefix) + std::string(key));
}

}  // namespace platform::netconfig
