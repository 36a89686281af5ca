#pragma once
// The simulated network: interfaces (up or down, an address, a type, whether it is expensive or
// constrained, a link quality) and the dynamic-store entries they imply under
// "State:/Network/". The primary interface is the first one that is up, in the order the
// interfaces were made; the device is reachable while it has one. Plain data; the simulator
// confines it to its queue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::device {

inline constexpr std::string_view kNetworkStatePrefix = "State:/Network/";
inline constexpr std::string_view kGlobalIPv4Key = "State:/Network/Global/IPv4";

// Interface types as the status names them ("Type").
inline constexpr std::string_view kInterfaceWiFi = "WiFi";
inline constexpr std::string_view kInterfaceCellular = "Cellular";
inline constexpr std::string_view kInterfaceWired = "Wired";

class NetworkState {
public:
    struct Interface {
        std::string name;
        bool up = false;
        std::string address;
        std::string type = std::string(kInterfaceWiFi);
        bool expensive = false;    // metered: cellular, or a hotspot
        bool constrained = false;  // the user asked to save data on it
        std::optional<std::int64_t> linkQuality;
        bool suspended = false;  // on hold: not up until resumed
        bool radioHot = false;   // its radio is powered up (sending now costs little more)
        bool cellular() const { return type == kInterfaceCellular; }
    };
    struct Traits {
        std::optional<std::string> type;
        std::optional<bool> expensive, constrained, suspended, radioHot;
    };

    // Wi-Fi "en0" up at 192.168.1.20 with a good link; cellular "pdp_ip0" (expensive) down.
    static NetworkState defaults();

    // Makes the interface when it is new (Wi-Fi unless `cellular`); an empty address keeps the
    // old one.
    void setInterface(const std::string& name, bool up, const std::string& address, std::optional<bool> cellular);
    // A type other than the three is refused. A new type sets `expensive` to whether it is
    // cellular unless `traits` says otherwise.
    common::Result<void> setTraits(const std::string& name, const Traits& traits);
    common::Result<void> setLinkQuality(const std::string& name, std::int64_t quality);

    const Interface* primary() const;
    // The "State:/Network/" store entries of this state.
    common::Dictionary storeEntries() const;
    // {"Reachable", "PathStatus", "PrimaryInterface"?, "LinkQuality"?, "Interfaces": {name:
    // {"Up", "Address", "Type", "Cellular", "Expensive", "Constrained", "Suspended", "RadioHot", "LinkQuality"?}},
    // "InterfaceOrder": [names]}
    common::Dictionary status() const;

private:
    Interface* find(const std::string& name);

    std::vector<Interface> interfaces_;
};

}  // namespace platform::device
