#pragma once
// The system's proxy settings, as the network configuration publishes them in the device's
// store ("State:/Network/Global/Proxies"): "HTTPSEnable", "HTTPSProxy", "HTTPSPort",
// "SOCKSEnable", "SOCKSProxy", "SOCKSPort". None when nothing is published. A tunnel through
// either is platform/sockets/ProxyTunnel.h.

#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace platform::network {

inline constexpr std::string_view kSystemProxiesStoreKey = "State:/Network/Global/Proxies";
inline constexpr std::string_view kProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr std::string_view kProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr std::string_view kProxiesHTTPSPort = "HTTPSPort";
inline constexpr std::string_view kProxiesSOCKSEnable = "SOCKSEnable";
inline constexpr std::string_view kProxiesSOCKSProxy = "SOCKSProxy";
inline constexpr std::string_view kProxiesSOCKSPort = "SOCKSPort";

std::optional<common::Dictionary> copySystemProxies();

}  // namespace platform::network
