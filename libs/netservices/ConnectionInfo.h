#pragma once
// What the network service proxy knows about one connection: which way it went (through the
// proxy or direct, and why it fell back), the edge it reached, its multipath subflows, the
// transport's per-interface TCP information records and its timings. Plain data.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace netservices {

enum class PathType : std::int64_t {
    Unknown = 0,
    Proxied = 1,
    Direct = 2,
    TryingProxy = 3,
    Expired = 4,
    TryingDirect = 5,
};

enum class EdgeType : std::int64_t { Unknown = 0, Primary = 1, Secondary = 2, Tertiary = 3 };

enum class FallbackCategory : std::int64_t {
    None = 0,
    ConnectionProblem = 1,
    ServiceProblem = 2,
    InsufficientMetadata = 3,
    NetworkIncompatible = 4,
};

inline constexpr std::uint32_t kNoMinimumRtt = 0xFFFFFFFF;

struct ConnectionInfo {
    std::int64_t pathType = 0;  // a PathType, or a value from a newer peer
    std::int64_t fallbackReason = 0;
    double fallbackDelay = 0;
    std::int64_t edgeType = 0;  // an EdgeType, or a value from a newer peer
    std::string edgeAddress;
    std::optional<common::Date> firstTxByteTimeStamp;
    bool isMultipath = false;
    std::uint64_t multipathSubflowCount = 0;
    std::uint64_t multipathConnectedSubflowCount = 0;
    std::uint64_t multipathPrimarySubflowInterfaceIndex = 0;
    std::map<std::string, std::uint64_t> multipathSubflowSwitchCounts;  // by interface name
    std::map<std::string, common::Bytes> TCPInfo;                       // by interface name
    double firstTxByteDelay = 0;
    double connectionDelay = 0;
    double timeToFirstByte = 0;
    double timeIntervalSinceLastUsage = 0;
    bool TFOSucceeded = false;
    bool isTFOProbeSucceeded = false;
    std::int64_t IPType = 0;
    std::int64_t interfaceType = 0;
    std::uint32_t minimumRTT = kNoMinimumRtt;
    std::int64_t tunnelConnectionError = 0;
    std::string interfaceName;
    common::Array timingIntervals;

    // Derived from the fallback reason; None for reasons without a category.
    FallbackCategory fallbackReasonCategory() const;

    // The reason's fixed English text; "unknown" for 0 and for numbers without a text.
    static const char* getFallbackReasonDescription(std::int64_t reason);
};

}  // namespace netservices
