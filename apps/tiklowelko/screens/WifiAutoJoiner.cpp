#include "apps/tiklowelko/screens/WifiAutoJoiner.h"

#include <algorithm>

#include "apps/tiklowelko/support/SetupUtilities.h"

namespace tiklowelko {

namespace {
constexpr int kJoiningClientType = 1;
constexpr int kIdleClientType = 0;
constexpr std::int64_t kAccessPointMode = 2;
}  // namespace

WelkoWifiAutoJoiner& WelkoWifiAutoJoiner::sharedInstance() {
    static WelkoWifiAutoJoiner* instance = new WelkoWifiAutoJoiner;  // kept for the process
    return *instance;
}

platform::wifi::Network WelkoWifiAutoJoiner::createNetworkWithSSID(const std::string& ssid) {
    return platform::wifi::Network(
        common::Dictionary{{"SSID_STR", ssid}, {"SSID", common::Bytes(ssid.begin(), ssid.end())}, {"AP_MODE", kAccessPointMode}});
}

std::vector<platform::wifi::Network> WelkoWifiAutoJoiner::copyAutoJoinableWiFiNetworks() {
    std::vector<std::string> names{"Tamsor Store", "Tamsor Demo", "TamsorWiFi"};
    if (auto configured = OYAppDefault("UserDefinedUnprotectedSSID"); configured && !configured->stringOr("").empty())
        names.emplace_back(configured->stringOr(""));
    std::vector<platform::wifi::Network> networks;
    for (const auto& name : names) networks.push_back(createNetworkWithSSID(name));
    return networks;
}

void WelkoWifiAutoJoiner::beginAutojoiningWiFiNetworks() {
    if (!wifiManager_) {
        auto client = platform::wifi::WiFiManagerClient::create();
        if (!client) {
            OYSetupLog("Cannot reach the Wi-Fi manager: %@", client.error());
            return;
        }
        if (auto typed = client->setType(kJoiningClientType); !typed) {
            OYSetupLog("Cannot make the Wi-Fi client a joining one: %@", typed.error());
            return;
        }
        wifiManager_ = std::move(*client);
    }
    for (const auto& network : copyAutoJoinableWiFiNetworks()) {
        if (auto added = wifiManager_->addNetwork(network); !added) {
            OYSetupLog("Cannot add a network to join: %@", added.error());
            continue;
        }
        const bool known = std::any_of(added_.begin(), added_.end(), [&](const auto& n) { return n.ssid() == network.ssid(); });
        if (!known) added_.push_back(network);
    }
}

void WelkoWifiAutoJoiner::stopAutojoiningWiFiNetworks() {
    if (!wifiManager_) return;
    if (auto typed = wifiManager_->setType(kIdleClientType); !typed) OYSetupLog("Cannot set the Wi-Fi client idle: %@", typed.error());
    for (const auto& network : added_)
        if (auto removed = wifiManager_->removeNetwork(network); !removed) OYSetupLog("Cannot remove a joined network: %@", removed.error());
    added_.clear();
    wifiManager_.reset();
}

}  // namespace tiklowelko
