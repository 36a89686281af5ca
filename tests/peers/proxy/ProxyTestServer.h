#pragma once
// A proxy on 127.0.0.1 for tests: an HTTPS proxy (CONNECT host:port, answered "200") or a SOCKS 5
// proxy (no authentication, the CONNECT command). Whatever target a client asks for, the tunnel
// goes to 127.0.0.1:`upstreamPort`, so a test can point clients at an address nothing listens on
// and still reach its server; the targets asked for are kept ("host:port"). Stops and joins its
// threads when destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Result.h"

namespace tests::proxy {

enum class ProxyProtocol { HttpsConnect, Socks5 };

class ProxyTestServer {
public:
    static common::Result<std::unique_ptr<ProxyTestServer>> start(ProxyProtocol protocol, std::uint16_t upstreamPort);
    ~ProxyTestServer();
    ProxyTestServer(const ProxyTestServer&) = delete;
    ProxyTestServer& operator=(const ProxyTestServer&) = delete;

    std::uint16_t port() const;
    std::vector<std::string> targets() const;

    struct Impl;

private:
    explicit ProxyTestServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tests::proxy
