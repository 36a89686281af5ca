#pragma once
// What the connect and keep-alive messages tell the server about the device and its intervals.

#include <cstdint>
#include <string>

namespace zepd {

struct KeepAliveMetadata {
    std::string carrier;
    std::string softwareVersion;
    std::string softwareBuild;
    std::string hardwareVersion;
    std::int64_t keepAliveIntervalMinutes = 0;
    std::int64_t delayedResponseInterval = 0;  // sent only when 1 or more
};

}  // namespace zepd
