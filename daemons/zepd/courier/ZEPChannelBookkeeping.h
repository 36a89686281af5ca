#pragma once
// What a courier remembers per channel (WWAN 0, NonCellular 1) between an attempt and its
// presence: the reasons of the failed attempts before it, counted by error code, and how long
// name resolution and the TLS handshake took. Another interface code is logged and ignored, or
// answers none.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/core/Error.h"

namespace zepd {

class ZEPChannelBookkeeping {
public:
    using Reasons = std::map<std::int64_t, std::uint64_t>;

    // `owner` names the courier in the log lines.
    explicit ZEPChannelBookkeeping(std::string owner) : owner_(std::move(owner)) {}

    void setConnectionFailure(const common::Error& error, std::int64_t interface);
    // None when nothing failed since the last clear.
    const Reasons* consecutiveConnectionFailureReasonOnInterface(std::int64_t interface) const;
    void clearConsecutiveConnectionFailureReasonOnInterface(std::int64_t interface);

    void setDNSResolutionTimeMilliseconds(std::optional<double> dns, std::optional<double> tls, std::int64_t interface);
    std::optional<double> dnsResolutionTimeMillisecondsOnInterface(std::int64_t interface) const;
    std::optional<double> tlsHandshakeTimeMillisecondsOnInterface(std::int64_t interface) const;
    void clearDNSResolutionAndTLSHandshakeOnInterface(std::int64_t interface);

private:
    std::string owner_;
    Reasons reasons_[2];
    std::optional<double> dnsResolutionTimeMilliseconds_[2], tlsHandshakeTimeMilliseconds_[2];
};

}  // namespace zepd
