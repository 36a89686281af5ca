#pragma once
// A tunnel through a proxy over a socket already connected to it: an HTTPS proxy's CONNECT
// request, or a SOCKS 5 proxy's CONNECT command (no authentication; the target's name goes to
// the proxy, which resolves it). The completion runs once on the queue with the same socket,
// now carrying the target's bytes, or the failure: the proxy refused (its HTTP status, or its
// SOCKS reply code), answered something that does not parse, or closed the connection. Nothing
// beyond the proxy's answer is read, so the target's first bytes stay in the socket.
//
// The socket must be non-blocking. Destroying the object (on its queue) before the completion
// ran abandons the handshake; the completion then never runs.

#include <cstdint>
#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "platform/dispatch/Queue.h"

namespace platform::sockets {

enum class ProxyKind { HttpsConnect, Socks5 };

class ProxyTunnel {
public:
    // `host`: a name or a numeric address of at most 255 bytes.
    static std::unique_ptr<ProxyTunnel> start(common::UniqueFd socket, ProxyKind kind, const std::string& host, std::uint16_t port,
                                              Queue queue, common::Completion<common::UniqueFd> completion);
    ~ProxyTunnel();
    ProxyTunnel(const ProxyTunnel&) = delete;
    ProxyTunnel& operator=(const ProxyTunnel&) = delete;

private:
    struct State;
    ProxyTunnel() = default;
    std::shared_ptr<State> state_;
};

}  // namespace platform::sockets
