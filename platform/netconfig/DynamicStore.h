#pragma once
// The network configuration library's dynamic store, as far as clients post to it: a session
// under a name, the key of the global proxies, and a change notice for a key, which every
// process of the device hears as the notification kDynamicStoreNotificationPrefix + key.

#include <string>
#include <string_view>

#include "common/core/Result.h"

namespace platform::netconfig {

inline constexpr std::string_view kDynamicStoreNotificationPrefix = "com.tamsor.system.config.notify:";

// The entity keys of the proxies protocol and of the global proxies.
inline constexpr const char* kPropNetProxiesHTTPEnable = "HTTPEnable";
inline constexpr const char* kPropNetProxiesHTTPProxy = "HTTPProxy";
inline constexpr const char* kPropNetProxiesHTTPPort = "HTTPPort";
inline constexpr const char* kPropNetProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr const char* kPropNetProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr const char* kPropNetProxiesHTTPSPort = "HTTPSPort";
inline constexpr const char* kPropNetProxiesProxyAutoConfigEnable = "ProxyAutoConfigEnable";
inline constexpr const char* kPropNetProxiesProxyAutoConfigURLString = "ProxyAutoConfigURLString";
inline constexpr const char* kPropNetProxiesProxyAutoDiscoveryEnable = "ProxyAutoDiscoveryEnable";
inline constexpr const char* kPropNetProxiesFallBackAllowed = "FallBackAllowed";
inline constexpr const char* kPropNetProxiesBypassAllowed = "BypassAllowed";

class DynamicStore {
public:
    // Fails on an empty name.
    static common::Result<DynamicStore> create(std::string name);
    // "State:/Network/Global/Proxies".
    static std::string keyCreateProxies();
    // Tells every observer of `key` that its value changed.
    common::Result<void> notifyValue(std::string_view key) const;
    const std::string& name() const { return name_; }

private:
    explicit DynamicStore(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

}  // namespace platform::netconfig
