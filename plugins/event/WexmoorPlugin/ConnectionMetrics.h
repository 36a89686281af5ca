#pragma once
// Connection metrics: what the transport reports about a connection, read into the proxy's
// connection-information record, and the record as a report dictionary.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NetworkPath.h"
#include "ProxyEndpoint.h"
#include "common/value/Value.h"
#include "libs/netservices/ConnectionInfo.h"

namespace wexmoor {

// The transport's per-flow TCP information record and the fields of it that are used
// (little-endian, at these byte offsets).
inline constexpr std::size_t kTcpInfoLength = 292;

struct TcpInfoRecord {
    // None unless `bytes` is exactly kTcpInfoLength long.
    static std::optional<TcpInfoRecord> read(const common::Bytes& bytes);

    std::uint32_t smoothedRtt = 0;      // 24
    std::uint32_t rttVariance = 0;      // 28
    std::uint32_t interfaceIndex = 0;   // 60
    std::uint64_t packetsSent = 0;      // 68
    std::uint64_t bytesSent = 0;        // 76
    std::uint64_t packetDrops = 0;      // 84
    std::uint64_t packetsReceived = 0;  // 100
    std::uint64_t bytesReceived = 0;    // 108
    bool fastOpenSucceeded = false;     // 241, bit 4
    std::uint64_t retransmissions = 0;  // 284
};

// A multipath flow's switch statistics: the subflow count and, for up to four interfaces, how
// often traffic switched onto each. Used only when `version` is 2.
struct MultipathStatistics {
    struct InterfaceSwitches {
        std::uint16_t interfaceIndex = 0;  // 0: unused entry
        std::uint16_t switchCount = 0;
    };
    std::uint32_t version = 0;
    std::uint32_t subflowCount = 0;
    std::array<InterfaceSwitches, 4> interfaces{};
};

struct MultipathInfo {
    MultipathStatistics statistics;
    std::vector<common::Bytes> subflowTcpInfo;  // one TCP information record per subflow
};

// The transport's answers about one connection.
class ProtocolOutputHandler {
public:
    virtual ~ProtocolOutputHandler() = default;
    // The flow's TCP information record; none when it reports none.
    virtual std::optional<common::Bytes> copyTcpInfo() = 0;
    enum class MultipathReport {
        None,       // nothing reported
        Malformed,  // a report of the wrong shape: nothing in it is used
        Present,    // `info` holds it
    };
    virtual MultipathReport copyMultipathInfo(MultipathInfo& info) = 0;
};

struct ConnectionParameters {
    bool multipathService = false;
};

// The name of the interface with an index; none when no interface has it.
using InterfaceNameLookup = std::function<std::optional<std::string>(std::uint32_t index)>;

// The interface's type when it is Wi-Fi, cellular or wired, else kInterfaceOther.
std::int64_t interfaceTypeOfInterface(const NetworkInterface& interface);
// "Wi-Fi", "Cellular", "Wired", else "UNKNOWN".
const char* getInterfaceTypeString(std::int64_t type);
// 1 IPv4, 2 IPv6, 3 IPv4 over an IPv6-only path, 0 unknown.
std::int64_t protocolTypeFromPath(const NetworkPath& path, const std::optional<Endpoint>& endpoint);

// Fills the record's edge address, protocol and interface fields, and from the transport its
// TCP information (per interface), minimum round-trip time and fast-open result.
void fillOutConnectionInfo(netservices::ConnectionInfo& info, const std::optional<NetworkPath>& path,
                           std::optional<NetworkInterface> interface, const std::optional<Endpoint>& remoteEndpoint,
                           const std::optional<ConnectionParameters>& parameters, ProtocolOutputHandler* outputHandler,
                           const InterfaceNameLookup& interfaceNames);

// The report keys of `info`, added to `dictionary`.
common::Dictionary connectionInfoToDict(const netservices::ConnectionInfo& info, common::Dictionary dictionary,
                                        const InterfaceNameLookup& interfaceNames);

// Whether an open connection (state neither 0 nor 5) lost packets on any of its flows.
bool hasPacketDrop(std::int64_t state, const std::map<std::string, common::Bytes>& tcpInfo);

}  // namespace wexmoor
