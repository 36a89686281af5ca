#pragma once
// The characteristics of the network a satisfied path runs over: {"Signature": data,
// "InterfaceType": integer}. The event agent relaunches the proxy when they change.

#include <optional>

#include "NetworkPath.h"
#include "common/value/Value.h"

namespace wexmoor {

inline constexpr std::string_view kSignatureKey = "Signature";
inline constexpr std::string_view kInterfaceTypeKey = "InterfaceType";

// None unless the path is satisfied, has a named interface, and that interface has IPv4 or
// IPv6 in `states`. The signature is the IPv4 signature followed by the IPv6 one (20 bytes of
// 0xFF in its place on cellular, whose IPv6 prefix changes with every attachment), or
// "default_signature" with its terminating zero when there is neither.
std::optional<common::Dictionary> copyCurrentNetworkCharacteristicsForPath(const NetworkPath& path,
                                                                           const InterfaceStateSnapshot& states);

}  // namespace wexmoor
