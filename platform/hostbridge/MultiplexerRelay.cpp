#include "platform/hostbridge/MultiplexerRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace platform::hostbridge {

namespace {

// Moves what is readable on `from` to `to`; false once `from` closed or either side failed.
bool forward(int from, int to) {
    std::uint8_t buffer[64 * 1024];
    ssize_t n;
    do {
        n = ::recv(from, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        sent += w;
    }
    return true;
}

}  // namespace

void relay(common::UniqueFd host, common::UniqueFd device) {
    pollfd ends[2] = {{host.get(), POLLIN, 0}, {device.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ends[0].revents && !forward(host.get(), device.get())) return;
        if (ends[1].revents && !forward(device.get(), host.get())) return;
    }
}

}  // namespace platform::hostbridge
