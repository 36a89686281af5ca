#pragma once
// The connection handle behind the library's functions (internal).

#include <memory>

#include "common/core/Fd.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/security/TlsStream.h"

namespace hostlink {

struct brockel_connection {
    common::UniqueFd socket;  // non-blocking; waits are polls
    std::unique_ptr<platform::security::TlsStream> tls;
    // Set when the host ended TLS: the connection goes on in plain text on the same socket.
    bool tlsEnded = false;
    // brockeld's connection that started us: held until disconnect, so brockeld learns of the
    // end of a service it counts against an instance limit.
    platform::ipc::Connection link;
    // TLS state (the stream and tlsEnded) is shared by the sending and the receiving thread;
    // touched only on this queue, one call at a time.
    platform::Queue tlsQueue = platform::Queue::serial("com.tamsor.hostlink.tls");
};

}  // namespace hostlink
