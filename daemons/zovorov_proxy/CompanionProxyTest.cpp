// zovorov_proxy as the paired phone meets it: the link's broker and the phone peer, the proxy
// started through brockeld's StartService (and by the link for its channel), a local echo
// service on the wrist's loopback.

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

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
