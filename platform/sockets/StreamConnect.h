#pragma once
// Opening a TCP connection without blocking: to a numeric address and port, from a given local
// address when asked (how a connection is held to one interface of the simulated network, whose
// interfaces each have their own address). The socket is non-blocking; the completion runs once
// on the queue with the connected socket or the failure (the POSIX error of the connect).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::sockets {

class StreamConnect {
public:
    // `address` and `sourceAddress`: numeric IPv4 or IPv6 text. Destroying the object (on its
    // queue) before the completion ran abandons the attempt; the completion then never runs.
    static std::unique_ptr<StreamConnect> start(const std::string& address, std::uint16_t port,
                                                const std::optional<std::string>& sourceAddress, Queue queue,
                                                common::Completion<common::UniqueFd> completion);
    ~StreamConnect();
    StreamConnect(const StreamConnect&) = delete;
    StreamConnect& operator=(const StreamConnect&) = delete;

private:
    struct State;
    StreamConnect() = default;
    std::shared_ptr<State> state_;
};

// The peer's numeric address and its family (AF_INET 2, AF_INET6 10) of a connected socket.
struct PeerAddress {
    std::string address;
    int family = 0;
};
common::Result<PeerAddress> peerAddress(common::BorrowedFd socket);
common::Result<void> setNoDelay(common::BorrowedFd socket, bool noDelay);

// The kernel's record of a TCP socket's connection (state 1 is established; times in
// microseconds, ages in milliseconds), for diagnostics.
struct TcpInfo {
    std::uint32_t state = 0, congestionState = 0, options = 0, sendWindowScale = 0, receiveWindowScale = 0;
    std::uint32_t retransmitTimeout = 0, delayedAckTimeout = 0, sendMss = 0, receiveMss = 0;
    std::uint32_t unacknowledged = 0, selectivelyAcknowledged = 0, lost = 0, retransmitted = 0;
    std::uint32_t roundTrip = 0, roundTripVariance = 0, sendSlowStartThreshold = 0, sendCongestionWindow = 0;
    std::uint32_t reordering = 0, totalRetransmits = 0;
    std::uint32_t sinceLastDataSent = 0, sinceLastDataReceived = 0, sinceLastAckReceived = 0;
    std::uint32_t pathMtu = 0, receiveRoundTrip = 0, receiveSpace = 0;
};
common::Result<TcpInfo> tcpInfo(common::BorrowedFd socket);

}  // namespace platform::sockets
