// Feeds arbitrary bytes to the receiving side of the framing over a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "daemons/brockeld/BrockelConn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    int buffer = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    (void)!::write(fds[0], data, size);
    ::close(fds[0]);
    brockeld::brockelconn* conn = brockeld::brockelconn_create(fds[1], brockeld::kConnUSB);
    // Everything has arrived and the writer is gone, so the receive never waits.
    common::Value message;
    while (brockeld::brockelconn_receive_message(conn, &message) == brockeld::brockel_receipt::Message) {
    }
    brockeld::brockelconn_free(conn);
    return 0;
}
