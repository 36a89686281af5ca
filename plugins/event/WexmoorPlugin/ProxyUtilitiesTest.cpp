#include "ProxyUtilities.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "ProxyHeaderValues.h"
#include "common/log/Capture.h"

namespace wexmoor {
namespace {

Endpoint address(int family, const char* text, std::uint16_t port, std::size_t truncate = 0) {
    sockaddr_storage storage{};
    std::size_t length = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        ::inet_pton(AF_INET, text, &in->sin_addr);
        length = sizeof(sockaddr_in);
    } else {
        auto* in = reinterpret_cast<sockaddr_in6*>(&storage);
        in->sin6_family = AF_INET6;
        in->sin6_port = htons(port);
        ::inet_pton(AF_INET6, text, &in->sin6_addr);
        length = sizeof(sockaddr_in6);
    }
    return AddressEndpoint::fromSockaddr(reinterpret_cast<const sockaddr*>(&storage),
                                         static_cast<socklen_t>(length - truncate));
}

TEST(ProxyHeaderValuesTest, TimeoutAndRoundTripTime) {
    struct Case {
        common::Value value;
        double timeout;
        std::int64_t rtt;
    };
    const Case cases[] = {
        {"0", 92'160, 0},
        {"-3", 92'160, 1},
        {common::Value(10), 92'160, 0},  // not a text
        {"10", 600, 1},
        {"5000", 151'200, 6},
        {"1500,20", 90'000, 2},
        {"999", 59'940, 1},
        {"", 92'160, 0},
        {"soon", 92'160, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(parseXTimeout(c.value), c.timeout);
        EXPECT_EQ(parseXRTT(c.value), c.rtt);
    }
}

TEST(ProxyHeaderValuesTest, StripWhitespaceRemovesEveryRun) {
    EXPECT_EQ(stripWhitespace(common::Value(" a b\t\n c\r ")), "abc");
    EXPECT_EQ(stripWhitespace(common::Value("  ")), "");
    EXPECT_FALSE(stripWhitespace(common::Value("")));
    EXPECT_FALSE(stripWhitespace(common::Value(3)));
}

TEST(ProxyHeaderValuesTest, HostListsKeepTheEndpointsThatParse) {
    common::log::Capture capture;
    auto hosts = parseXHost(common::Value("edge1@443, bare ,edge2 @ 8443"));
    ASSERT_TRUE(hosts);
    ASSERT_EQ(hosts->size(), 2u);
    const auto* first = std::get_if<HostEndpoint>(&(*hosts)[0]);
    const auto* second = std::get_if<HostEndpoint>(&(*hosts)[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->host, "edge1");
    EXPECT_EQ(second->host, "edge2");
    EXPECT_EQ(second->port, "8443");
    EXPECT_TRUE(capture.contains({.text = "Invalid host specification", .level = common::log::Level::Error}));

    EXPECT_FALSE(parseXHost(common::Value("bare")));
    EXPECT_FALSE(parseXHost(common::Value("")));
    EXPECT_FALSE(parseXHost(common::Value(common::Array{})));
}

TEST(ProxyEndpointTest, TextsNameServicesHostsOrNothing) {
    auto service = endpointFromString("  printer._ipp._tcp.local ", std::nullopt);
    ASSERT_TRUE(service);
    const auto* named = std::get_if<ServiceEndpoint>(&*service);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "printer");
    EXPECT_EQ(named->type, "_ipp._tcp");
    EXPECT_EQ(named->domain, "local");

    auto withPort = endpointFromString("host@443", std::nullopt);
    ASSERT_TRUE(withPort && std::holds_alternative<HostEndpoint>(*withPort));
    EXPECT_EQ(std::get<HostEndpoint>(*withPort).host, "host");
    EXPECT_EQ(std::get<HostEndpoint>(*withPort).port, "443");

    EXPECT_FALSE(endpointFromString("host", std::nullopt));
    auto defaulted = endpointFromString("proxy.example.com", "80");
    ASSERT_TRUE(defaulted && std::holds_alternative<HostEndpoint>(*defaulted)) << "three labels but no _tcp: a host";
    EXPECT_EQ(std::get<HostEndpoint>(*defaulted).port, "80");
    EXPECT_FALSE(endpointFromString(" ", "80")) << "no host";
    EXPECT_FALSE(endpointFromString("@443", std::nullopt)) << "no host";
}

TEST(ProxyEndpointTest, AddressComparison) {
    struct Case {
        const char* what;
        Endpoint first, second;
        bool addressOnly, same;
    };
    const Case cases[] = {
        {"same IPv4", address(AF_INET, "192.0.2.1", 443), address(AF_INET, "192.0.2.1", 443), false, true},
        {"IPv4, other port", address(AF_INET, "192.0.2.1", 443), address(AF_INET, "192.0.2.1", 80), false, false},
        {"IPv4, other port, address only", address(AF_INET, "192.0.2.1", 443), address(AF_INET, "192.0.2.1", 80), true, true},
        {"other IPv4", address(AF_INET, "192.0.2.1", 443), address(AF_INET, "192.0.2.2", 443), true, false},
        {"same IPv6", address(AF_INET6, "2001:db8::1", 443), address(AF_INET6, "2001:db8::1", 443), false, true},
        {"other IPv6", address(AF_INET6, "2001:db8::1", 443), address(AF_INET6, "2001:db8::2", 443), true, false},
        {"short IPv6", address(AF_INET6, "2001:db8::1", 443, 1), address(AF_INET6, "2001:db8::1", 443), true, false},
        {"families differ", address(AF_INET, "0.0.0.0", 0), address(AF_INET6, "::", 0), true, false},
        {"host endpoints", HostEndpoint{"a", "1"}, HostEndpoint{"a", "1"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compareAddressEndpoints(c.first, c.second, c.addressOnly), c.same);
    }
}

TEST(ProxyUtilitiesTest, HexDump) {
    const std::uint8_t bytes[] = {0x00, 0x0A, 0xFF};
    EXPECT_EQ(hexDumpBytes(bytes, 3), "000aff");
    EXPECT_FALSE(hexDumpBytes(bytes, 0));
    EXPECT_FALSE(hexDumpBytes(nullptr, 3));
}

TEST(ProxyUtilitiesTest, DrawsNeverPassARatioOfZeroAndAlwaysPassOne) {
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(drawWithSuccessRatio(0));
        EXPECT_TRUE(drawWithSuccessRatio(1));
    }
}

TEST(ProxyUtilitiesTest, JsonDumpsRefuseWhatJsonCannotHold) {
    struct Case {
        common::Value value;
        bool printed;
        const char* output;
    };
    const Case cases[] = {
        {common::Dictionary{{"a", 1}}, true, "{\n  \"a\": 1\n}\n"},
        {common::Dictionary{{"a", common::Bytes{1}}}, false, "metrics are not a valid JSON object\n"},
        {common::Value("text"), false, "metrics are not a valid JSON object\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.description());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(printDictionaryAsJson(c.value, "metrics"), c.printed);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    }
}

TEST(ProxyUtilitiesTest, MilestoneNames) {
    EXPECT_STREQ(timestampIdentifierToName(kTimestampEnablePJS), "EnablePJS");
    EXPECT_STREQ(timestampIdentifierToName(kTimestampFirstDataDelivered), "FirstDataDelivered");
    EXPECT_STREQ(timestampIdentifierToName(kTimestampUnknown), "Unknown");
    EXPECT_EQ(timestampIdentifierToName(16), nullptr);
    EXPECT_EQ(timestampIdentifierToName(-1), nullptr);
}

// The switch is process-wide and set once, so one test covers both sides of it.
TEST(ProxyUtilitiesTest, TimestampsAreRecordedOnlyOnceTheFirstSwitchTurnsThemOn) {
    EXPECT_EQ(create_timestamps(), nullptr);
    EXPECT_EQ(get_interval_for_mach_times(1'000'000, 3'000'000), 0);
    enable_timestamps(true);
    enable_timestamps(false);  // too late
    std::uint64_t* timestamps = create_timestamps();
    ASSERT_NE(timestamps, nullptr);
    for (std::size_t i = 0; i < kTimestampCount; ++i) EXPECT_EQ(timestamps[i], 0u);
    std::free(timestamps);
    EXPECT_EQ(get_interval_for_mach_times(1'000'000, 3'500'000), 2.5);
    EXPECT_EQ(get_interval_for_mach_times(3'000'000, 3'000'000), 0);
}

}  // namespace
}  // namespace wexmoor
