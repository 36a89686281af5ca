#pragma once
// The system's proxy settings, as the network configuration publishes them in the device's
// store ("State:/Network/Global/Proxies"): "HTTPSEnable", "HTTPSProxy", "HTTPSPort",
// "SOCKSEnable", "SOCKSProxy", "SOCKSPort". None when nothing is published.

#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace platform::network {

inline constexpr std::string_view kSystemProxiesStoreKey = "State:/Network/Global/Proxies";
inline constexpr std::string_view kProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr std::string_view kProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr std::string_view kProxiesHTTPSPort = "HTTPSPort";
inline constexpr std::string_view kProxiesSOCKSEnable = "SOCKSEnable";

std::optional<common::Dictionary> copySystemProxies();

}  // namespace platform::network
