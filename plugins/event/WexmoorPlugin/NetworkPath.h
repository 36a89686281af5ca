#pragma once
// The network path as the proxy sees it: whether the device can reach the network, through
// which interface, with which address families; and a snapshot of every interface's state with
// its network signatures (what identifies the network an interface is attached to). Plain data;
// NetworkPathEvaluator reads them from the device.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace wexmoor {

enum class PathStatus : std::int64_t { Invalid = 0, Satisfied = 1, Unsatisfied = 2 };

// Interface types as the proxy counts them; other values may come from the path.
enum InterfaceType : std::int64_t { kInterfaceOther = 0, kInterfaceWiFi = 1, kInterfaceCellular = 2, kInterfaceWired = 3 };

struct NetworkInterface {
    std::string name;
    std::int64_t type = kInterfaceOther;
    std::uint32_t index = 0;  // 0: none
};

struct NetworkPath {
    PathStatus status = PathStatus::Invalid;
    std::optional<NetworkInterface> interface;
    bool hasIPv4 = false;
    bool hasIPv6 = false;
};

// Flag bits of an interface's state.
enum : std::uint32_t { kInterfaceHasIPv4 = 1 << 0, kInterfaceHasIPv6 = 1 << 1 };

struct InterfaceState {
    std::uint32_t flags = 0;
    common::Bytes ipv4Signature;  // empty: none
    common::Bytes ipv6Signature;
};

struct InterfaceStateSnapshot {
    std::map<std::string, InterfaceState, std::less<>> interfaces;  // by interface name

    const InterfaceState* find(std::string_view name) const {
        auto it = interfaces.find(name);
        return it == interfaces.end() ? nullptr : &it->second;
    }
};

}  // namespace wexmoor
