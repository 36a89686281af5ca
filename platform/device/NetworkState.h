#pragma once
// The simulated network: interfaces (up or down, an address, cellular or not, a link quality)
// and the dynamic-store entries they imply under "State:/Network/". The primary interface is
// the first one that is up, in the order the interfaces were made; the device is reachable
// while it has one. Plain data; the simulator confines it to its queue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::device {

inline constexpr std::string_view kNetworkStatePrefix = "State:/Network/";
inline constexpr std::string_view kGlobalIPv4Key = "State:/Network/Global/IPv4";

class NetworkState {
public:
    struct Interface {
        std::string name;
        bool up = false;
        std::string address;
        bool cellular = false;
        std::optional<std::int64_t> linkQuality;
    };

    // Wi-Fi "en0" up at 192.168.1.20 with a good link; cellular "pdp_ip0" down.
    static NetworkState defaults();

    // Makes the interface when it is new; an empty address keeps the old one.
    void setInterface(const std::string& name, bool up, const std::string& address, std::optional<bool> cellular);
    common::Result<void> setLinkQuality(const std::string& name, std::int64_t quality);

    const Interface* primary() const;
    // The "State:/Network/" store entries of this state.
    common::Dictionary storeEntries() const;
    // {"Reachable", "PathStatus", "PrimaryInterface"?, "LinkQuality"?, "Interfaces": {name: {...}}}
    common::Dictionary status() const;

private:
    std::vector<Interface> interfaces_;
};

}  // namespace platform::device
