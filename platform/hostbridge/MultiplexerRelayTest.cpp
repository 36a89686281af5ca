#include "platform/hostbridge/MultiplexerRelay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

namespace platform::hostbridge {
namespace {

std::pair<common::UniqueFd, common::UniqueFd> pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {common::UniqueFd(fds[0]), common::UniqueFd(fds[1])};
}

std::string readSome(const common::UniqueFd& fd, std::size_t length) {
    std::string out(length, '\0');
    EXPECT_EQ(::recv(fd.get(), out.data(), length, MSG_WAITALL), static_cast<ssize_t>(length));
    return out;
}

TEST(MultiplexerRelayTest, BytesPassBothWaysAndAClosePropagates) {
    auto [host, hostRelayEnd] = pair();
    auto [deviceRelayEnd, device] = pair();
    std::thread relaying([h = std::move(hostRelayEnd), d = std::move(deviceRelayEnd)]() mutable {
        relay(std::move(h), std::move(d));
    });
    ASSERT_EQ(::send(host.get(), "ping", 4, 0), 4);
    EXPECT_EQ(readSome(device, 4), "ping");
    ASSERT_EQ(::send(device.get(), "pong!", 5, 0), 5);
    EXPECT_EQ(readSome(host, 5), "pong!");
    host.reset();
    char byte;
    EXPECT_EQ(::recv(device.get(), &byte, 1, 0), 0);
    relaying.join();
}

}  // namespace
}  // namespace platform::hostbridge
