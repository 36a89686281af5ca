#pragma once
// The connection handle behind the library's functions (internal).

#include <sys/types.h>

#include <memory>
#include <optional>

#include "common/core/Fd.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/security/TlsStream.h"

namespace hostlink {

class MessageReader;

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
    // Made by the first message received; cancelled at disconnect.
    std::shared_ptr<MessageReader> reader;
};

// One read of what has arrived, never waiting: `bytes` > 0 read, 0 when the host closed, a
// negative status on failure; when nothing is there yet, `wait` says what the socket must
// become ready for (TLS may need to write to read).
struct ReadStep {
    ssize_t bytes = 0;
    std::optional<platform::security::TlsProgress> wait;
};
ReadStep readAvailable(brockel_connection* connection, void* buffer, std::size_t length);

}  // namespace hostlink
