#pragma once
// The network configuration library's system preferences, writable: network sets, network
// services with their interfaces and protocols, under a lock every process of the device root
// shares, with commit (to the file) and apply (announced to the device). A stand-in: the file
// kSystemPreferencesFile, which tests load and read:
//   "CurrentSet"       the identifier of the set in use
//   "Sets"             id -> {"UserDefinedName": s, "Services": [service id], "ServiceOrder": [service id]}
//   "NetworkServices"  id -> {"Interface": interface, "Protocols": {type: configuration}, "QoSMarkingPolicy": d}
// An interface is {"Type": s, "DeviceName": s (its BSD name), "Interface": the one beneath, when any}.
// Changes stay in this object until committed; a commit replaces the file as a whole.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::netconfig {

inline constexpr const char* kSystemPreferencesFile = "/private/var/preferences/SystemConfiguration/preferences.plist";
inline constexpr std::string_view kInterfaceTypeIEEE80211 = "IEEE80211";
inline constexpr std::string_view kEntNetProxies = "Proxies";
// The notification that applied changes post.
inline constexpr std::string_view kPreferencesAppliedNotification = "com.tamsor.system.config.preferences-applied";

class SystemPreferences {
public:
    // Fails on an empty client name.
    static common::Result<SystemPreferences> create(std::string clientName);
    ~SystemPreferences();
    SystemPreferences(SystemPreferences&& other) noexcept;
    SystemPreferences& operator=(SystemPreferences&&) = delete;

    // Waits for the lock when `wait`, else fails at once when another holds it.
    common::Result<void> lock(bool wait);
    void unlock();
    // Rereads the file; changes not committed are dropped.
    common::Result<void> synchronize();

    std::vector<std::string> allSetIDs() const;
    std::optional<std::string> currentSetID() const;
    std::optional<std::string> setNamed(std::string_view name) const;
    std::optional<std::string> setName(const std::string& setID) const;
    bool hasSet(const std::string& setID) const;
    std::string createSet();
    void setSetName(const std::string& setID, const std::string& name);
    std::vector<std::string> servicesOfSet(const std::string& setID) const;
    std::optional<std::vector<std::string>> serviceOrder(const std::string& setID) const;
    void setServiceOrder(const std::string& setID, const std::vector<std::string>& order);
    void addServiceToSet(const std::string& setID, const std::string& serviceID);

    std::optional<common::Dictionary> serviceInterface(const std::string& serviceID) const;
    // A service on `interface` without protocols; establishing its default configuration gives
    // it the default (empty) protocols.
    std::string createService(const common::Dictionary& interface);
    void establishDefaultConfiguration(const std::string& serviceID);
    std::optional<common::Dictionary> protocolConfiguration(const std::string& serviceID, std::string_view type) const;
    void setProtocolConfiguration(const std::string& serviceID, std::string_view type, common::Dictionary configuration);
    void setQoSMarkingPolicy(const std::string& serviceID, common::Dictionary policy);

    common::Result<void> commitChanges();
    common::Result<void> applyChanges();

private:
    explicit SystemPreferences(std::string clientName) : clientName_(std::move(clientName)) {}
    common::Dictionary* set(const std::string& setID);
    const common::Dictionary* set(const std::string& setID) const;
    common::Dictionary* service(const std::string& serviceID);
    const common::Dictionary* service(const std::string& serviceID) const;
    common::Dictionary& section(const char* name);

    std::string clientName_;
    common::Dictionary prefs_;
    int lockFile_ = -1;
};

}  // namespace platform::netconfig
