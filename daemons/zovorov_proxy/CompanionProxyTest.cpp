// zovorov_proxy as the paired phone meets it: the link's broker and the phone peer, the proxy
// started through brockeld's StartService (and by the link for its channel), a local echo
// service on the wrist's loopback.

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/HostServices.h"
#include "tests/peers/host/testing/HostLinkDevice.h"
#include "tests/peers/phone/PhonePeer.h"

namespace zovorov {
namespace {

using common::Value;

constexpr const char* kRelayServiceName = "com.tamsor.private.ferrit.zovorovproxy";

// One connection on a loopback port, echoed until it closes.
struct EchoServer {
    common::UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    std::future<void> served;
    EchoServer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        served = std::async(std::launch::async, [fd = listener.get()] {
            // Bounded: a proxy that never connects fails the test instead of hanging it.
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 30000) != 1) return;
            common::UniqueFd peer(::accept(fd, nullptr, nullptr));
            char buffer[256];
            for (ssize_t n; (n = ::recv(peer.get(), buffer, sizeof buffer, 0)) > 0;) ::send(peer.get(), buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        });
    }
};

// A loopback service with a small receive buffer that reads nothing: it says "ready" when told
// to, and once released counts what it reads until the stream closes.
struct StalledServer {
    common::UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    std::promise<void> speak, release;
    std::future<std::size_t> received;
    StalledServer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int small = 65536;
        EXPECT_EQ(::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        received = std::async(std::launch::async, [fd = listener.get(), told = speak.get_future(),
                                                   released = release.get_future()]() mutable -> std::size_t {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 30000) != 1) return 0;
            common::UniqueFd peer(::accept(fd, nullptr, nullptr));
            if (told.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return 0;
            if (::send(peer.get(), "ready", 5, MSG_NOSIGNAL) != 5) return 0;
            if (released.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return 0;
            std::size_t total = 0;
            char buffer[65536];
            for (ssize_t n; (n = ::recv(peer.get(), buffer, sizeof buffer, 0)) > 0;) total += static_cast<std::size_t>(n);
            return total;
        });
    }
};

class CompanionProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", kRelayServiceName);
            if (!connected) return false;
            phone_ = std::move(*connected);
            return true;
        }));
    }
    void TearDown() override { phone_.reset(); }

    peers::host::testing::HostLinkDevice device_{{.components = {"zovorov_proxy"}, .companion = true}};
    std::unique_ptr<peers::phone::PhonePeer> phone_;
};

TEST_F(CompanionProxyTest, PhoneStreamReachesALocalService) {
    auto started = peers::host::startService(device_.link(), "com.tamsor.zovorov_proxy");
    ASSERT_TRUE(started) << started.error().description();
    EchoServer echo;
    auto request = common::plist::writeBinary(Value(common::Dictionary{{"Type", Value(1)}, {"UUID", Value("stream-1")},
                                                                       {"Port", Value(static_cast<std::int64_t>(echo.port))},
                                                                       {"ServiceName", Value("echo")}}));
    ASSERT_TRUE(phone_->sendData(*request));
    auto stream = phone_->openSocket("stream-1");
    ASSERT_TRUE(stream) << stream.error().description();
    auto response = phone_->awaitMessage([](const platform::companion::IncomingMessage& message) {
        auto parsed = common::plist::read(message.data);
        return parsed && parsed->int64At("Type") == 2;
    });
    ASSERT_TRUE(response) << "no connect response";
    EXPECT_EQ(*common::plist::read(response->data)->stringAt("UUID"), "stream-1");

    ASSERT_EQ(::send(stream->get(), "hello", 5, MSG_NOSIGNAL), 5);
    char back[5];
    std::size_t have = 0;
    while (have < sizeof back) {
        const ssize_t n = ::recv(stream->get(), back + have, sizeof back - have, 0);
        ASSERT_GT(n, 0);
        have += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(back, 5), "hello");
    stream->reset();
    echo.served.wait();  // the proxy closed the local side when the phone's went
}

// A local service that reads nothing holds up only what goes to it: its own bytes still reach
// the phone, and what waited is all delivered once it reads.
TEST_F(CompanionProxyTest, StalledLocalServiceHoldsUpOnlyItsOwnDirection) {
    StalledServer stalled;
    auto request = common::plist::writeBinary(Value(common::Dictionary{{"Type", Value(1)}, {"UUID", Value("stream-3")},
                                                                       {"Port", Value(static_cast<std::int64_t>(stalled.port))},
                                                                       {"ServiceName", Value("stalled")}}));
    ASSERT_TRUE(phone_->sendData(*request));
    auto stream = phone_->openSocket("stream-3");
    ASSERT_TRUE(stream) << stream.error().description();
    // More than every buffer on the way holds, so the relay meets a full local socket.
    constexpr std::size_t kTotal = 16 << 20;
    std::atomic<std::size_t> pushed{0};
    auto pushing = std::async(std::launch::async, [fd = stream->get(), &pushed] {
        std::vector<char> chunk(65536, 'x');
        while (pushed < kTotal) {
            const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), kTotal - pushed), MSG_NOSIGNAL);
            if (n <= 0) return false;
            pushed += static_cast<std::size_t>(n);
        }
        return true;
    });
    // The relay has met the full local socket by now: the local side holds far less.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return pushed >= (2u << 20); }, std::chrono::seconds(30)));
    stalled.speak.set_value();
    char back[5];
    std::size_t have = 0;
    pollfd readable{stream->get(), POLLIN, 0};
    while (have < sizeof back && ::poll(&readable, 1, 30000) == 1) {
        const ssize_t n = ::recv(stream->get(), back + have, sizeof back - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    stalled.release.set_value();
    ASSERT_EQ(std::string(back, have), "ready");
    EXPECT_TRUE(pushing.get());
    ::shutdown(stream->get(), SHUT_WR);
    EXPECT_EQ(stalled.received.get(), kTotal);
}

TEST_F(CompanionProxyTest, ClosedLocalPortStillAnswersAndClosesTheStream) {
    EchoServer unused;
    const std::uint16_t closed = unused.port;
    unused.listener.reset();
    auto request = common::plist::writeBinary(Value(common::Dictionary{{"Type", Value(1)}, {"UUID", Value("stream-2")},
                                                                       {"Port", Value(static_cast<std::int64_t>(closed))},
                                                                       {"ServiceName", Value("nothing")}}));
    ASSERT_TRUE(phone_->sendData(*request));
    auto stream = phone_->openSocket("stream-2");
    ASSERT_TRUE(stream) << stream.error().description();
    auto response = phone_->awaitMessage([](const platform::companion::IncomingMessage& message) {
        auto parsed = common::plist::read(message.data);
        return parsed && parsed->int64At("Type") == 2;
    });
    ASSERT_TRUE(response) << "answered even without a local service";
    char byte;
    EXPECT_EQ(::recv(stream->get(), &byte, 1, 0), 0) << "the stream is closed";
}

}  // namespace
}  // namespace zovorov
