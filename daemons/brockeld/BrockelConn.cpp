#include "daemons/brockeld/BrockelConn.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"

namespace brockeld {

namespace {

constexpr std::size_t kWarningBufferSize = 1024;

using Progress = hostlink::FrameAssembler::Progress;

int tls_errno(brockel_tls::Status status, int closedErrno) {
    switch (status) {
    case brockel_tls::Status::ClosedAbort: return closedErrno;
    case brockel_tls::Status::WouldBlock: return EAGAIN;
    default: return EIO;
    }
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

ssize_t plain_recv(int socket, void* buffer, std::size_t capacity) {
    ssize_t n;
    do {
        n = ::recv(socket, buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// One read of the header's remaining bytes; a peer leaving TLS gracefully here goes on in plain.
ssize_t read_header_part(brockelconn* conn, std::span<std::uint8_t> into) {
    if (!conn->tls_on) {
        if (_select_socket(conn) != 0) {
            brockel_log("walk away - non-SSL 2");
            return -1;
        }
        return plain_recv(conn->socket, into.data(), into.size());
    }
    if (!conn->tls) return -1;
    std::size_t count = 0;
    const auto status = conn->tls->read(into.data(), into.size(), &count);
    if (status == brockel_tls::Status::ClosedGracefully) {
        conn->tls_on = false;
        conn->tls_ended = true;
        brockelconn_disable_ssl(conn);
        if (_select_socket(conn) != 0) {
            brockel_log("walk away - non-SSL 1");
            return -1;
        }
        return plain_recv(conn->socket, into.data(), into.size());
    }
    if (status == brockel_tls::Status::Ok || count > 0) return static_cast<ssize_t>(count);
    errno = tls_errno(status, ECONNRESET);
    return -1;
}

void brockel_warning_break(const common::Value& message) {
    const std::string* warning = message.stringAt("Warning");
    if (!warning) return;
    if (warning->size() + 1 > kWarningBufferSize) {
        brockel_log("CFStringGetCString failure in brockel_warning_break");
        return;
    }
    brockel_log("%s", *warning);
    brockel_log("*** this is a CLIENT bug, NOT a brockel bug; set a breakpoint in brockel_warning_break to debug");
}

}  // namespace

brockelconn* brockelconn_create(int socket, int connection_type) {
    auto* conn = new brockelconn;
    conn->socket = socket;
    conn->connection_type = connection_type;
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags >= 0) ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    return conn;
}

int brockelconn_close(brockelconn* conn) {
    if (!conn) return -1;
    if (conn->socket != -1) ::close(conn->socket);
    conn->socket = -1;
    return -1;
}

void brockelconn_free(brockelconn* conn) {
    if (!conn) return;
    if (conn->socket != -1) ::close(conn->socket);
    delete conn;
}

int brockelconn_get_socket(const brockelconn* conn) { return conn ? conn->socket : -1; }
int brockelconn_get_type(const brockelconn* conn) { return conn ? conn->connection_type : kConnLocal; }
int brockelconn_get_protocol_version(const brockelconn* conn) {
    return conn && conn->protocol_version > 0 ? conn->protocol_version : 1;
}
bool brockelconn_is_ssl(const brockelconn* conn) { return conn && conn->tls_on; }

ssize_t brockelconn_send(brockelconn* conn, const void* bytes, std::size_t length) {
    if (!conn->tls_on) return ::send(conn->socket, bytes, length, MSG_NOSIGNAL);
    std::size_t count = 0;
    const auto status = conn->tls->write(bytes, length, &count);
    if (status == brockel_tls::Status::Ok) return static_cast<ssize_t>(count);
    errno = tls_errno(status, EPIPE);
    return count > 0 ? static_cast<ssize_t>(count) : -1;
}

ssize_t brockelconn_recv(brockelconn* conn, void* buffer, std::size_t capacity) {
    if (conn->tls_on) {
        std::size_t count = 0;
        const auto status = conn->tls->read(buffer, capacity, &count);
        if (status == brockel_tls::Status::Ok) return static_cast<ssize_t>(count);
        if (status == brockel_tls::Status::ClosedGracefully) return 0;
        errno = tls_errno(status, ECONNRESET);
        return count > 0 ? static_cast<ssize_t>(count) : -1;
    }
    if (_select_socket(conn) != 0) {
        errno = ECONNRESET;
        brockel_log("walk away");
        return -1;
    }
    return plain_recv(conn->socket, buffer, capacity);
}

// The descriptor checks of a readiness wait. Readiness itself comes from the connection's read
// source (epoll), so no select(2) limit on descriptor numbers applies and there is nothing to
// wait for here.
int _select_socket(const brockelconn* conn) {
    const int socket = brockelconn_get_socket(conn);
    if (socket == -1 || ::fcntl(socket, F_GETFD) < 0) {
        brockel_log("failed to get host service connection - invalid socket");
        return -1;
    }
    return 0;
}

int brockelconn_flush(brockelconn* conn) {
    while (conn->outgoing_sent < conn->outgoing.size()) {
        if (conn->socket == -1) return -1;
        const ssize_t n = brockelconn_send(conn, conn->outgoing.data() + conn->outgoing_sent,
                                           conn->outgoing.size() - conn->outgoing_sent);
        if (n > 0) {
            conn->outgoing_sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && would_block()) return 0;
        return -1;
    }
    conn->outgoing.clear();
    conn->outgoing_sent = 0;
    return 1;
}

bool brockelconn_has_output(const brockelconn* conn) { return conn && conn->outgoing_sent < conn->outgoing.size(); }

int _send_message(brockelconn* conn, const common::Value* message, brockel_encoding encoding) {
    if (!conn) {
        brockel_log("no connection");
        return -1;
    }
    if (conn->socket == -1) {
        brockel_log("no socket");
        return -1;
    }
    if (!message || (conn->tls_on && !conn->tls)) return -1;
    auto frame = hostlink::encodeFrame(
        *message, encoding == brockel_encoding::Xml ? common::plist::Format::Xml : common::plist::Format::Binary);
    if (!frame) {
        brockel_log("Could not encode message as XML");
        return -1;
    }
    const std::size_t bodyLength = frame->size() - hostlink::kFrameHeaderSize;
    const std::size_t headerEnd = conn->outgoing.size() + hostlink::kFrameHeaderSize;
    conn->outgoing.insert(conn->outgoing.end(), frame->begin(), frame->end());
    if (brockelconn_flush(conn) < 0) {
        if (conn->outgoing_sent < headerEnd)
            brockel_log("Could not send message size %ld: %s\n", static_cast<long>(bodyLength), std::strerror(errno));
        else
            brockel_log("Could not send secure message.\n");
        return -1;
    }
    return 0;
}

int brockelconn_send_message(brockelconn* conn, const common::Value& message) {
    return _send_message(conn, &message, brockel_encoding::Xml);
}

brockel_receipt _receive_message(brockelconn* conn, common::Value* message) {
    if (!conn || conn->socket == -1) return brockel_receipt::Ended;
    if (conn->tls_on && !conn->tls) return brockel_receipt::Ended;
    auto& frame = conn->incoming;
    for (;;) {
        // A header that arrives in pieces is gathered until complete rather than dropped.
        const bool inHeader = frame.headerBytes() < hostlink::kFrameHeaderSize;
        const auto space = frame.space();
        const ssize_t n = inHeader ? read_header_part(conn, space) : brockelconn_recv(conn, space.data(), space.size());
        if (n < 0 && would_block()) return brockel_receipt::Waiting;
        if (inHeader) {
            if (n == 0 && frame.atBoundary()) return brockel_receipt::Ended;
            if (n <= 0) {
                brockel_log("Could not receive size of message, expected %d bytes, got %ld bytes: (%d, %s)", 4,
                            static_cast<long>(n < 0 ? n : static_cast<ssize_t>(frame.headerBytes())), errno,
                            std::strerror(errno));
                return brockel_receipt::Ended;
            }
        } else if (n <= 0) {
            brockel_log("Could not receive message: %ld.\n", static_cast<long>(n));
            return brockel_receipt::Ended;
        }
        switch (frame.advance(static_cast<std::size_t>(n))) {
        case Progress::Incomplete: continue;
        case Progress::EmptyBody: brockel_log("msize is zero"); return brockel_receipt::Ended;
        case Progress::BodyTooLarge:
            brockel_log("swapped %d message size %d exceeds %d limit", frame.headerWord(), frame.announcedLength(),
                        static_cast<int>(kMaxMessageSize));
            return brockel_receipt::Ended;
        case Progress::Complete: break;
        }
        auto parsed = common::plist::read(frame.takeBody());
        if (!parsed) {
            brockel_log("there was an err.");
            return brockel_receipt::Ended;
        }
        *message = std::move(*parsed);
        return brockel_receipt::Message;
    }
}

brockel_receipt brockelconn_receive_message(brockelconn* conn, common::Value* message) {
    if (!conn || _select_socket(conn) != 0) return brockel_receipt::Ended;
    const auto receipt = _receive_message(conn, message);
    if (receipt != brockel_receipt::Message) return receipt;
    if (!message->isDictionary()) {
        brockel_log("Ignoring message that is not the right type.\n");
        return brockel_receipt::Ended;
    }
    if (conn->protocol_version == 0) {
        if (const std::string* version = message->stringAt("ProtocolVersion")) {
            const int parsed = std::atoi(version->c_str());
            if (parsed > 0) conn->protocol_version = parsed;
        }
    }
    brockel_warning_break(*message);
    return receipt;
}

int brockelconn_disable_ssl(brockelconn* conn) {
    if (conn->tls_on && conn->tls) {
        if (const int result = conn->tls->shutdown(); result != 0)
            brockel_log("Could not shutdown SSL connection: %d\n", result);
    }
    conn->tls_on = false;
    conn->tls.reset();
    return 0;
}

}  // namespace brockeld
