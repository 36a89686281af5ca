/*
 * Wraps the socket system calls so that a failure comes back as a POSIX error naming the call.
 * Nothing is kept between calls and the descriptor is borrowed, so the caller keeps it open and
 * closes it. Sending and receiving make a single successful transfer and leave any looping to the
 * caller.
 */
#include "platform/sockets/StreamSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace platform::sockets {

common::Result<std::size_t> send(common::BorrowedFd socket, std::span<const std::uint8_t> bytes, Wait wait) {
    // Only an interruption by a signal is retried. A short count is returned as it is, so the
    // caller sends the rest.
    for (;;) {
        const ssize_t n = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | (wait == Wait::DontWait ? MSG_DONTWAIT : 0));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return common::fail(common::Error::posix(errno, "send"));
    }
}

common::Result<std::size_t> receive(common::BorrowedFd socket, std::span<std::uint8_t> into, Wait wait) {
    for (;;) {
        // MSG_DONTWAIT affects this one call and leaves the descriptor's own blocking flag alone.
        const ssize_t n = ::recv(socket.get(), into.data(), into.size(), wait == Wait::DontWait ? MSG_DONTWAIT : 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return common::fail(common::Error::posix(errno, "recv"));
    }
}

common::Result<int> statusFlags(common::BorrowedFd socket) {
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0) return common::fail(common::Error::posix(errno, "fcntl F_GETFL"));
    return flags;
}

// F_SETFL replaces the settable flags as a set, so start from statusFlags() and change the bit
// wanted.
common::Result<void> setStatusFlags(common::BorrowedFd socket, int flags) {
    if (::fcntl(socket.get(), F_SETFL, flags) != 0) return common::fail(common::Error::posix(errno, "fcntl F_SETFL"));
    return {};
}

bool isNonBlockingFlag(int flags) { return (flags & O_NONBLOCK) != 0; }
int withoutNonBlocking(int flags) { return flags & ~O_NONBLOCK; }

common::Result<void> setSendTimeout(common::BorrowedFd socket, Duration timeout) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // Whole seconds and the remainder: 1500 ms is 1500000 microseconds, giving 1 and 500000. To
    // the kernel, a value of zero means no time limit.
    timeval value{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0)
        return common::fail(common::Error::posix(errno, "setsockopt SO_SNDTIMEO"));
    return {};
}

common::Result<void> shutdownBoth(common::BorrowedFd socket) {
    if (::shutdown(socket.get(), SHUT_RDWR) != 0) return common::fail(common::Error::posix(errno, "shutdown"));
    return {};
}

}  // namespace platform::sockets
