#pragma once
// How the next NonCellular attempt reaches the server after failures: directly on the
// environment's port (0), on its alternate port (1), through the system's HTTPS proxy (2, a
// CONNECT tunnel) or through its SOCKS proxy (3). Each NonCellular failure moves to the next
// method the system's proxy settings allow: direct -> alternate port -> HTTPS proxy (when
// configured) -> SOCKS proxy (when configured) -> direct. Without any proxy settings it is
// always direct. The courier drops the picker when the server accepts a presence.
//
// Also the record of the TLS stream's process-wide cache of a load-balanced host's server count.

#include <cstdint>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace zepd {

inline constexpr std::string_view kZEPStreamPropertyCONNECTProxy = "CONNECTProxy";
inline constexpr std::string_view kZEPStreamPropertySOCKSProxy = "SOCKSProxy";
inline constexpr std::string_view kZEPStreamPropertyCONNECTProxyHost = "CONNECTProxyHost";
inline constexpr std::string_view kZEPStreamPropertyCONNECTProxyPort = "CONNECTProxyPort";

class ZEPConnectionMethodPicker {
public:
    void chooseAlternateMethod(std::int64_t interface);
    std::uint32_t connectionType() const { return connectionType_; }
    const std::optional<std::string>& proxyPropertyName() const { return proxyPropertyName_; }
    const std::optional<common::Dictionary>& proxyPropertyValue() const { return proxyPropertyValue_; }

private:
    std::uint32_t connectionType_ = 0;
    std::optional<std::string> proxyPropertyName_;
    std::optional<common::Dictionary> proxyPropertyValue_;
};

// Seconds since the reference date; answers its count only strictly between begin and end.
struct ZEPServerCount {
    double ttlBegin = 0;
    double ttlEnd = 0;
    std::uint32_t serverCount = 0;
    std::optional<std::uint32_t> countAt(double now) const {
        return now > ttlBegin && now < ttlEnd ? std::optional<std::uint32_t>(serverCount) : std::nullopt;
    }
};

}  // namespace zepd
