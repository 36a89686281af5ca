#include "platform/hostbridge/MultiplexerRelay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"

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

struct Relayed {
    common::UniqueFd host, device;
};

class MultiplexerRelayTest : public ::testing::Test {
protected:
    // A host and a device end joined by the relay.
    Relayed relayed() {
        auto [host, hostRelayEnd] = pair();
        auto [deviceRelayEnd, device] = pair();
        queue_.sync([&] {
            relay_.relay(std::move(hostRelayEnd), std::move(deviceRelayEnd), [this] { closed_.signal(); });
        });
        return {std::move(host), std::move(device)};
    }
    std::size_t active() {
        return queue_.syncValue([this] { return relay_.active(); });
    }

    Queue queue_ = Queue::serial("relay-test");
    MultiplexerRelay relay_{queue_};
    Semaphore closed_;
};

TEST_F(MultiplexerRelayTest, BytesPassBothWaysAndAClosePropagates) {
    auto ends = relayed();
    ASSERT_EQ(::send(ends.host.get(), "ping", 4, 0), 4);
    EXPECT_EQ(readSome(ends.device, 4), "ping");
    ASSERT_EQ(::send(ends.device.get(), "pong!", 5, 0), 5);
    EXPECT_EQ(readSome(ends.host, 5), "pong!");
    ends.host.reset();
    char byte;
    EXPECT_EQ(::recv(ends.device.get(), &byte, 1, 0), 0);
    closed_.wait();
    EXPECT_EQ(active(), 0u);
}

// A host that stops reading while its device end keeps sending holds back its own pair only:
// another pair's bytes go on flowing, and nothing of the stalled stream is lost once it reads.
TEST_F(MultiplexerRelayTest, AHostThatDoesNotReadStallsNoOtherPair) {
    auto slow = relayed();
    auto quick = relayed();
    const std::string stream(8 << 20, 'x');
    std::size_t written = 0;
    // The device end writes until the whole path (its socket, the relay, the host's socket) is full.
    for (;;) {
        const ssize_t n = ::send(slow.device.get(), stream.data() + written, stream.size() - written, MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        pollfd ready{slow.device.get(), POLLOUT, 0};
        if (::poll(&ready, 1, 500) == 0) break;  // stalled: the relay stopped reading this way
    }
    ASSERT_LT(written, stream.size());
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(::send(quick.host.get(), "hello", 5, 0), 5);
        ASSERT_EQ(readSome(quick.device, 5), "hello");
    }
    std::size_t received = 0;
    std::vector<char> buffer(1 << 16);
    while (received < written) {
        const ssize_t n = ::recv(slow.host.get(), buffer.data(), buffer.size(), 0);
        ASSERT_GT(n, 0);
        received += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(received, written);
    EXPECT_EQ(active(), 2u);
}

TEST_F(MultiplexerRelayTest, ManyPairsRelayAtOnce) {
    std::vector<Relayed> all;
    for (int i = 0; i < 300; ++i) all.push_back(relayed());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string text = "host " + std::to_string(i);
        ASSERT_EQ(::send(all[i].host.get(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string text = "host " + std::to_string(i);
        EXPECT_EQ(readSome(all[i].device, text.size()), text);
    }
    EXPECT_EQ(active(), all.size());
}

}  // namespace
}  // namespace platform::hostbridge
