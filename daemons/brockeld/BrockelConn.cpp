#include "daemons/brockeld/BrockelConn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"

namespace brockeld {

namespace {

constexpr int kInterruptedWaitAttempts = 20;
constexpr std::size_t kWarningBufferSize = 1024;

int tls_errno(brockel_tls::Status status, int closedErrno) {
    switch (status) {
    case brockel_tls::Status::ClosedAbort: return closedErrno;
    case brockel_tls::Status::WouldBlock: return EAGAIN;
    default: return EIO;
    }
}

ssize_t plain_recv(int socket, void* buffer, std::size_t capacity) {
    ssize_t n;
    do {
        n = ::recv(socket, buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// One read of the header's remaining bytes; a peer leaving TLS gracefully here goes on in plain.
ssize_t read_header_part(brockelconn* conn, std::uint8_t* into, std::size_t wanted) {
    if (!conn->tls_on) {
        if (_select_socket(conn) != 0) {
            brockel_log("walk away - non-SSL 2");
            return -1;
        }
        return plain_recv(conn->socket, into, wanted);
    }
    if (!conn->tls) return -1;
    std::size_t count = 0;
    const auto status = conn->tls->read(into, wanted, &count);
    if (status == brockel_tls::Status::ClosedGracefully) {
        conn->tls_on = false;
        conn->tls_ended = true;
        brockelconn_disable_ssl(conn);
        if (_select_socket(conn) != 0) {
            brockel_log("walk away - non-SSL 1");
            return -1;
        }
        return plain_recv(conn->socket, into, wanted);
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

int _select_socket(const brockelconn* conn) {
    const int socket = brockelconn_get_socket(conn);
    if (socket == -1) {
        brockel_log("failed to get host service connection - invalid socket");
        return -1;
    }
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) return 0;
    for (int attempt = 0; attempt < kInterruptedWaitAttempts; ++attempt) {
        pollfd waiter{socket, POLLIN, 0};
        const int ready = ::poll(&waiter, 1, conn->wait_ms);
        if (ready > 0) return 0;
        if (ready == 0) {
            brockel_log("receive secure message timeout!\n");
            return -1;
        }
        if (errno != EINTR) {
            brockel_log("select error receiving message: %s", std::strerror(errno));
            return -1;
        }
    }
    brockel_log("could not select socket after %d attempts", kInterruptedWaitAttempts);
    return -1;
}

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
    auto body = encoding == brockel_encoding::Xml ? common::plist::writeXml(*message)
                                                  : common::plist::writeBinary(*message);
    if (!body) {
        brockel_log("Could not encode message as XML");
        return -1;
    }
    const std::uint32_t header = htonl(static_cast<std::uint32_t>(body->size()));
    auto send_all = [conn](const std::uint8_t* bytes, std::size_t length) {
        for (std::size_t sent = 0; sent < length;) {
            const ssize_t n = brockelconn_send(conn, bytes + sent, length - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!send_all(reinterpret_cast<const std::uint8_t*>(&header), sizeof header)) {
        brockel_log("Could not send message size %ld: %s\n", static_cast<long>(body->size()), std::strerror(errno));
        return -1;
    }
    if (!send_all(body->data(), body->size())) {
        brockel_log("Could not send secure message.\n");
        return -1;
    }
    return 0;
}

int brockelconn_send_message(brockelconn* conn, const common::Value& message) {
    return _send_message(conn, &message, brockel_encoding::Xml);
}

std::optional<common::Value> _receive_message(brockelconn* conn) {
    if (!conn || conn->socket == -1) return std::nullopt;
    if (conn->tls_on && !conn->tls) return std::nullopt;
    // A header that arrives in pieces is gathered until complete; every piece waits for readiness.
    std::uint8_t header[4];
    std::size_t have = 0;
    while (have < sizeof header) {
        const ssize_t n = read_header_part(conn, header + have, sizeof header - have);
        if (n == 0 && have == 0) return std::nullopt;
        if (n <= 0) {
            brockel_log("Could not receive size of message, expected %d bytes, got %ld bytes: (%d, %s)", 4,
                        static_cast<long>(n < 0 ? n : static_cast<ssize_t>(have)), errno, std::strerror(errno));
            return std::nullopt;
        }
        have += static_cast<std::size_t>(n);
    }
    std::uint32_t wire;
    std::memcpy(&wire, header, sizeof wire);
    const std::uint32_t size = ntohl(wire);
    if (size > kMaxMessageSize) {
        brockel_log("swapped %d message size %d exceeds %d limit", wire, size, static_cast<int>(kMaxMessageSize));
        return std::nullopt;
    }
    if (size == 0) {
        brockel_log("msize is zero");
        return std::nullopt;
    }
    std::vector<std::uint8_t> body(size);
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = brockelconn_recv(conn, body.data() + got, size - got);
        if (n <= 0) {
            brockel_log("Could not receive message: %ld.\n", static_cast<long>(n));
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    auto parsed = common::plist::read(std::span<const std::uint8_t>(body));
    if (!parsed) {
        brockel_log("there was an err.");
        return std::nullopt;
    }
    return std::move(*parsed);
}

std::optional<common::Value> brockelconn_receive_message(brockelconn* conn) {
    if (!conn || _select_socket(conn) != 0) return std::nullopt;
    auto message = _receive_message(conn);
    if (!message) return std::nullopt;
    if (!message->isDictionary()) {
        brockel_log("Ignoring message that is not the right type.\n");
        return std::nullopt;
    }
    if (conn->protocol_version == 0) {
        if (const std::string* version = message->stringAt("ProtocolVersion")) {
            const int parsed = std::atoi(version->c_str());
            if (parsed > 0) conn->protocol_version = parsed;
        }
    }
    brockel_warning_break(*message);
    return message;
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
