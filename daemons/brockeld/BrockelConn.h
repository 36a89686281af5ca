#pragma once
// The host-link connection record and its framing: each message is a 4-byte big-endian length N
// (1 to 1,048,576 on receipt) followed by N bytes of property list. brockeld sends XML and
// accepts any encoding the reader knows; received top levels other than dictionaries are dropped.
// A record is used by one connection handler at a time.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "common/value/Value.h"

namespace brockeld {

inline constexpr std::size_t kMaxMessageSize = 0x100000;
inline constexpr int kReadinessWaitMs = 60000;

enum brockel_conn_type { kConnUSB = 1, kConnProxied = 2, kConnNetwork = 3, kConnLocal = 4 };

// The session's TLS layer, set up by the session start; the framing only reads and writes it.
struct brockel_tls {
    enum class Status { Ok, WouldBlock, ClosedGracefully, ClosedAbort, Failed };
    virtual ~brockel_tls() = default;
    // Counts transferred are reported even when the status is a failure.
    virtual Status read(void* buffer, std::size_t capacity, std::size_t* count) = 0;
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
    // How long one readiness wait lasts.
    int wait_ms = kReadinessWaitMs;
};

enum class brockel_encoding { Xml, Binary };

// Takes ownership of `socket`.
brockelconn* brockelconn_create(int socket, int connection_type);
int brockelconn_close(brockelconn* conn);
void brockelconn_free(brockelconn* conn);

int brockelconn_get_socket(const brockelconn* conn);
int brockelconn_get_type(const brockelconn* conn);
int brockelconn_get_protocol_version(const brockelconn* conn);
bool brockelconn_is_ssl(const brockelconn* conn);

ssize_t brockelconn_send(brockelconn* conn, const void* bytes, std::size_t length);
ssize_t brockelconn_recv(brockelconn* conn, void* buffer, std::size_t capacity);
int _select_socket(const brockelconn* conn);

int _send_message(brockelconn* conn, const common::Value* message, brockel_encoding encoding);
int brockelconn_send_message(brockelconn* conn, const common::Value& message);
std::optional<common::Value> _receive_message(brockelconn* conn);
// A received dictionary; also records the peer's "ProtocolVersion" and logs its "Warning".
std::optional<common::Value> brockelconn_receive_message(brockelconn* conn);
int brockelconn_disable_ssl(brockelconn* conn);

}  // namespace brockeld
