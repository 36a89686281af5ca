#include "ProxyEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace wexmoor
