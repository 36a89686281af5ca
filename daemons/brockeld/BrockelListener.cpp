#include "daemons/brockeld/BrockelListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/HostConnection.h"
#include "daemons/brockeld/Requests.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Peer.h"
#include "platform/ipc/Transaction.h"

namespace brockeld {

namespace {

constexpr auto kTransactionGrace = std::chrono::seconds(10);
// Out of descriptors, accepting stops for a moment rather than failing in a busy loop; the
// connections waiting meanwhile stay queued in the listener's backlog.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

const std::map<std::string, int, std::less<>>& checkedInSockets() {
    static const std::map<std::string, int, std::less<>> sockets = [] {
        std::map<std::string, int, std::less<>> out;
        const char* value = std::getenv(platform::ipc::kListenFdsVariable);
        if (!value) return out;
        std::string text(value);
        for (std::size_t at = 0; at < text.size();) {
            const auto end = std::min(text.find(',', at), text.size());
            const std::string entry = text.substr(at, end - at);
            if (const auto eq = entry.find('='); eq != std::string::npos)
                out.emplace(entry.substr(0, eq), std::atoi(entry.c_str() + eq + 1));
            at = end + 1;
        }
        return out;
    }();
    return sockets;
}

bool isTrue(const common::Dictionary& entitlements, std::string_view name) {
    auto it = entitlements.find(name);
    return it != entitlements.end() && it->second.asBool() == true;
}

bool networkConnectionsWanted(data_ark* store) {
    for (const char* key : {"EnableWifiConnections", "EnableWifiDebugging", "EnableWifiPairing"})
        if (data_ark_get_int(store, kWirelessDomain, key) != 0) return true;
    return false;
}

struct listener_context {
    int socket;
    brockel_listener_kind kind;
    data_ark* store;
    brockel_platform* platform;
    platform::Source source;
};

// Classifies one accepted socket and serves it.
void serve(int socket, brockel_listener_kind kind, data_ark* store, brockel_platform* platform) {
    auto state = std::make_unique<conn_state>();
    state->store = store;
    state->platform = platform;
    std::optional<common::Dictionary> entitlements;
    if (kind == brockel_listener_kind::Network) {
        state->connection_type = kConnNetwork;
        if (!networkConnectionsWanted(store)) {
            brockel_log_as("socket_accept_callback", "Killing the WiFi connection immediately.");
            ::close(socket);
            return;
        }
    } else {
        auto peer = platform::ipc::Peer::fromSocket(common::BorrowedFd(socket));
        if (!peer) {
            brockel_log_as("socket_accept_callback", "Peer is unsafe.");
            ::close(socket);
            return;
        }
        const auto& values = peer->entitlements().values();
        if (isTrue(values, kEntitlementUsbMultiplexer)) {
            state->connection_type = kConnUSB;
        } else if (isTrue(values, kEntitlementCompanionProxy)) {
            state->connection_type = kConnProxied;
        } else {
            state->connection_type = kConnLocal;
            state->peer_pid = peer->pid();
            entitlements = values;
        }
    }
    state->conn = brockelconn_create(socket, state->connection_type);
    // The launch service leaves a daemon with an open transaction running: one per connection,
    // held until a while after it ends so a host that reconnects finds the daemon still up.
    platform::ipc::beginTransaction();
    brockel_serve_connection(std::move(state), std::move(entitlements), [] {
        brockel_workers_queue().after(kTransactionGrace, [] { platform::ipc::endTransaction(); });
    });
}

// The listener's read handler: accepts what is waiting, a few connections per call so that a
// burst of hosts does not starve the connections already served on the same queue.
void socket_accept_callback(listener_context* listener) {
    constexpr int kAcceptsPerEvent = 16;
    for (int accepted = 0; accepted < kAcceptsPerEvent; ++accepted) {
        // SIGPIPE is never raised (every send passes MSG_NOSIGNAL) and sockets have no
        // wake-from-sleep option here, so an accepted socket needs no further options.
        const int socket = ::accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
            const int error = errno;
            brockel_log_as("socket_accept_callback", "Failed to accept the connection: %d (%s)", error, std::strerror(error));
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                listener->source.suspend();
                brockel_workers_queue().after(kAcceptPause, [listener] { listener->source.resume(); });
            }
            return;
        }
        serve(socket, listener->kind, listener->store, listener->platform);
    }
}

}  // namespace

int checkin_with_zideved(std::string_view name) {
    const auto& sockets = checkedInSockets();
    if (sockets.empty()) {
        brockel_log("zideved not initialized yet!\n");
        return -1;
    }
    auto it = sockets.find(name);
    if (it == sockets.end()) {
        brockel_log("No info about socket %s\n", std::string(name));
        return -1;
    }
    // The framing needs a byte stream; a socket of another type is left unused.
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(it->second, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        brockel_log("Socket %s is not a stream socket", std::string(name));
        return -1;
    }
    return it->second;
}

int create_inet_sock(int port, int family) {
    auto fail = [](int fd, const char* what) {
        const int error = errno;
        brockel_log_as("create_inet_sock", "%s: %d (%s)", what, error, std::strerror(error));
        if (fd >= 0) ::close(fd);
        return -1;
    };
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fd, "Failed to create socket");
    const int one = 1;
    if (port != 0) {
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            return fail(fd, "Failed to set socket option (SO_REUSEADDR)");
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
            return fail(fd, "Failed to set socket option (SO_REUSEPORT)");
    }
    // Loopback only: hosts of this device reach it through the multiplexer stand-in or locally.
    int bound;
    if (family == AF_INET6) {
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
            return fail(fd, "Failed to set socket option (IPV6_V6ONLY)");
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0) return fail(fd, "Failed to bind socket");
    if (::listen(fd, 128) != 0) return fail(fd, "Failed to listen on socket");
    return fd;
}

void brockel_serve_listener(int listener, brockel_listener_kind kind, data_ark* store, brockel_platform* platform) {
    const int flags = ::fcntl(listener, F_GETFL);
    if (flags >= 0) ::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
    // Lives with the listener, for the life of the process.
    auto* context = new listener_context{listener, kind, store, platform, {}};
    context->source = platform::Source::read(common::BorrowedFd(listener), brockel_workers_queue());
    if (!context->source) {
        brockel_log("Failed to create dispatch source.");
        return;
    }
    context->source.setEventHandler([context] { socket_accept_callback(context); });
    context->source.activate();
}

}  // namespace brockeld
