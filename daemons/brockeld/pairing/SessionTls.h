#pragma once
// The session's TLS, the device as the server (the host-link device TLS shared with the
// services): it presents the device certificate the host issued with the pairing key, and
// requires a client certificate that chains to the host's root certificate from its pair
// record, the only anchor. The record layer reads exactly one record at a time, so when the host
// ends TLS the plain-text bytes after it stay on the socket for the framing.
//
// While TLS is on the socket is non-blocking: the handshake must end within one readiness wait
// of the connection, and inside TLS no wait for the host lasts longer, so a host that goes quiet
// halfway through a record is left like one silent before a message. When the host ends TLS the
// socket is blocking again, as the plain framing expects.

#include <memory>
#include <span>

#include "daemons/brockeld/BrockelConn.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace brockeld {

// The ready TLS layer on `socket`, or none (logged) when the set-up or the handshake failed or
// the host stayed silent for `wait_ms`.
std::unique_ptr<brockel_tls> brockelssl_handshake(int socket, const platform::security::Certificate& certificate,
                                                  const platform::security::PrivateKey& key,
                                                  const platform::security::Certificate& root, int wait_ms);
// Decodes the PEM forms, runs the handshake and turns the connection's TLS on; 0 or -1.
int brockelssl_enable(brockelconn* conn, std::span<const std::uint8_t> device_certificate,
                      std::span<const std::uint8_t> device_private_key, std::span<const std::uint8_t> root_certificate);

}  // namespace brockeld
