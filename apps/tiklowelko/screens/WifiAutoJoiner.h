#pragma once
// Adds the fixed open networks (and the one "UserDefinedUnprotectedSSID" of the app's defaults
// names) to the Wi-Fi manager's known networks so that the device joins them by itself, and
// removes them again on stop: exactly the ones begin added, even when the default changed in
// between. Nothing in the flow calls it. Main thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/wifi/WiFiManagerClient.h"

namespace tiklowelko {

class WelkoWifiAutoJoiner {
public:
    static WelkoWifiAutoJoiner& sharedInstance();
    static void beginAutojoiningWiFiNetworksShared() { sharedInstance().beginAutojoiningWiFiNetworks(); }
    static void stopAutojoiningWiFiNetworksShared() { sharedInstance().stopAutojoiningWiFiNetworks(); }

    WelkoWifiAutoJoiner() = default;
    ~WelkoWifiAutoJoiner() { stopAutojoiningWiFiNetworks(); }

    void beginAutojoiningWiFiNetworks();
    void stopAutojoiningWiFiNetworks();
    bool joining() const { return wifiManager_.has_value(); }

    static platform::wifi::Network createNetworkWithSSID(const std::string& ssid);
    // The networks to join now, in order: the three fixed ones, then the configured one.
    static std::vector<platform::wifi::Network> copyAutoJoinableWiFiNetworks();

private:
    std::optional<platform::wifi::WiFiManagerClient> wifiManager_;
    std::vector<platform::wifi::Network> added_;
};

}  // namespace tiklowelko
