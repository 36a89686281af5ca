#pragma once
// The networking stack's call that stops every session of a VPN plug-in before the plug-in is
// replaced or removed. Simulated: each stop is one record of the feed "netconfig-vpn-stops"
// (platform/simfeed), which tests in any process of the root read; `stopped` runs exactly
// once, on another thread.

#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"

namespace platform::netconfig {

void stopVPNPluginSessions(const std::string& pluginIdentifier, common::OnceCallback<void()> stopped);
// The identifiers stopped so far, in order.
common::Result<std::vector<std::string>> stoppedVPNPlugins();

}  // namespace platform::netconfig
