#include "platform/sockets/StreamConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/dispatch/Source.h"

namespace platform::sockets {

namespace {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::optional<SocketAddress> parse(const std::string& address, std::uint16_t port) {
    SocketAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof(sockaddr_in);
        return out;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.length = sizeof(sockaddr_in6);
        return out;
    }
    return std::nullopt;
}

common::Error invalidAddress(const std::string& address) {
    return common::Error::posix(EINVAL, "not a numeric address: " + address);
}

}  // namespace

struct StreamConnect::State {
    common::UniqueFd socket;
    Source writable;
    common::Completion<common::UniqueFd> completion;

    void finish(common::Result<common::UniqueFd> result) {
        if (writable) writable.cancel();
        writable = {};
        if (completion) std::move(completion)(std::move(result));
    }
};

std::unique_ptr<StreamConnect> StreamConnect::start(const std::string& address, std::uint16_t port,
                                                    const std::optional<std::string>& sourceAddress, Queue queue,
                                                    common::Completion<common::UniqueFd> completion) {
    std::unique_ptr<StreamConnect> connect(new StreamConnect());
    auto state = std::make_shared<State>();
    connect->state_ = state;
    state->completion = std::move(completion);
    auto fail = [&](common::Error error) {
        queue.async([state, error = std::move(error)]() mutable { state->finish(common::fail(std::move(error))); });
        return std::move(connect);
    };
    auto remote = parse(address, port);
    if (!remote) return fail(invalidAddress(address));
    const int fd = ::socket(remote->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(common::Error::posix(errno, "socket"));
    state->socket = common::UniqueFd(fd);
    if (sourceAddress) {
        auto local = parse(*sourceAddress, 0);
        if (!local) return fail(invalidAddress(*sourceAddress));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local->storage), local->length) != 0)
            return fail(common::Error::posix(errno, "bind " + *sourceAddress));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote->storage), remote->length) == 0) {
        queue.async([state] { state->finish(std::move(state->socket)); });
        return connect;
    }
    if (errno != EINPROGRESS) return fail(common::Error::posix(errno, "connect " + address));
    std::weak_ptr<State> weak = state;
    state->writable = Source::write(state->socket.borrow(), queue);
    state->writable.setEventHandler([weak] {
        auto state = weak.lock();
        if (!state || !state->completion) return;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(state->socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) state->finish(common::fail(common::Error::posix(error, "connect")));
        else state->finish(std::move(state->socket));
    });
    state->writable.activate();
    return connect;
}

StreamConnect::~StreamConnect() {
    if (!state_) return;
    state_->completion = {};
    if (state_->writable) state_->writable.cancel();
}

common::Result<PeerAddress> peerAddress(common::BorrowedFd socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return common::fail(common::Error::posix(errno, "getpeername"));
    char host[NI_MAXHOST];
    const int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) return common::fail(common::Error::posix(EINVAL, std::string("getnameinfo: ") + ::gai_strerror(rc)));
    return PeerAddress{host, storage.ss_family};
}

common::Result<TcpInfo> tcpInfo(common::BorrowedFd socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket.get(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return common::fail(common::Error::posix(errno, "getsockopt TCP_INFO"));
    TcpInfo out;
    out.state = info.tcpi_state;
    out.congestionState = info.tcpi_ca_state;
    out.options = info.tcpi_options;
    out.sendWindowScale = info.tcpi_snd_wscale;
    out.receiveWindowScale = info.tcpi_rcv_wscale;
    out.retransmitTimeout = info.tcpi_rto;
    out.delayedAckTimeout = info.tcpi_ato;
    out.sendMss = info.tcpi_snd_mss;
    out.receiveMss = info.tcpi_rcv_mss;
    out.unacknowledged = info.tcpi_unacked;
    out.selectivelyAcknowledged = info.tcpi_sacked;
    out.lost = info.tcpi_lost;
    out.retransmitted = info.tcpi_retrans;
    out.roundTrip = info.tcpi_rtt;
    out.roundTripVariance = info.tcpi_rttvar;
    out.sendSlowStartThreshold = info.tcpi_snd_ssthresh;
    out.sendCongestionWindow = info.tcpi_snd_cwnd;
    out.reordering = info.tcpi_reordering;
    out.totalRetransmits = info.tcpi_total_retrans;
    out.sinceLastDataSent = info.tcpi_last_data_sent;
    out.sinceLastDataReceived = info.tcpi_last_data_recv;
    out.sinceLastAckReceived = info.tcpi_last_ack_recv;
    out.pathMtu = info.tcpi_pmtu;
    out.receiveRoundTrip = info.tcpi_rcv_rtt;
    out.receiveSpace = info.tcpi_rcv_space;
    return out;
}

common::Result<void> setNoDelay(common::BorrowedFd socket, bool noDelay) {
    const int value = noDelay ? 1 : 0;
    if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0)
        return common::fail(common::Error::posix(errno, "setsockopt TCP_NODELAY"));
    return {};
}

}  // namespace platform::sockets
