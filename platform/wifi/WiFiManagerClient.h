#pragma once
// The Wi-Fi manager's client, as a stand-in: the manager's state is the property-list
// dictionary at kStateFile, which tests load from a fixture:
//   "Properties"       the manager's properties by key
//   "Networks"         array of network records (below); absent: the manager has no list
//   "AssociationMode"  integer
//   "Power"            boolean
//   "WakeOnWireless"   boolean: the chip wakes the device for a wake packet addressed to it
// A network record is a dictionary: "SSID_STR", the flags "AdHoc", "EAP", "ProfileBased",
// "CarrierBundleBased", "Enabled" and "Directed", "NetworkOfInterestType" (1 = home),
// "LastUsed" (date), and its other properties by name (the known-BSS list is
// kKnownBSSListKey). Networks are told apart by SSID.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::wifi {

inline constexpr const char* kStateFile = "/private/var/preferences/com.tamsor.wifi.plist";

inline constexpr std::string_view kPreferencesVersionKey = "WiFiPreferencesVersion";
inline constexpr std::string_view kPreferenceEnhancedWoWEnabledKey = "WiFiPreferenceEnhancedWoWEnabled";
inline constexpr std::string_view kPreferencesIsOrphanedSCCleanUpRequiredKey = "WiFiPreferencesIsOrphanedSCCleanUpRequired";
inline constexpr std::string_view kLoggingSettingsEnabledKey = "WiFiLoggingSettingsEnabled";
inline constexpr std::string_view kLoggingATJPickerEnabledKey = "WiFiLoggingATJPickerEnabled";
inline constexpr std::string_view kHQPickerDontAskShownKey = "WiFiHQPickerDontAskShown";
inline constexpr std::string_view kCaptiveBypassKey = "WiFiCaptiveBypass";
inline constexpr std::string_view kShowUnprovisionedHS20NetworksKey = "WiFiShowUnprovisionedHS20Networks";
inline constexpr std::string_view kShowKnownNetworksUIKey = "WiFiShowKnownNetworksUI";
inline constexpr std::string_view kLoggingEnabledKey = "WiFiLoggingEnabled";
inline constexpr std::string_view kLoggingDriverLoggingEnabledKey = "WiFiLoggingDriverLoggingEnabled";
inline constexpr std::string_view kLoggingFileKey = "WiFiLoggingFile";
inline constexpr std::string_view kLoggingFileEnabledKey = "WiFiLoggingFileEnabled";
inline constexpr std::string_view kLoggingFileClassCKey = "WiFiLoggingFileClassC";
inline constexpr std::string_view kKnownBSSListKey = "networkKnownBSSListKey";

class Network {
public:
    explicit Network(common::Dictionary record) : record_(std::move(record)) {}

    std::string ssid() const;
    bool isAdHoc() const { return flag("AdHoc"); }
    bool isEAP() const { return flag("EAP"); }
    bool isProfileBased() const { return flag("ProfileBased"); }
    bool isCarrierBundleBased() const { return flag("CarrierBundleBased"); }
    bool isEnabled() const { return flag("Enabled"); }
    void setEnabled(bool enabled) { record_["Enabled"] = enabled; }
    bool directedState() const { return flag("Directed"); }
    void setDirectedState(bool directed) { record_["Directed"] = directed; }
    long long networkOfInterestType() const;
    // The known-BSS list: an array of dictionaries, or none.
    std::optional<common::Array> knownBSSList() const;

    const common::Value* property(std::string_view name) const;
    // None removes the property.
    void setProperty(std::string_view name, std::optional<common::Value> value);

    const common::Dictionary& record() const { return record_; }

    // Most recently used first; networks never used last.
    static bool sortByLastUsedDate(const Network& a, const Network& b);

private:
    bool flag(std::string_view key) const;
    common::Dictionary record_;
};

class WiFiManagerClient {
public:
    // Fails when the manager's state cannot be read.
    static common::Result<WiFiManagerClient> create();

    std::optional<common::Value> copyProperty(std::string_view key) const;
    // None clears the property.
    common::Result<void> setProperty(std::string_view key, std::optional<common::Value> value);
    // None when the manager keeps no network list.
    std::optional<std::vector<Network>> copyNetworks() const;
    // Stores one changed network in place of the one with its SSID.
    common::Result<void> updateNetwork(const Network& network);
    // A known network added (in place of one with its SSID, else last), or removed by its SSID
    // (absent: nothing to do).
    common::Result<void> addNetwork(const Network& network);
    common::Result<void> removeNetwork(const Network& network);
    // The client's type (1 for a client that joins networks, 0 otherwise), kept as "ClientType".
    common::Result<void> setType(int type);
    common::Result<void> setAssociationMode(int mode);
    common::Result<void> setPower(bool on);
    // The client asks the manager to join again (after disabling a network), kept as "ClientEnabled".
    common::Result<void> enable();
    // Off until a client switches it on.
    bool power() const;
    // Off until a client switches it on.
    bool wakeOnWireless() const;
    common::Result<void> setWakeOnWireless(bool on);

    // The manager's state as it stands (for tests); empty when there is none.
    static common::Result<common::Dictionary> storedState();

private:
    WiFiManagerClient() = default;
};

}  // namespace platform::wifi
