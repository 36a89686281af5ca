#pragma once
// Endpoints as the proxy names them: a socket address, a host and port, or a service-discovery
// service; and the parsing of the proxy's host texts into them.

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/value/Value.h"

namespace wexmoor {

struct AddressEndpoint {
    common::Bytes sockaddr;  // a sockaddr_in or sockaddr_in6 as the kernel gives it

    static AddressEndpoint fromSockaddr(const ::sockaddr* address, socklen_t length);
    // AF_UNSPEC when too short to tell.
    int family() const;
    // Numeric text of the address and the port; none for another family or a short record.
    std::optional<std::string> addressString() const;
    std::optional<std::string> portString() const;
};

struct HostEndpoint {
    std::string host, port;
};

struct ServiceEndpoint {
    std::string name, type, domain;
};

using Endpoint = std::variant<AddressEndpoint, HostEndpoint, ServiceEndpoint>;

// After removing white space: "name._type._tcp.domain" (at least three labels, one of them
// "_tcp") is a service; "host@port" a host endpoint; a bare host takes `defaultPort`, and is
// none without one.
std::optional<Endpoint> endpointFromString(std::string_view text, std::optional<std::string_view> defaultPort);

// Whether both are address endpoints of one family naming the same address (and, unless
// `addressOnly`, the same port).
bool compareAddressEndpoints(const Endpoint& first, const Endpoint& second, bool addressOnly);

}  // namespace wexmoor
