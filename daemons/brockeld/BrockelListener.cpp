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
#include <mutex>
#include <string>

#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Requests.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Peer.h"
#include "platform/ipc/Transaction.h"

namespace brockeld {

namespace {

constexpr auto kTransactionGrace = std::chrono::seconds(10);

const platform::Queue& workersQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.brockel.workers");
    return queue;
}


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

void serve(int socket, brockel_listener_kind kind, data_ark* store, brockel_platform* platform) {
    auto* state = new conn_state;
    state->store = store;
    state->platform = platform;
    std::optional<common::Dictionary> entitlements;
    if (kind == brockel_listener_kind::Network) {
        state->connection_type = kConnNetwork;
    } else {
        auto peer = platform::ipc::Peer::fromSocket(common::BorrowedFd(socket));
        if (!peer) {
            brockel_log("Peer is unsafe.");
            ::close(socket);
            delete state;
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
    platform::Queue::global().async([state, entitlements = std::move(entitlements)] {
        handle_connection(state, entitlements);
        delete state;
        workersQueue().after(kTransactionGrace, [] { platform::ipc::endTransaction(); });
    });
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
    // The launcher hands listeners over non-blocking; the accept loop blocks.
    const int flags = ::fcntl(it->second, F_GETFL);
    if (flags < 0 || ::fcntl(it->second, F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return it->second;
}

int create_inet_sock(int port, int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    int bound;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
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
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        brockel_log("Could not listen on port %d: %s", port, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

void brockel_serve_listener(int listener, brockel_listener_kind kind, data_ark* store, brockel_platform* platform) {
    // The accept loop blocks, so it holds a thread of the global queue for the process's life.
    platform::Queue::global().async([listener, kind, store, platform] {
        for (;;) {
            const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                brockel_log("accept failed: %s", std::strerror(errno));
                ::close(listener);
                return;
            }
            if (kind == brockel_listener_kind::Network && !networkConnectionsWanted(store)) {
                ::close(socket);
                continue;
            }
            serve(socket, kind, store, platform);
        }
    });
}

}  // namespace brockeld
