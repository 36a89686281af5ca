#pragma once
// The host-link connection record and its framing (libs/hostlink/Framing.h): brockeld sends
// XML and accepts any encoding the reader knows; received top levels other than dictionaries
// are dropped. A record is used by one connection handler at a time, on the workers queue.
//
// The socket is non-blocking: a receive takes what has arrived toward the next message and
// answers Waiting until the message is whole, and a send leaves what the socket cannot take at
// once in the record's outgoing bytes, which brockelconn_flush writes when it is writable. The
// connection's read source says when to go on; no call waits for the peer.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "common/value/Value.h"
#include "libs/hostlink/Framing.h"

namespace brockeld {

inline constexpr std::size_t kMaxMessageSize = hostlink::kMaxFrameBody;
// How long the peer may stay silent while the connection waits for it.
inline constexpr int kReadinessWaitMs = 60000;

enum brockel_conn_type { kConnUSB = 1, kConnProxied = 2, kConnNetwork = 3, kConnLocal = 4 };

// The session's TLS layer, set up by the session start; the framing only reads and writes it.
struct brockel_tls {
    enum class Status { Ok, WouldBlock, ClosedGracefully, ClosedAbort, Failed };
    virtual ~brockel_tls() = default;
    // Counts transferred are reported even when the status is a failure.
    virtual Status read(void* buffer, std::size_t capacity, std::size_t* count) = 0;
    // All or nothing: WouldBlock writes none (call again with the same bytes, or more).
    virtual Status write(const void* bytes, std::size_t length, std::size_t* count) = 0;
    // 0 when the close notification went out.
    virtual int shutdown() = 0;
};

struct brockelconn {
    int socket = -1;
    int connection_type = kConnLocal;
    bool tls_on = false;
    // Set when the peer ended TLS and the framing went on in plain text; the session ends with it.
    bool tls_ended = false;
    std::unique_ptr<brockel_tls> tls;
    int protocol_version = 0;
    // How long the peer may stay silent while the connection waits for it.
    int wait_ms = kReadinessWaitMs;
    // The message being received.
    hostlink::FrameAssembler incoming;
    // Framed bytes not yet written, from `outgoing_sent` on.
    common::Bytes outgoing;
    std::size_t outgoing_sent = 0;
};

enum class brockel_encoding { Xml, Binary };

// What a receive found.
enum class brockel_receipt {
    Message,  // a whole message
    Waiting,  // the rest has not arrived yet
    Ended,    // the peer closed, or what it sent cannot be framed (logged); the connection ends
};

// Takes ownership of `socket` and makes it non-blocking.
brockelconn* brockelconn_create(int socket, int connection_type);
int brockelconn_close(brockelconn* conn);
void brockelconn_free(brockelconn* conn);

int brockelconn_get_socket(const brockelconn* conn);
int brockelconn_get_type(const brockelconn* conn);
int brockelconn_get_protocol_version(const brockelconn* conn);
bool brockelconn_is_ssl(const brockelconn* conn);

// One write or read; -1 with errno EAGAIN when the socket (or TLS) cannot go on yet.
ssize_t brockelconn_send(brockelconn* conn, const void* bytes, std::size_t length);
ssize_t brockelconn_recv(brockelconn* conn, void* buffer, std::size_t capacity);
int _select_socket(const brockelconn* conn);

// 0 when the message is written or queued behind earlier output; -1 (logged) when not.
int _send_message(brockelconn* conn, const common::Value* message, brockel_encoding encoding);
int brockelconn_send_message(brockelconn* conn, const common::Value& message);
// Writes queued output: 1 when all is out, 0 when the rest waits for the socket, -1 on failure.
int brockelconn_flush(brockelconn* conn);
bool brockelconn_has_output(const brockelconn* conn);

brockel_receipt _receive_message(brockelconn* conn, common::Value* message);
// A received dictionary; also records the peer's "ProtocolVersion" and logs its "Warning".
brockel_receipt brockelconn_receive_message(brockelconn* conn, common::Value* message);
int brockelconn_disable_ssl(brockelconn* conn);

}  // namespace brockeld
