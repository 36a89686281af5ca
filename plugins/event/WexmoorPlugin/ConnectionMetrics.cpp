#include "ConnectionMetrics.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "WexmoorLog.h"
#include "common/core/Time.h"

namespace wexmoor {

namespace {

using netservices::ConnectionInfo;

template <class T>
T littleEndianAt(const common::Bytes& bytes, std::size_t offset) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[offset + i]) << (8 * i);
    return value;
}

void foldRtt(const TcpInfoRecord& record, std::uint32_t& minimum) {
    if (record.smoothedRtt == 0) return;
    std::uint32_t candidate =
        record.rttVariance > record.smoothedRtt ? record.smoothedRtt : record.smoothedRtt - record.rttVariance;
    minimum = std::min(minimum, candidate);
}

const char* pathTypeText(std::int64_t type) {
    switch (type) {
    case 0: return "unknown";
    case 1: return "marvoe";
    case 2: return "direct";
    case 3: return "trying marvoe";
    case 4: return "expired";
    case 5: return "trying direct";
    default: return nullptr;
    }
}

const char* categoryText(netservices::FallbackCategory category) {
    switch (category) {
    case netservices::FallbackCategory::None: return "none";
    case netservices::FallbackCategory::ConnectionProblem: return "connection problem";
    case netservices::FallbackCategory::ServiceProblem: return "service problem";
    case netservices::FallbackCategory::InsufficientMetadata: return "insufficient metadata";
    case netservices::FallbackCategory::NetworkIncompatible: return "network incompatible";
    }
    return "none";
}

const char* edgeTypeText(std::int64_t type) {
    switch (type) {
    case 0: return "unknown";
    case 1: return "Primary";
    case 2: return "Secondary";
    case 3: return "Tertiary";
    default: return nullptr;
    }
}

common::Value yesNo(bool value) { return common::Value(value ? "yes" : "no"); }

void readMultipath(ConnectionInfo& info, const MultipathInfo& multipath, const InterfaceNameLookup& interfaceNames,
                   std::map<std::string, common::Bytes>& tcpInfo, std::uint32_t& minimumRtt, bool& fastOpen) {
    const common::Log& log = *pjlog_fw_obj();
    std::uint64_t connected = 0;
    for (const common::Bytes& subflow : multipath.subflowTcpInfo) {
        auto record = TcpInfoRecord::read(subflow);
        if (!record || record->interfaceIndex == 0) continue;
        auto name = interfaceNames(record->interfaceIndex);
        if (!name) {
            log.error("Failed to create an nw_interface object with interface index %d", static_cast<int>(record->interfaceIndex));
            continue;
        }
        tcpInfo[*name] = subflow;
        foldRtt(*record, minimumRtt);
        fastOpen = fastOpen || record->fastOpenSucceeded;
        ++connected;
    }
    if (multipath.statistics.version == 2) {
        std::map<std::string, std::uint64_t> switches;
        for (const auto& entry : multipath.statistics.interfaces) {
            if (entry.interfaceIndex == 0) continue;
            if (auto name = interfaceNames(entry.interfaceIndex)) switches[*name] = entry.switchCount;
            else log.error("Failed to create an nw_interface object with interface index %d", static_cast<int>(entry.interfaceIndex));
        }
        info.multipathSubflowSwitchCounts = std::move(switches);
        info.multipathSubflowCount = multipath.statistics.subflowCount;
    }
    // The statistics count every subflow; the connected ones are those the transport reports on.
    info.multipathConnectedSubflowCount = connected;
}

}  // namespace

std::optional<TcpInfoRecord> TcpInfoRecord::read(const common::Bytes& bytes) {
    if (bytes.size() != kTcpInfoLength) return std::nullopt;
    TcpInfoRecord record;
    record.smoothedRtt = littleEndianAt<std::uint32_t>(bytes, 24);
    record.rttVariance = littleEndianAt<std::uint32_t>(bytes, 28);
    record.interfaceIndex = littleEndianAt<std::uint32_t>(bytes, 60);
    record.packetsSent = littleEndianAt<std::uint64_t>(bytes, 68);
    record.bytesSent = littleEndianAt<std::uint64_t>(bytes, 76);
    record.packetDrops = littleEndianAt<std::uint64_t>(bytes, 84);
    record.packetsReceived = littleEndianAt<std::uint64_t>(bytes, 100);
    record.bytesReceived = littleEndianAt<std::uint64_t>(bytes, 108);
    record.fastOpenSucceeded = bytes[241] & 0x10;
    record.retransmissions = littleEndianAt<std::uint64_t>(bytes, 284);
    return record;
}

std::int64_t interfaceTypeOfInterface(const NetworkInterface& interface) {
    return interface.type >= kInterfaceWiFi && interface.type <= kInterfaceWired ? interface.type : kInterfaceOther;
}

const char* getInterfaceTypeString(std::int64_t type) {
    switch (type) {
    case kInterfaceWiFi: return "Wi-Fi";
    case kInterfaceCellular: return "Cellular";
    case kInterfaceWired: return "Wired";
    default: return "UNKNOWN";
    }
}

std::int64_t protocolTypeFromPath(const NetworkPath& path, const std::optional<Endpoint>& endpoint) {
    const bool ipv6Only = path.hasIPv6 && !path.hasIPv4;
    const auto* address = endpoint ? std::get_if<AddressEndpoint>(&*endpoint) : nullptr;
    if (!address) return ipv6Only ? 2 : 1;
    switch (address->family()) {
    case AF_INET6: return 2;
    case AF_INET: return ipv6Only ? 3 : 1;
    default: return 0;
    }
}

void fillOutConnectionInfo(ConnectionInfo& info, const std::optional<NetworkPath>& path,
                           std::optional<NetworkInterface> interface, const std::optional<Endpoint>& remoteEndpoint,
                           const std::optional<ConnectionParameters>& parameters, ProtocolOutputHandler* outputHandler,
                           const InterfaceNameLookup& interfaceNames) {
    if (const auto* address = remoteEndpoint ? std::get_if<AddressEndpoint>(&*remoteEndpoint) : nullptr) {
        auto host = address->addressString();
        auto port = address->portString();
        if (host && port) info.edgeAddress = *host + "@" + *port;
    }
    if (!interface && path) interface = path->interface;
    if (path && interface) {
        info.IPType = protocolTypeFromPath(*path, remoteEndpoint);
        info.interfaceType = interfaceTypeOfInterface(*interface);
    }
    if (interface) info.interfaceName = interface->name;

    info.TCPInfo.clear();
    info.minimumRTT = netservices::kNoMinimumRtt;
    info.TFOSucceeded = false;
    if (!outputHandler) return;

    std::map<std::string, common::Bytes> tcpInfo;
    std::uint32_t minimumRtt = netservices::kNoMinimumRtt;
    bool fastOpen = false;
    bool multipathReported = false;
    if (parameters && parameters->multipathService) {
        MultipathInfo multipath;
        auto report = outputHandler->copyMultipathInfo(multipath);
        // A report of any shape means the flow is multipath; its single-flow record says nothing.
        multipathReported = report != ProtocolOutputHandler::MultipathReport::None;
        if (report == ProtocolOutputHandler::MultipathReport::Present) {
            readMultipath(info, multipath, interfaceNames, tcpInfo, minimumRtt, fastOpen);
            if (interface) info.multipathPrimarySubflowInterfaceIndex = interface->index;
            info.isMultipath = true;
        }
    }
    if (!multipathReported) {
        auto bytes = outputHandler->copyTcpInfo();
        auto record = bytes ? TcpInfoRecord::read(*bytes) : std::nullopt;
        if (record && !info.interfaceName.empty()) {
            foldRtt(*record, minimumRtt);
            fastOpen = record->fastOpenSucceeded;
            tcpInfo[info.interfaceName] = std::move(*bytes);
        }
    }
    info.TCPInfo = std::move(tcpInfo);
    info.minimumRTT = minimumRtt;
    info.TFOSucceeded = fastOpen;
}

common::Dictionary connectionInfoToDict(const ConnectionInfo& info, common::Dictionary dictionary,
                                        const InterfaceNameLookup& interfaceNames) {
    const char* pathType = pathTypeText(info.pathType);
    if (pathType) dictionary["PathType"] = pathType;
    if (info.pathType == static_cast<std::int64_t>(netservices::PathType::Direct)) {
        dictionary["FallbackReasonNumber"] = common::Value::int64(info.fallbackReason);
        dictionary["FallbackReason"] = ConnectionInfo::getFallbackReasonDescription(info.fallbackReason);
        dictionary["FallbackCategory"] = categoryText(info.fallbackReasonCategory());
        dictionary["FallbackDelay"] = info.fallbackDelay;
    }
    if (info.pathType == static_cast<std::int64_t>(netservices::PathType::Proxied)) {
        const char* edge = edgeTypeText(info.edgeType);
        dictionary["EdgeType"] = edge ? edge : pathType;
        dictionary["EdgeAddress"] = info.edgeAddress.empty() ? "unknown" : info.edgeAddress;
        dictionary["tunnelFirstTxByteTimestamp"] =
            info.firstTxByteTimeStamp ? common::formatIso8601(*info.firstTxByteTimeStamp) : "unknown";
    }
    dictionary["IsMultipath"] = yesNo(info.isMultipath);
    dictionary["SubflowCount"] = common::Value::uint64(info.multipathSubflowCount);
    dictionary["ConnectedSubflowCount"] = common::Value::uint64(info.multipathConnectedSubflowCount);
    dictionary["IsTFOProbeSucceeded"] = yesNo(info.isTFOProbeSucceeded);
    if (info.multipathPrimarySubflowInterfaceIndex != 0) {
        if (auto name = interfaceNames(static_cast<std::uint32_t>(info.multipathPrimarySubflowInterfaceIndex)))
            dictionary["PrimarySubflowInterface"] = *name;
    }
    if (!info.multipathSubflowSwitchCounts.empty()) {
        common::Dictionary switches;
        for (const auto& [name, count] : info.multipathSubflowSwitchCounts) switches[name] = common::Value::uint64(count);
        dictionary["SwitchCounts"] = std::move(switches);
    }
    if (info.connectionDelay > 0) dictionary["ConnectionDelay"] = info.connectionDelay;
    if (info.firstTxByteDelay > 0) dictionary["FirstTxByteDelay"] = info.firstTxByteDelay;
    if (info.timeToFirstByte > 0) dictionary["TimeToFirstByte"] = info.timeToFirstByte;
    if (info.tunnelConnectionError != 0) dictionary["ConnectionError"] = common::Value::int64(info.tunnelConnectionError);
    common::Dictionary metrics;
    for (const auto& [name, bytes] : info.TCPInfo) {
        auto record = TcpInfoRecord::read(bytes);
        if (!record) continue;
        metrics[name] = common::Dictionary{{"TxBytes", common::Value::uint64(record->bytesSent)},
                                           {"TxPackets", common::Value::uint64(record->packetsSent)},
                                           {"RxBytes", common::Value::uint64(record->bytesReceived)},
                                           {"RxPackets", common::Value::uint64(record->packetsReceived)},
                                           {"Resend", common::Value::uint64(record->retransmissions)}};
    }
    if (!metrics.empty()) dictionary["TCPMetrics"] = std::move(metrics);
    if (info.timeIntervalSinceLastUsage > 0) dictionary["TimeSinceLastUsage"] = info.timeIntervalSinceLastUsage;
    dictionary["TFOSucceeded"] = yesNo(info.TFOSucceeded);
    if (!info.timingIntervals.empty()) dictionary["TimingIntervals"] = info.timingIntervals;
    return dictionary;
}

bool hasPacketDrop(std::int64_t state, const std::map<std::string, common::Bytes>& tcpInfo) {
    if (state == 0 || state == 5) return false;
    return std::any_of(tcpInfo.begin(), tcpInfo.end(), [](const auto& entry) {
        auto record = TcpInfoRecord::read(entry.second);
        return record && record->packetDrops != 0;
    });
}

}  // namespace wexmoor
