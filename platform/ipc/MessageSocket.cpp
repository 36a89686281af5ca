/*
 * Moves whole packets and file descriptors over a Unix seqpacket socket. A send passes through
 * sendOn(), which picks between the payload itself and a sealed copy in shared memory, then
 * sendRaw(), which puts one kind byte in front and attaches the descriptors. receive() reads that
 * byte and undoes the choice, so the caller sees the same bytes and descriptors either way. Inline
 * packets borrow the socket's single receive buffer, so one must be used up before the next
 * receive. A lost peer surfaces as Interrupted in both directions.
 */
#include "platform/ipc/MessageSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/ipc/SharedMemory.h"
#include "platform/ipc/WireCodec.h"

#ifndef SO_PASSPIDFD
// A fallback for C library headers that lack the name. Whether the running kernel knows the option
// is a separate matter, which is why passSenderIdentity() carries on when it is refused.
#define SO_PASSPIDFD 76
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

namespace platform::ipc {

using common::Error;
using common::PlatformError;
using common::Result;
using common::UniqueFd;

namespace {

// The first byte of every packet, so both ends must agree on the values. receive() refuses
// anything but these two as Malformed.
enum PacketKind : std::uint8_t { kInline = 1, kOutOfLine = 2 };

// Room for the largest inline packet and its kind byte; anything longer is refused.
constexpr std::size_t kReceiveBuffer = MessageSocket::kInlineLimit + 64;

// The socket calls go to the kernel directly: no thread of the platform is ever cancelled, and
// the C library's wrappers would mark each call as a cancellation point (two atomic updates of
// the thread's state around every packet). ThreadSanitizer learns from the wrappers that a
// receive follows its send, so its builds keep them.
#if defined(__SANITIZE_THREAD__)
ssize_t sendPacket(int fd, const msghdr* msg, int flags) { return ::sendmsg(fd, msg, flags); }
ssize_t receivePacket(int fd, msghdr* msg, int flags) { return ::recvmsg(fd, msg, flags); }
#else
ssize_t sendPacket(int fd, const msghdr* msg, int flags) { return ::syscall(SYS_sendmsg, fd, msg, flags); }
ssize_t receivePacket(int fd, msghdr* msg, int flags) { return ::syscall(SYS_recvmsg, fd, msg, flags); }
#endif

// A closed peer shows up under different errno values depending on the call and the moment. They
// are folded into one code so that callers test a single error for a lost peer; every other errno
// keeps its POSIX value.
Error transportError(int err, const char* what) {
    if (err == EPIPE || err == ECONNRESET || err == ENOTCONN)
        return Error(PlatformError::Interrupted, "the peer went away");
    return Error::posix(err, what);
}

// poll() takes a negative number as no limit, so an absent timeout waits until the socket is
// ready, while zero returns at once. The milliseconds must fit an int, which is about 24 days.
int pollTimeout(std::optional<std::chrono::milliseconds> timeout) {
    return timeout ? static_cast<int>(timeout->count()) : -1;
}

}  // namespace

Result<std::pair<MessageSocket, MessageSocket>> MessageSocket::pair() {
    int fds[2];
    // SOCK_SEQPACKET keeps packet boundaries: one read gives one packet, which is what lets
    // receive() expect the kind byte at the start of its buffer.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return common::fail(Error::posix(errno, "creating a socket pair"));
    return std::pair(MessageSocket(UniqueFd(fds[0])), MessageSocket(UniqueFd(fds[1])));
}

// The descriptor in `directory` has to stay open until `call` returns, because a shortened address
// names it by number.
Result<void> withUnixAddress(const std::string& path, const std::function<int(const sockaddr*, socklen_t)>& call) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string target = path;
    UniqueFd directory;
    // On Linux sun_path holds 108 bytes, the ending zero included: a path of 107 characters is
    // used as it stands, and one of 108 goes through its directory.
    if (target.size() >= sizeof address.sun_path) {
        std::filesystem::path p(path);
        // O_PATH is enough to resolve a name beneath the directory and does not need permission to
        // read it.
        directory.reset(::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!directory.valid()) return common::fail(Error::posix(errno, "opening the socket's directory"));
        target = "/proc/self/fd/" + std::to_string(directory.get()) + "/" + p.filename().string();
        if (target.size() >= sizeof address.sun_path)
            return common::fail(Error::posix(ENAMETOOLONG, "socket name too long"));
    }
    // The extra byte is the ending zero; the size checks above guarantee it fits.
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    // The error carries the caller's path, not the /proc form that may have been used in its
    // place.
    if (call(reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return common::fail(Error::posix(errno, path));
    return {};
}

Result<MessageSocket> MessageSocket::connect(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return common::fail(Error::posix(errno, "creating a socket"));
    TRY(withUnixAddress(path, [&](const sockaddr* a, socklen_t n) { return ::connect(fd.get(), a, n); }));
    // Connected blocking so the connect itself completes; everything after is non-blocking.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return MessageSocket(std::move(fd));
}

Result<void> MessageSocket::send(std::span<const std::uint8_t> bytes, std::span<const int> descriptors,
                                 std::optional<std::chrono::milliseconds> timeout) {
    return sendOn(fd_.borrow(), bytes, descriptors, timeout);
}

Result<void> MessageSocket::sendOn(common::BorrowedFd fd, std::span<const std::uint8_t> bytes,
                                   std::span<const int> descriptors, std::optional<std::chrono::milliseconds> timeout) {
    // Equality is refused too, because an out-of-line packet adds the descriptor of its memory
    // copy. The same limit holds for inline packets, so what a caller may attach does not depend
    // on the payload's size.
    if (descriptors.size() >= kMaxDescriptorsPerMessage)
        return common::fail(PlatformError::Unsupported, "too many descriptors in one message");
    // Exactly 32768 bytes still go inline; with 32769 the packet carries only the size, and the
    // bytes go through the sealed copy.
    if (bytes.size() <= kInlineLimit) return sendRaw(fd, kInline, bytes, descriptors, timeout);
    TRY_ASSIGN(UniqueFd copy, sealedCopy(bytes, "message"));
    WireWriter header;
    header.varint(bytes.size());
    // The copy's descriptor must come first, since receive() takes the front one as the payload.
    // `copy` stays open through sendRaw(); after that the queued packet holds its own reference.
    std::vector<int> all{copy.get()};
    all.insert(all.end(), descriptors.begin(), descriptors.end());
    return sendRaw(fd, kOutOfLine, header.written(), all, timeout);
}

Result<void> MessageSocket::sendRaw(common::BorrowedFd fd, std::uint8_t kind, std::span<const std::uint8_t> bytes,
                                    std::span<const int> descriptors, std::optional<std::chrono::milliseconds> timeout) {
    // The kind byte goes in front from its own buffer: the payload is never copied.
    iovec iov[2] = {{&kind, 1}, {const_cast<std::uint8_t*>(bytes.data()), bytes.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    // An empty payload still sends the kind byte. A packet of no bytes would look like the end of
    // the connection to receive().
    msg.msg_iovlen = bytes.empty() ? 1 : 2;
    std::vector<char> control;
    if (!descriptors.empty()) {
        control.resize(CMSG_SPACE(sizeof(int) * descriptors.size()));
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
    }
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, and MSG_DONTWAIT gives
        // EAGAIN on a full queue even after setBlocking(). A packet is queued whole or not at all,
        // so success needs no check for a short write.
        if (sendPacket(fd.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return {};
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return common::fail(transportError(errno, "sending a message"));
        pollfd p{fd.get(), POLLOUT, 0};
        // Readiness is only a hint: another sender on the same socket may take the room first, so
        // the loop tries the send again. A zero timeout ends here with Timeout at once.
        int ready = ::poll(&p, 1, pollTimeout(timeout));
        if (ready == 0) return common::fail(PlatformError::Timeout, "the peer's queue stayed full");
        if (ready < 0 && errno != EINTR) return common::fail(Error::posix(errno, "waiting to send"));
    }
}

Result<std::optional<Packet>> MessageSocket::receiveWaiting() {
    auto packet = receive(0);
    // A blocking socket answers EAGAIN only when its receive time-out is set, which none is.
    if (packet && !*packet) return common::fail(PlatformError::Interrupted, "the receive ended without a packet");
    return packet;
}

void MessageSocket::setBlocking() const {
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
}

void MessageSocket::shutdown() const { ::shutdown(fd_.get(), SHUT_RDWR); }

Result<std::optional<Packet>> MessageSocket::receive(int flags) {
    if (!receiveBuffer_) receiveBuffer_.reset(new std::uint8_t[kReceiveBuffer]);
    std::uint8_t* buffer = receiveBuffer_.get();
    iovec iov{buffer, kReceiveBuffer};
    // Holds the largest set of descriptors together with the credentials and the pidfd. With less
    // room the kernel would cut the control data and the packet would be refused below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerMessage) + CMSG_SPACE(sizeof(ucred)) +
                                  CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // Descriptors arrive already close-on-exec, so a process started by another thread at this
        // moment cannot inherit them.
        n = receivePacket(fd_.get(), &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN) return std::optional<Packet>();
        return common::fail(transportError(errno, "receiving a message"));
    }
    // Take ownership of every descriptor first, so none leaks whatever the packet holds.
    Packet packet;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            packet.sender = cred;
            continue;
        }
        if (c->cmsg_type == SCM_PIDFD && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            packet.senderPidfd.reset(fd);
            continue;
        }
        if (c->cmsg_type != SCM_RIGHTS) continue;
        // The length covers header and data but no padding. On a 64-bit system three descriptors
        // give 28 bytes, of which 16 are header, so (28 - 16) / 4 = 3.
        std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            packet.descriptors.emplace_back(fd);
        }
    }
    // Every packet has at least its kind byte, so an empty read is the peer's end.
    if (n == 0) return common::fail(PlatformError::Interrupted, "the peer went away");
    // A cut packet is refused whole, never delivered in part. The descriptors already taken close
    // as `packet` goes out of scope.
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
        return common::fail(PlatformError::Malformed, "message larger than the transport allows");
    auto length = static_cast<std::size_t>(n);
    if (buffer[0] == kInline) {
        packet.bytes = std::span<const std::uint8_t>(buffer + 1, length - 1);
        return std::optional<Packet>(std::move(packet));
    }
    // The descriptor check also guards the front() below, as an out-of-line packet is meaningless
    // without its memory copy.
    if (buffer[0] != kOutOfLine || packet.descriptors.empty())
        return common::fail(PlatformError::Malformed, "unknown packet kind");
    std::vector<UniqueFd> none;
    WireReader header(std::span<const std::uint8_t>(buffer + 1, length - 1), none);
    TRY_ASSIGN(std::uint64_t size, header.varint());
    if (!header.atEnd()) return common::fail(PlatformError::Malformed, "bad out-of-line header");
    // Taken off the list so that the caller sees only the descriptors the sender passed, in their
    // order.
    UniqueFd copy = std::move(packet.descriptors.front());
    packet.descriptors.erase(packet.descriptors.begin());
    TRY_ASSIGN(MemoryMapping mapping, mapSealedCopy(copy.borrow(), size));
    // Copied out because the mapping ends with this call. Unlike an inline packet, this one
    // therefore survives the next receive.
    packet.storage.assign(mapping.data(), mapping.data() + size);
    packet.bytes = packet.storage;
    return std::optional<Packet>(std::move(packet));
}

Result<void> MessageSocket::passSenderIdentity() const {
    int on = 1;
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return common::fail(Error::posix(errno, "asking for sender credentials"));
    // Kernels before 6.5 lack pidfds per message; the credentials alone still come.
    (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on);
    return {};
}

// A closed peer also counts as ready, so after true only receive() can tell a packet from the end.
// A poll failure other than an interruption gives false, just like a timeout.
bool MessageSocket::waitReadable(std::optional<std::chrono::milliseconds> timeout) const {
    pollfd p{fd_.get(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, pollTimeout(timeout));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace platform::ipc
