#pragma once
// Before a VPN plug-in is replaced or removed, the networking stack stops its sessions; the
// caller waits for that, without a time limit.

#include <optional>
#include <string>

namespace kestor {

// A missing identifier is logged and nothing is stopped.
void KXUnloadVPNPlugin(const std::optional<std::string>& identifier);

}  // namespace kestor
