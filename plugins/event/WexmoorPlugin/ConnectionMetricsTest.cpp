#include "ConnectionMetrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "common/log/Capture.h"

namespace wexmoor {
namespace {

using netservices::ConnectionInfo;

struct RecordFields {
    std::uint32_t smoothedRtt = 0, variance = 0, interfaceIndex = 0;
    std::uint64_t packetsSent = 0, bytesSent = 0, drops = 0, packetsReceived = 0, bytesReceived = 0, resends = 0;
    bool fastOpen = false;
};

template <class T>
void put(common::Bytes& bytes, std::size_t offset, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

common::Bytes tcpInfo(const RecordFields& f) {
    common::Bytes bytes(kTcpInfoLength, 0);
    put(bytes, 24, f.smoothedRtt);
    put(bytes, 28, f.variance);
    put(bytes, 60, f.interfaceIndex);
    put(bytes, 68, f.packetsSent);
    put(bytes, 76, f.bytesSent);
    put(bytes, 84, f.drops);
    put(bytes, 100, f.packetsReceived);
    put(bytes, 108, f.bytesReceived);
    if (f.fastOpen) bytes[241] = 0x10;
    put(bytes, 284, f.resends);
    return bytes;
}

Endpoint ipv4(const char* address, std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    return AddressEndpoint::fromSockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

Endpoint ipv6(const char* address, std::uint16_t port) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &in.sin6_addr);
    return AddressEndpoint::fromSockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

class FakeOutputHandler final : public ProtocolOutputHandler {
public:
    std::optional<common::Bytes> tcp;
    MultipathReport report = MultipathReport::None;
    MultipathInfo multipath;
    int tcpQueries = 0;

    std::optional<common::Bytes> copyTcpInfo() override {
        ++tcpQueries;
        return tcp;
    }
    MultipathReport copyMultipathInfo(MultipathInfo& info) override {
        info = multipath;
        return report;
    }
};

// Interfaces 1 "en0" and 2 "pdp_ip0".
const InterfaceNameLookup kInterfaces = [](std::uint32_t index) -> std::optional<std::string> {
    if (index == 1) return "en0";
    if (index == 2) return "pdp_ip0";
    return std::nullopt;
};

const NetworkPath kWiFiPath{PathStatus::Satisfied, NetworkInterface{"en0", kInterfaceWiFi, 1}, true, true};

TEST(ConnectionMetricsTest, ProtocolTypeFollowsTheEndpointAndThePathsFamilies) {
    NetworkPath ipv6Only = kWiFiPath;
    ipv6Only.hasIPv4 = false;
    struct Case {
        const char* what;
        const NetworkPath& path;
        std::optional<Endpoint> endpoint;
        std::int64_t type;
    };
    const Case cases[] = {
        {"IPv6 address", kWiFiPath, ipv6("2001:db8::1", 443), 2},
        {"IPv4 address", kWiFiPath, ipv4("192.0.2.1", 443), 1},
        {"IPv4 address, IPv6-only path", ipv6Only, ipv4("192.0.2.1", 443), 3},
        {"other family", kWiFiPath, AddressEndpoint{common::Bytes{AF_UNIX, 0, 0, 0}}, 0},
        {"host endpoint", kWiFiPath, HostEndpoint{"example.com", "443"}, 1},
        {"no endpoint, IPv6-only path", ipv6Only, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(protocolTypeFromPath(c.path, c.endpoint), c.type);
    }
}

TEST(ConnectionMetricsTest, ASingleFlowKeepsItsRecordUnderTheInterface) {
    FakeOutputHandler handler;
    handler.tcp = tcpInfo({.smoothedRtt = 100, .variance = 30, .fastOpen = true});
    ConnectionInfo info;
    fillOutConnectionInfo(info, kWiFiPath, std::nullopt, ipv4("192.0.2.1", 443), ConnectionParameters{}, &handler, kInterfaces);
    EXPECT_EQ(info.edgeAddress, "192.0.2.1@443");
    EXPECT_EQ(info.interfaceName, "en0");
    EXPECT_EQ(info.interfaceType, kInterfaceWiFi);
    EXPECT_EQ(info.IPType, 1);
    ASSERT_EQ(info.TCPInfo.size(), 1u);
    EXPECT_EQ(info.TCPInfo.at("en0"), *handler.tcp);
    EXPECT_EQ(info.minimumRTT, 70u);
    EXPECT_TRUE(info.TFOSucceeded);
    EXPECT_FALSE(info.isMultipath);
}

TEST(ConnectionMetricsTest, RoundTripTimesAndRecordsThatDoNotCount) {
    struct Case {
        const char* what;
        std::optional<common::Bytes> record;
        std::uint32_t minimumRtt;
        bool kept;
    };
    const Case cases[] = {
        {"variance larger than the time", tcpInfo({.smoothedRtt = 20, .variance = 50}), 20, true},
        {"no smoothed time", tcpInfo({.smoothedRtt = 0, .variance = 5}), netservices::kNoMinimumRtt, true},
        {"a record of the wrong length", common::Bytes(100, 1), netservices::kNoMinimumRtt, false},
        {"no record", std::nullopt, netservices::kNoMinimumRtt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOutputHandler handler;
        handler.tcp = c.record;
        ConnectionInfo info;
        fillOutConnectionInfo(info, kWiFiPath, std::nullopt, std::nullopt, std::nullopt, &handler, kInterfaces);
        EXPECT_EQ(info.minimumRTT, c.minimumRtt);
        EXPECT_EQ(info.TCPInfo.size(), c.kept ? 1u : 0u);
    }
}

TEST(ConnectionMetricsTest, WithoutAnOutputHandlerTheTransportFieldsAreCleared) {
    ConnectionInfo info;
    info.TCPInfo["en0"] = tcpInfo({});
    info.minimumRTT = 5;
    info.TFOSucceeded = true;
    fillOutConnectionInfo(info, std::nullopt, NetworkInterface{"pdp_ip0", kInterfaceCellular, 2}, std::nullopt, std::nullopt,
                          nullptr, kInterfaces);
    EXPECT_EQ(info.interfaceName, "pdp_ip0");
    EXPECT_EQ(info.interfaceType, 0) << "no path, so no classification";
    EXPECT_TRUE(info.TCPInfo.empty());
    EXPECT_EQ(info.minimumRTT, netservices::kNoMinimumRtt);
    EXPECT_FALSE(info.TFOSucceeded);
}

TEST(ConnectionMetricsTest, AMultipathFlowReportsEachSubflowAndItsSwitches) {
    common::log::Capture capture;
    FakeOutputHandler handler;
    handler.tcp = tcpInfo({.smoothedRtt = 1});
    MultipathInfo& multipath = handler.multipath;
    handler.report = ProtocolOutputHandler::MultipathReport::Present;
    multipath.statistics = {2, 3, {{{1, 4}, {2, 1}, {9, 7}, {0, 3}}}};
    multipath.subflowTcpInfo = {tcpInfo({.smoothedRtt = 80, .variance = 10, .interfaceIndex = 1}),
                                tcpInfo({.smoothedRtt = 50, .interfaceIndex = 2, .fastOpen = true}),
                                tcpInfo({.smoothedRtt = 5, .interfaceIndex = 9}), tcpInfo({.smoothedRtt = 5})};
    ConnectionInfo info;
    fillOutConnectionInfo(info, kWiFiPath, std::nullopt, std::nullopt, ConnectionParameters{true}, &handler, kInterfaces);
    EXPECT_TRUE(info.isMultipath);
    EXPECT_EQ(handler.tcpQueries, 0) << "no single-flow record for a multipath flow";
    ASSERT_EQ(info.TCPInfo.size(), 2u);
    EXPECT_EQ(info.TCPInfo.at("pdp_ip0"), multipath.subflowTcpInfo[1]);
    EXPECT_EQ(info.minimumRTT, 50u);
    EXPECT_TRUE(info.TFOSucceeded);
    EXPECT_EQ(info.multipathSubflowCount, 3u);
    EXPECT_EQ(info.multipathConnectedSubflowCount, 2u);
    EXPECT_EQ(info.multipathPrimarySubflowInterfaceIndex, 1u);
    EXPECT_EQ(info.multipathSubflowSwitchCounts, (std::map<std::string, std::uint64_t>{{"en0", 4}, {"pdp_ip0", 1}}));
    EXPECT_EQ(capture.count({.text = "Failed to create an nw_interface object with interface index 9"}), 2u);
}

TEST(ConnectionMetricsTest, MultipathStatisticsOfAnotherVersionAndMalformedReports) {
    FakeOutputHandler handler;
    handler.tcp = tcpInfo({.smoothedRtt = 1});
    handler.report = ProtocolOutputHandler::MultipathReport::Present;
    handler.multipath.statistics = {1, 3, {{{1, 4}}}};
    ConnectionInfo info;
    fillOutConnectionInfo(info, kWiFiPath, std::nullopt, std::nullopt, ConnectionParameters{true}, &handler, kInterfaces);
    EXPECT_TRUE(info.isMultipath);
    EXPECT_EQ(info.multipathSubflowCount, 0u);
    EXPECT_TRUE(info.multipathSubflowSwitchCounts.empty());

    handler.report = ProtocolOutputHandler::MultipathReport::Malformed;
    ConnectionInfo malformed;
    fillOutConnectionInfo(malformed, kWiFiPath, std::nullopt, std::nullopt, ConnectionParameters{true}, &handler, kInterfaces);
    EXPECT_FALSE(malformed.isMultipath);
    EXPECT_TRUE(malformed.TCPInfo.empty()) << "a report of any size skips the single-flow record";
    EXPECT_EQ(handler.tcpQueries, 0);

    handler.report = ProtocolOutputHandler::MultipathReport::None;
    ConnectionInfo none;
    fillOutConnectionInfo(none, kWiFiPath, std::nullopt, std::nullopt, ConnectionParameters{true}, &handler, kInterfaces);
    EXPECT_EQ(none.TCPInfo.size(), 1u) << "an empty report falls back to the single flow";
}

TEST(ConnectionMetricsTest, TheReportNamesWhatThePathTypeMakesRelevant) {
    ConnectionInfo direct;
    direct.pathType = 2;
    direct.fallbackReason = 0;
    direct.fallbackDelay = 1.5;
    direct.TFOSucceeded = true;
    direct.connectionDelay = 0.25;
    direct.TCPInfo["en0"] = tcpInfo({.packetsSent = 1, .bytesSent = 2, .packetsReceived = 3, .bytesReceived = 4, .resends = 5});
    direct.multipathPrimarySubflowInterfaceIndex = 2;
    common::Value report(connectionInfoToDict(direct, {{"Existing", 1}}, kInterfaces));
    EXPECT_EQ(report, common::Value(common::Dictionary{
                          {"Existing", 1},
                          {"PathType", "direct"},
                          {"FallbackReasonNumber", 0},
                          {"FallbackReason", "unknown"},
                          {"FallbackCategory", "none"},
                          {"FallbackDelay", 1.5},
                          {"IsMultipath", "no"},
                          {"SubflowCount", 0},
                          {"ConnectedSubflowCount", 0},
                          {"IsTFOProbeSucceeded", "no"},
                          {"PrimarySubflowInterface", "pdp_ip0"},
                          {"ConnectionDelay", 0.25},
                          {"TCPMetrics", common::Dictionary{{"en0", common::Dictionary{{"TxPackets", 1}, {"TxBytes", 2},
                                                                                      {"RxPackets", 3}, {"RxBytes", 4},
                                                                                      {"Resend", 5}}}}},
                          {"TFOSucceeded", "yes"},
                      }));

    ConnectionInfo proxied;
    proxied.pathType = 1;
    proxied.edgeType = 7;
    proxied.tunnelConnectionError = -3;
    proxied.timingIntervals = {common::Value(1.0)};
    common::Dictionary edge = connectionInfoToDict(proxied, {}, kInterfaces);
    EXPECT_EQ(edge["PathType"], common::Value("marvoe"));
    EXPECT_EQ(edge["EdgeType"], common::Value("marvoe")) << "an unknown edge type repeats the path type";
    EXPECT_EQ(edge["EdgeAddress"], common::Value("unknown"));
    EXPECT_EQ(edge["tunnelFirstTxByteTimestamp"], common::Value("unknown"));
    EXPECT_EQ(edge["ConnectionError"], common::Value(-3));
    EXPECT_EQ(edge["TimingIntervals"], common::Value(common::Array{common::Value(1.0)}));
    EXPECT_FALSE(edge.contains("FallbackReason"));

    ConnectionInfo odd;
    odd.pathType = 42;
    EXPECT_FALSE(connectionInfoToDict(odd, {}, kInterfaces).contains("PathType"));
}

TEST(ConnectionMetricsTest, PacketDropsCountOnlyOnOpenConnectionsWithWholeRecords) {
    const common::Bytes dropped = tcpInfo({.drops = 1}), clean = tcpInfo({});
    common::Bytes short_ = dropped;
    short_.pop_back();
    struct Case {
        std::int64_t state;
        std::map<std::string, common::Bytes> records;
        bool drop;
    };
    const Case cases[] = {
        {3, {{"en0", clean}, {"pdp_ip0", dropped}}, true},
        {3, {{"en0", clean}}, false},
        {3, {{"en0", short_}}, false},
        {0, {{"en0", dropped}}, false},
        {5, {{"en0", dropped}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(hasPacketDrop(c.state, c.records), c.drop);
    }
}

}  // namespace
}  // namespace wexmoor
