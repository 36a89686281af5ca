#include "plugins/migrator/WirelessNetworkMigrator/WirelessNetworkMigrator.h"
#include "platform/device/DeviceModels.h"

#include <algorithm>
#include <array>
#include <functional>

#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "platform/device/Device.h"
#include "platform/netconfig/NetworkPreferences.h"

namespace {

namespace wifi = platform::wifi;
using wifi::Network;
using wifi::WiFiManagerClient;

constexpr common::Log kLog{"com.tamsor.wifi", "migrator"};

void check(const common::Result<void>& result, const char* step) {
    if (!result) kLog.error("%{public}s: %@", step, result.error());
}

std::optional<common::Value> deviceProperty(const char* key) {
    auto value = platform::device::Device::shared().property(key);
    if (!value) return std::nullopt;
    return *value;
}

// Runs `change` on every network of the list; a changed network is stored at once.
void forEachNetwork(WiFiManagerClient& client, const char* step, const std::function<bool(Network&)>& change) {
    auto networks = client.copyNetworks();
    if (!networks) return;
    for (Network& network : *networks)
        if (change(network)) check(client.updateNetwork(network), step);
}

bool removeProperty(Network& network, std::string_view name) {
    if (!network.property(name)) return false;
    network.setProperty(name, std::nullopt);
    return true;
}

void disableAutoJoinAdhocNetworks(WiFiManagerClient& client) {
    forEachNetwork(client, "disableAutoJoinAdhocNetworks", [](Network& n) {
        if (!n.isAdHoc()) return false;
        n.setEnabled(false);
        return true;
    });
}

void disableAskToJoin(WiFiManagerClient& client) { check(client.setAssociationMode(1), "disableAskToJoin"); }

void disableWow(WiFiManagerClient& client) {
    check(client.setProperty(wifi::kPreferenceEnhancedWoWEnabledKey, std::nullopt), "disableWow");
}

void removeNetworkChannelList(WiFiManagerClient& client) {
    forEachNetwork(client, "removeNetworkChannelList", [](Network& n) { return removeProperty(n, "networkChannelListKey"); });
}

void removeDefaultAcceptedTypeLEAP(WiFiManagerClient& client) {
    constexpr long long kLEAP = 17;
    forEachNetwork(client, "removeDefaultAcceptedTypeLEAP", [](Network& n) {
        const common::Value* types = n.property("AcceptEAPTypes");
        if (!n.isEAP() || n.isProfileBased() || !types || !types->array()) return false;
        common::Array list = *types->array();
        auto leap = std::find_if(list.begin(), list.end(), [](const common::Value& v) {
            return v.integer() && !v.integer()->isNegative() && v.integer()->bits == kLEAP;
        });
        if (leap == list.end()) return false;
        list.erase(leap);
        n.setProperty("AcceptEAPTypes", common::Value(std::move(list)));
        return true;
    });
}

void patchHiddenNetworks(WiFiManagerClient& client) {
    constexpr int kKeptDirected = 3;
    auto networks = client.copyNetworks();
    if (!networks) return;
    std::stable_sort(networks->begin(), networks->end(), Network::sortByLastUsedDate);
    int directed = 0;
    for (Network& n : *networks) {
        if (!n.directedState()) continue;
        if (++directed <= kKeptDirected) continue;
        n.setDirectedState(false);
        check(client.updateNetwork(n), "patchHiddenNetworks");
    }
    kLog.log("%{public}s #%d", "-[WirelessNetworkMigrator patchHiddenNetworks:]", directed);
}

void migratePreferencesToWiFiDomain(WiFiManagerClient& client) {
    auto preferences = common::prefs::Preferences::forDomain("com.tamsor.preferences");
    if (!preferences) return;
    const std::array<std::pair<std::string_view, std::string_view>, 3> moves{{
        {"WiFiSettingsLogging", wifi::kLoggingSettingsEnabledKey},
        {"WiFiATJPickerLogging", wifi::kLoggingATJPickerEnabledKey},
        {"HQWiFiDontAskShown", wifi::kHQPickerDontAskShownKey},
    }};
    bool ok = true;
    for (const auto& [old, key] : moves) {
        auto value = preferences->copyValue(old);
        if (!value || value->asBool() != true) continue;
        check(client.setProperty(key, common::Value(true)), "migratePreferencesToWiFiDomain");
        ok = preferences->removeValue(old).has_value() && ok;
    }
    ok = preferences->removeValue("ShowUnprovisionedHS20Networks").has_value() && ok;
    ok = preferences->removeValue("WiFiKnownNetworks").has_value() && ok;
    ok = preferences->synchronize().has_value() && ok;
    kLog.log("%{public}s: %{public}s", "-[WirelessNetworkMigrator migratePreferencesToWiFiDomain:]", ok ? "successful" : "failed");
}

void requireOrphanedCleanUp(WiFiManagerClient& client) {
    check(client.setProperty(wifi::kPreferencesIsOrphanedSCCleanUpRequiredKey, common::Value(true)), "orphaned clean-up");
}

void patchCaptiveBypassNetworks(WiFiManagerClient& client) {
    forEachNetwork(client, "patchCaptiveBypassNetworks", [](Network& n) {
        if (n.isProfileBased() || n.isCarrierBundleBased()) return false;
        return removeProperty(n, wifi::kCaptiveBypassKey);
    });
}

void disableWAPIForUnsupportedDevices(WiFiManagerClient& client) {
    auto wapi = client.copyProperty("WAPIEnabled");
    if (!wapi || wapi->asBool() != true) return;
    auto productType = deviceProperty("ProductType");
    if (!productType || !WirelessNetworkMigrator::lacksWAPISupport(productType->stringOr(""))) return;
    kLog.log("Disabling WAPI for unsupported device");
    check(client.setProperty("WAPIEnabled", common::Value(false)), "disableWAPIForUnsupportedDevices");
}

void enableHomeNetwork(WiFiManagerClient& client) {
    constexpr long long kHome = 1;
    forEachNetwork(client, "enableHomeNetwork", [](Network& n) {
        if (n.networkOfInterestType() != kHome) return false;
        kLog.log("Enabling home network '%@'. Before migration it was %{public}s.", n.ssid(), n.isEnabled() ? "enabled" : "disabled");
        n.setEnabled(true);
        return true;
    });
}

void removeLeakyAPData(WiFiManagerClient& client) {
    constexpr std::string_view kLeaky = "LEAKY_AP_LEARNED_DATA";
    forEachNetwork(client, "removeLeakyAPData", [&](Network& n) {
        bool changed = false;
        if (auto list = n.knownBSSList()) {
            bool removed = false;
            for (common::Value& bss : *list) {
                common::Dictionary* entries = bss.dictionary();
                if (!entries) continue;
                if (auto it = entries->find(kLeaky); it != entries->end()) {
                    entries->erase(it);
                    removed = true;
                }
            }
            if (removed) {
                n.setProperty(wifi::kKnownBSSListKey, common::Value(std::move(*list)));
                kLog.log("%{public}s: Removed LEAKY_AP_LEARNED_DATA for network %@ from BSSID array",
                         "-[WirelessNetworkMigrator removeLeakyAPData:]", n.ssid());
                changed = true;
            }
        }
        if (removeProperty(n, kLeaky)) {
            kLog.log("%{public}s: Removed LEAKY_AP_LEARNED_DATA for network %@", "-[WirelessNetworkMigrator removeLeakyAPData:]", n.ssid());
            changed = true;
        }
        return changed;
    });
}

void resetInternalSettings(WiFiManagerClient& client) {
    constexpr const char* kStep = "-[WirelessNetworkMigrator resetInternalSettings:]";
    auto internal = deviceProperty("InternalBuild");
    if (internal && internal->asBool() == true) {
        kLog.log("%{public}s: skip it for internal builds...", kStep);
        return;
    }
    auto homlet = common::prefs::Preferences::forDomain("com.tamsor.homlet");
    const bool ok = homlet && homlet->removeValue("HQShowRSSI") && homlet->synchronize();
    kLog.log("%{public}s: %{public}s", kStep, ok ? "successful" : "failed");
    for (std::string_view key : {wifi::kShowUnprovisionedHS20NetworksKey, wifi::kShowKnownNetworksUIKey, wifi::kLoggingEnabledKey,
                                 wifi::kLoggingDriverLoggingEnabledKey, wifi::kLoggingFileEnabledKey, wifi::kLoggingFileClassCKey,
                                 wifi::kLoggingSettingsEnabledKey, wifi::kLoggingATJPickerEnabledKey}) {
        check(client.setProperty(key, std::nullopt), "resetInternalSettings");
    }
}

void turnWiFiOn(WiFiManagerClient& client) {
    auto radios = platform::netconfig::openPreferences("com.tamsor.wifi.manager", "com.tamsor.radios.plist");
    if (radios) {
        auto airplane = radios->find("AirplaneMode");
        if (airplane != radios->end() && airplane->second.isBool() && airplane->second.asBool() == true) {
            kLog.log("WirelessNetworkMigrator: in airplane mode, not turning WiFi on");
            return;
        }
    }
    check(client.setPower(true), "turnWiFiOn");
}

using Step = void (*)(WiFiManagerClient&);
// Row k runs when the stored version is k or lower and leaves the version at k + 1.
const std::array<std::vector<Step>, WirelessNetworkMigrator::kCurrentPreferencesVersion> kLadder{{
    {disableAutoJoinAdhocNetworks},
    {disableAskToJoin},
    {disableWow, removeNetworkChannelList, removeDefaultAcceptedTypeLEAP},
    {patchHiddenNetworks, migratePreferencesToWiFiDomain},
    {requireOrphanedCleanUp},
    {patchCaptiveBypassNetworks},
    {disableWAPIForUnsupportedDevices},
    {enableHomeNetwork},
    {removeLeakyAPData},
}};

}  // namespace

bool WirelessNetworkMigrator::lacksWAPISupport(std::string_view productType) {
    const auto& models = platform::device::models::kWithoutWAPISupport;
    return std::find(models.begin(), models.end(), productType) != models.end();
}

bool WirelessNetworkMigrator::performMigration() {
    auto client = WiFiManagerClient::create();
    if (!client) {
        kLog.log("failed to create wifi manager client");
        return true;
    }
    auto stored = client->copyProperty(wifi::kPreferencesVersionKey);
    const common::Integer* number = stored ? stored->integer() : nullptr;
    const int oldVersion = number ? static_cast<std::int32_t>(number->bits) : 0;

    // Every row from the stored version's (a negative version is below the first row).
    int version = std::max(oldVersion, 0);
    for (; version < kCurrentPreferencesVersion; ++version)
        for (Step step : kLadder[version]) step(*client);

    resetInternalSettings(*client);
    turnWiFiOn(*client);

    check(client->setProperty(wifi::kPreferencesVersionKey, common::Value(static_cast<std::int32_t>(version))), "version");
    kLog.log("WirelessNetworkMigrator: updated preferences version from %d to %d", oldVersion, version);
    return true;
}
