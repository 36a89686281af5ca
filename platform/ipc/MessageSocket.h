#pragma once
// One end of a message transport: a Unix-domain SOCK_SEQPACKET socket, non-blocking, that
// carries whole packets of bytes with descriptors beside them. Packets too large to go inline
// travel in a sealed memfd whose descriptor rides in a small inline packet; the receiver sees
// the same bytes either way. Not thread-safe: the owner serialises sends and receives.

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::ipc {

struct Packet {
    // An inline packet's bytes stay in the socket's receive buffer, valid until its next
    // receive (every reader decodes before it reads again); an out-of-line one's are in
    // `storage`.
    std::span<const std::uint8_t> bytes;
    common::Bytes storage;
    std::vector<common::UniqueFd> descriptors;
    // The sender as the kernel recorded it, on sockets that ask for it (passSenderIdentity()).
    std::optional<ucred> sender;
    common::UniqueFd senderPidfd;
};

class MessageSocket {
public:
    // Packets up to this size go inline; larger ones out of line.
    static constexpr std::size_t kInlineLimit = 32 * 1024;

    MessageSocket() = default;
    explicit MessageSocket(common::UniqueFd fd) : fd_(std::move(fd)) {}

    // Two connected ends.
    static common::Result<std::pair<MessageSocket, MessageSocket>> pair();
    // Connects to a listening socket at a host path.
    static common::Result<MessageSocket> connect(const std::string& path);

    bool valid() const { return fd_.valid(); }
    // Makes the kernel attach each sender's credentials and pidfd to the packets it receives.
    common::Result<void> passSenderIdentity() const;
    common::BorrowedFd fd() const { return fd_.borrow(); }
    common::UniqueFd release() { return std::move(fd_); }

    // Sends one packet; waits while the peer's queue is full, up to `timeout` when given
    // (a zero timeout never waits). A peer that went away gives an Interrupted error.
    common::Result<void> send(std::span<const std::uint8_t> bytes, std::span<const int> descriptors,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // The same on a socket someone else owns (a port's shared send end).
    static common::Result<void> sendOn(common::BorrowedFd fd, std::span<const std::uint8_t> bytes,
                                       std::span<const int> descriptors,
                                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // The next packet, or none when nothing is waiting. The peer closing its end gives an
    // Interrupted error; a packet that does not parse gives Malformed.
    common::Result<std::optional<Packet>> receive() { return receive(MSG_DONTWAIT); }
    // The same, sleeping in the receive until a packet (or the end) comes, so never none; the
    // socket must be blocking (setBlocking()). Every other call here passes its own don't-wait
    // flag.
    common::Result<std::optional<Packet>> receiveWaiting();
    // Lets receiveWaiting() sleep in the kernel; sends and receive() still never wait there.
    void setBlocking() const;
    // Ends both directions now, waking a receiveWaiting() on this socket with the end; packets
    // already sent stay readable for the peer.
    void shutdown() const;
    // Waits until a packet (or the end) is waiting; false on timeout.
    bool waitReadable(std::optional<std::chrono::milliseconds> timeout) const;

private:
    static common::Result<void> sendRaw(common::BorrowedFd fd, std::uint8_t kind, std::span<const std::uint8_t> bytes,
                                        std::span<const int> descriptors,
                                        std::optional<std::chrono::milliseconds> timeout);
    common::Result<std::optional<Packet>> receive(int flags);
    common::UniqueFd fd_;
    std::unique_ptr<std::uint8_t[]> receiveBuffer_;  // made on first receive, never cleared
};

// Runs `call` (connect or bind) with a Unix-domain address for the host path `path`. Paths
// longer than an address holds are reached through their directory's descriptor
// (/proc/self/fd/N/name). A failing call gives its errno as a POSIX error.
common::Result<void> withUnixAddress(const std::string& path,
                                     const std::function<int(const sockaddr*, socklen_t)>& call);

}  // namespace platform::ipc
