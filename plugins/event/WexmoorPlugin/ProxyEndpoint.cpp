#include "ProxyEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ProxyHeaderValues.h"

namespace wexmoor {

namespace {

constexpr std::size_t kIPv4Length = sizeof(sockaddr_in);   // 16
constexpr std::size_t kIPv6Length = sizeof(sockaddr_in6);  // 28

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

template <class SockAddr>
std::optional<SockAddr> as(const common::Bytes& bytes, int family) {
    SockAddr address{};
    if (bytes.size() < sizeof address) return std::nullopt;
    std::memcpy(&address, bytes.data(), sizeof address);
    if (reinterpret_cast<const ::sockaddr*>(&address)->sa_family != family) return std::nullopt;
    return address;
}

}  // namespace

AddressEndpoint AddressEndpoint::fromSockaddr(const ::sockaddr* address, socklen_t length) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
    return AddressEndpoint{common::Bytes(bytes, bytes + length)};
}

int AddressEndpoint::family() const {
    ::sockaddr header{};
    if (sockaddr.size() < offsetof(::sockaddr, sa_family) + sizeof header.sa_family) return AF_UNSPEC;
    std::memcpy(&header.sa_family, sockaddr.data() + offsetof(::sockaddr, sa_family), sizeof header.sa_family);
    return header.sa_family;
}

std::optional<std::string> AddressEndpoint::addressString() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (auto v4 = as<sockaddr_in>(sockaddr, AF_INET)) {
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return std::string(text);
    } else if (auto v6 = as<sockaddr_in6>(sockaddr, AF_INET6)) {
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return std::string(text);
    }
    return std::nullopt;
}

std::optional<std::string> AddressEndpoint::portString() const {
    if (auto v4 = as<sockaddr_in>(sockaddr, AF_INET)) return std::to_string(ntohs(v4->sin_port));
    if (auto v6 = as<sockaddr_in6>(sockaddr, AF_INET6)) return std::to_string(ntohs(v6->sin6_port));
    return std::nullopt;
}

std::optional<Endpoint> endpointFromString(std::string_view text, std::optional<std::string_view> defaultPort) {
    std::optional<std::string> stripped = stripWhitespace(common::Value(text));
    if (!stripped) return std::nullopt;
    std::vector<std::string> labels = split(*stripped, '.');
    if (labels.size() >= 3 && std::find(labels.begin(), labels.end(), "_tcp") != labels.end()) {
        std::string type;
        for (std::size_t i = 1; i + 1 < labels.size(); ++i) type += (i > 1 ? "." : "") + labels[i];
        return ServiceEndpoint{labels.front(), std::move(type), labels.back()};
    }
    // A text that names no host gives no endpoint, rather than one nobody can connect to.
    if (std::size_t at = stripped->find('@'); at != std::string::npos)
        return at == 0 ? std::nullopt : std::optional<Endpoint>(HostEndpoint{stripped->substr(0, at), stripped->substr(at + 1)});
    if (!defaultPort || stripped->empty()) return std::nullopt;
    return HostEndpoint{*stripped, std::string(*defaultPort)};
}

bool compareAddressEndpoints(const Endpoint& first, const Endpoint& second, bool addressOnly) {
    const auto* a = std::get_if<AddressEndpoint>(&first);
    const auto* b = std::get_if<AddressEndpoint>(&second);
    if (!a || !b || a->family() != b->family()) return false;
    const std::size_t minimum = a->family() == AF_INET6 ? kIPv6Length : a->family() == AF_INET ? kIPv4Length : 0;
    if (minimum == 0 || a->sockaddr.size() < minimum || b->sockaddr.size() < minimum) return false;
    if (!addressOnly && std::memcmp(a->sockaddr.data() + offsetof(sockaddr_in, sin_port),
                                    b->sockaddr.data() + offsetof(sockaddr_in, sin_port), sizeof(in_port_t)) != 0)
        return false;
    const std::size_t offset = a->family() == AF_INET6 ? offsetof(sockaddr_in6, sin6_addr) : offsetof(sockaddr_in, sin_addr);
    const std::size_t length = a->family() == AF_INET6 ? sizeof(in6_addr) : sizeof(in_addr);
    return std::memcmp(a->sockaddr.data() + offset, b->sockaddr.data() + offset, length) == 0;
}

}  // namespace wexmoor
