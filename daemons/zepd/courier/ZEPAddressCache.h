#pragma once
// The server address of each environment's last accepted connection, kept in the daemon's
// preferences ("ZEPCachedIPAddresses": environment name -> {"ip", "date"}, the ordinary domain
// even in multi-user mode) so that a later attempt may reach the same server without asking
// the name service. Main queue only.

#include <optional>
#include <string>

namespace zepd {

struct ZEPCachedAddress {
    std::string ip;
    double age = 0;  // seconds
};

// Stores the address dated now, or with none removes the environment's entry (and the whole
// value with the last entry).
void ZEPCacheIPAddress(const std::string& environment, const std::optional<std::string>& address);
// The environment's address while it is younger than `ttlSeconds`: an entry dated in the future,
// one without a date (as old as the reference date) or one past its time to live is not used.
std::optional<ZEPCachedAddress> ZEPCachedIPAddressIfUsable(const std::string& environment, double ttlSeconds);

}  // namespace zepd
