#pragma once
// The session's TLS, the device as the server (the host-link device TLS shared with the
// services): it presents the device certificate the host issued with the pairing key, and
// requires a client certificate that chains to the host's root certificate from its pair
// record, the only anchor. The record layer reads exactly one record at a time, so when the host
// ends TLS the plain-text bytes after it stay on the socket for the framing.
//
// Nothing here waits: the handshake goes step by step as the connection's socket becomes
// ready, and reads and writes inside TLS answer WouldBlock when the socket cannot go on.

#include <memory>
#include <span>

#include "daemons/brockeld/BrockelConn.h"

namespace brockeld {

class brockel_tls_handshake {
public:
    enum class Step { Done, WantRead, WantWrite, Failed };

    // Decodes the PEM forms and sets the server up on the connection's socket; none (logged)
    // when a form does not decode or the identity cannot be set.
    static std::unique_ptr<brockel_tls_handshake> prepare(brockelconn* conn, std::span<const std::uint8_t> device_certificate,
                                                          std::span<const std::uint8_t> device_private_key,
                                                          std::span<const std::uint8_t> root_certificate);
    virtual ~brockel_tls_handshake() = default;
    // Goes on as far as the socket allows; Done turns the connection's TLS on. Failures are logged.
    virtual Step step(brockelconn* conn) = 0;
    // The host stayed silent for the connection's wait.
    virtual void timed_out() = 0;
};

}  // namespace brockeld
