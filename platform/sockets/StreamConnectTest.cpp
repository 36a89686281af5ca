/*
 * Checks outgoing connections over loopback against a real listening socket, with no outside
 * network needed. The helper turns the asynchronous start into a blocking call: it begins the
 * attempt on a serial queue, waits for the completion on the test's own thread, then destroys the
 * attempt on that queue. The test runs one successful connection first and the failures after it,
 * because the refusal case reuses the port once the listener is closed.
 */
#include "platform/sockets/StreamConnect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"

namespace platform::sockets {
namespace {

// A listening socket on 127.0.0.1 and its port.
std::pair<common::UniqueFd, std::uint16_t> listener() {
    common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    // The port is still zero here, so the kernel picks a free one; getsockname then reads it back
    // into the same structure.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&in), &length);
    return {std::move(fd), ntohs(in.sin_port)};
}

common::Result<common::UniqueFd> connectAndWait(const std::string& address, std::uint16_t port,
                                                const std::optional<std::string>& source) {
    Queue queue = Queue::serial("test.stream-connect");
    Semaphore done(0);
    std::optional<common::Result<common::UniqueFd>> result;
    std::unique_ptr<StreamConnect> connect;
    queue.sync([&] {
        connect = StreamConnect::start(address, port, source, queue, [&](common::Result<common::UniqueFd> fd) {
            result = std::move(fd);
            done.signal();
        });
    });
    // Waiting happens outside the queue: the completion runs there, so blocking the queue itself
    // would deadlock.
    done.wait();
    queue.sync([&] { connect.reset(); });
    return std::move(*result);
}

TEST(StreamConnectTest, ConnectsFromTheGivenAddressAndReportsRefusalsAndBadAddresses) {
    auto [socket, port] = listener();
    auto connected = connectAndWait("127.0.0.1", port, std::string("127.0.0.2"));
    ASSERT_TRUE(connected) << connected.error().description();
    auto peer = peerAddress(connected->borrow());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->address, "127.0.0.1");
    // The handshake is already done, so the connection sits in the backlog and accept returns at
    // once.
    common::UniqueFd accepted(::accept(socket.get(), nullptr, nullptr));
    auto seen = peerAddress(accepted.borrow());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->address, "127.0.0.2");  // how the server tells the interfaces apart
    EXPECT_TRUE(setNoDelay(connected->borrow(), true));
    auto info = tcpInfo(connected->borrow());
    ASSERT_TRUE(info) << info.error().description();
    EXPECT_EQ(info->state, 1u);  // established
    EXPECT_GT(info->sendMss, 0u);
    // A pipe end is a valid descriptor but no socket, so asking for its TCP record must fail.
    int notASocket[2];
    ASSERT_EQ(::pipe(notASocket), 0);
    common::UniqueFd readEnd(notASocket[0]), writeEnd(notASocket[1]);
    EXPECT_FALSE(tcpInfo(readEnd.borrow()));

    socket.reset();  // nobody listens any more
    // In order: a refused connection, a destination that does not parse, and a source that does
    // not parse.
    struct Case {
        std::string address;
        std::optional<std::string> source;
    } failures[] = {{"127.0.0.1", std::nullopt}, {"not-an-address", std::nullopt}, {"127.0.0.1", std::string("nowhere")}};
    for (const Case& c : failures) EXPECT_FALSE(connectAndWait(c.address, port, c.source)) << c.address;
}

}  // namespace
}  // namespace platform::sockets
