// The names of the managed network services (network-extension configurations a profile
// installed) and of the managed Wi-Fi networks. Both run on the delivering thread.

#include <memory>
#include <optional>

#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "platform/dispatch/Queue.h"
#include "daemons/tavrind/NewHandlers/TGVPNPayloadHandlers.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Value;
using profiles::kGeneralLog;

// One Wi-Fi client for the process, made on first use; a failed creation is tried again on the
// next call. Requests may arrive together, so it is made on its own queue.
std::optional<platform::wifi::WiFiManagerClient> wifiClient() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.tavrind.wifi-client");
    static std::optional<platform::wifi::WiFiManagerClient> client;
    std::optional<platform::wifi::WiFiManagerClient> copy;
    queue.sync([&] {
        if (!client) {
            auto made = platform::wifi::WiFiManagerClient::create();
            kGeneralLog.debug("Attempted to create WiFiManagerClient and got success status: %d", made ? 1 : 0);
            if (made) client.emplace(std::move(*made));
        }
        copy = client;
    });
    return copy;
}

// The Wi-Fi payloads' class operation: the SSIDs of the networks a profile installed.
Array wifiManagedNetworkNames() {
    Array names;
    auto client = wifiClient();
    if (!client) return names;
    const auto networks = client->copyNetworks().value_or(std::vector<platform::wifi::Network>{});
    kGeneralLog.debug("Checking %ld networks for profile-installed configurations...", static_cast<long>(networks.size()));
    for (const auto& network : networks) {
        if (!network.property(profiles::kPayloadUUIDKey)) {
            kGeneralLog.debug("Skipped Wi-Fi network missing UUID");
            continue;
        }
        const std::string ssid = network.ssid();
        if (ssid.empty()) {
            kGeneralLog.debug("Skipped Wi-Fi network missing SSID");
            continue;
        }
        names.emplace_back(ssid);
    }
    kGeneralLog.debug("Managed Wi-Fi networks: %@", Value(names));
    return names;
}

}  // namespace

void TGProfileServiceServer::managedTarnwickServiceIDs(Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    replyIfGiven(completion, {Value(TGVPNPayloadHandlerBase::managedServiceIDs())});
    assertion->touch();
}

void TGProfileServiceServer::managedWiFiNetworkNames(Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    replyIfGiven(completion, {Value(wifiManagedNetworkNames())});
    assertion->touch();
}

}  // namespace tavrind
