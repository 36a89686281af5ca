#pragma once
// One accepted host or client connection, served on the workers queue: a read source on its
// socket gathers each request, the request is handled once its frame is whole, and its response
// goes out as the socket takes it. No thread waits for a host: a request whose answer comes
// later (a pairing step, the session's handshake) holds the connection, which reads nothing
// more until the answer is sent, and a host that is slow to read its responses is not read
// from until they are out. Every connection of the daemon shares the one queue.

#include <memory>
#include <optional>

#include "common/core/Callback.h"
#include "common/value/Value.h"

namespace platform {
class Queue;
}

namespace brockeld {

struct conn_state;
class brockel_tls_handshake;

// "com.tamsor.brockel.workers": the listeners' accept handlers, every connection and the
// end-of-connection steps.
const platform::Queue& brockel_workers_queue();

// Serves `state` (its record, store, platform and type set) until the connection ends; `ended`
// runs on the workers queue after the end-of-connection work. Call from any queue.
void brockel_serve_connection(std::unique_ptr<conn_state> state, std::optional<common::Dictionary> entitlements,
                              common::OnceCallback<void()> ended = {});

// For a handler that answers later: the connection takes no further request until `resume`
// runs (once, from any queue). Outside a served connection, resume does nothing.
common::OnceCallback<void()> brockel_hold_connection(conn_state* state);

// Once the output already sent is out, runs `handshake` on the connection, which takes no
// request meanwhile; `done(true)` once TLS is on, `done(false)` when the handshake failed or
// the host stayed silent for the connection's wait (the connection then ends).
void brockel_start_tls(conn_state* state, std::unique_ptr<brockel_tls_handshake> handshake,
                       common::OnceCallback<void(bool)> done);

}  // namespace brockeld
