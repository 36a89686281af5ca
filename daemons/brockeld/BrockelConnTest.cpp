#include "daemons/brockeld/BrockelConn.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <string>
#include <thread>

#include "daemons/brockeld/BrockelTestSupport.h"

namespace brockeld {
namespace {

using testing::dict;
using testing::HostEnd;

class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto [device, host] = testing::socketPair();
        conn_ = brockelconn_create(device, kConnUSB);
        conn_->wait_ms = 2000;
        host_ = std::make_unique<HostEnd>(host);
    }
    void TearDown() override { brockelconn_free(conn_); }

    brockelconn* conn_ = nullptr;
    std::unique_ptr<HostEnd> host_;
};

// An XML dictionary whose encoding is exactly `size` bytes.
common::Bytes xmlOfSize(std::size_t size) {
    auto empty = *common::plist::writeXml(dict({{"Pad", ""}}));
    std::string text(empty.begin(), empty.end());
    const auto at = text.find("<string></string>") + 8;
    text.insert(at, std::string(size - empty.size(), 'x'));
    return common::Bytes(text.begin(), text.end());
}

TEST(FramingLimitsTest, BodyLengthLimits) {
    struct Case {
        std::uint32_t announced;
        bool accepted;
    } cases[] = {{0, false}, {0x100000, true}, {0x100001, false}};
    for (const auto& c : cases) {
        auto [device, hostFd] = testing::socketPair();
        brockelconn* conn = brockelconn_create(device, kConnUSB);
        HostEnd host(hostFd);
        std::thread writer([&] {
            if (c.accepted) {
                host.sendFrame(xmlOfSize(c.announced));
            } else {
                const std::uint32_t header = htonl(c.announced);
                host.sendRaw(&header, 4);
            }
        });
        auto message = testing::receiveMessage(conn);
        writer.join();
        EXPECT_EQ(message.has_value(), c.accepted) << c.announced;
        brockelconn_free(conn);
    }
}

TEST_F(FramingTest, HeaderArrivingInPiecesIsGathered) {
    const auto body = *common::plist::writeXml(dict({{"Request", "QueryType"}}));
    const std::uint32_t header = htonl(static_cast<std::uint32_t>(body.size()));
    std::thread writer([&] {
        host_->sendRaw(&header, 2);
        std::this_thread::yield();
        host_->sendRaw(reinterpret_cast<const char*>(&header) + 2, 2);
        host_->sendRaw(body.data(), body.size());
    });
    auto message = testing::receiveMessage(conn_);
    writer.join();
    ASSERT_TRUE(message);
    EXPECT_EQ(*message->stringAt("Request"), "QueryType");
}

// What cannot be a request ends the connection's receiving.
TEST(FramingEndsTest, NonDictionariesAndGarbageEndTheReceive) {
    const common::Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'};
    const common::Bytes bodies[] = {*common::plist::writeXml(common::Value(common::Array{1, 2})),
                                    *common::plist::writeBinary(common::Value("text")), garbage};
    for (const auto& body : bodies) {
        auto [device, hostFd] = testing::socketPair();
        brockelconn* conn = brockelconn_create(device, kConnUSB);
        HostEnd host(hostFd);
        ASSERT_TRUE(host.sendFrame(body));
        ASSERT_TRUE(host.send(dict({{"Request", "QueryType"}})));
        common::Value message;
        brockel_receipt receipt;
        while ((receipt = brockelconn_receive_message(conn, &message)) == brockel_receipt::Waiting) {
        }
        EXPECT_EQ(receipt, brockel_receipt::Ended);
        brockelconn_free(conn);
    }
}

TEST_F(FramingTest, FirstValidProtocolVersionStays) {
    EXPECT_EQ(brockelconn_get_protocol_version(conn_), 1);
    for (const char* version : {"0", "abc", "2", "1"}) {
        host_->send(dict({{"ProtocolVersion", version}}));
        ASSERT_TRUE(testing::receiveMessage(conn_));
    }
    EXPECT_EQ(brockelconn_get_protocol_version(conn_), 2);
}

TEST_F(FramingTest, BinaryBodiesAreAcceptedAndRepliesAreXml) {
    host_->sendFrame(*common::plist::writeBinary(dict({{"Key", 7}})));
    auto message = testing::receiveMessage(conn_);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->int64At("Key"), 7);

    ASSERT_EQ(brockelconn_send_message(conn_, dict({{"Request", "QueryType"}})), 0);
    std::uint32_t header;
    ASSERT_EQ(::recv(host_->fd(), &header, 4, MSG_WAITALL), 4);
    common::Bytes body(ntohl(header));
    ASSERT_EQ(::recv(host_->fd(), body.data(), body.size(), MSG_WAITALL), static_cast<ssize_t>(body.size()));
    EXPECT_EQ(common::plist::detectFormat(body), common::plist::Format::Xml);
}

TEST_F(FramingTest, NothingWaitsForASilentPeerAndAClosedRecordRefusesEverything) {
    common::Value message;
    EXPECT_EQ(brockelconn_receive_message(conn_, &message), brockel_receipt::Waiting);
    EXPECT_EQ(brockelconn_close(conn_), -1);
    EXPECT_EQ(brockelconn_get_socket(conn_), -1);
    EXPECT_EQ(brockelconn_send_message(conn_, dict({{"A", 1}})), -1);
    EXPECT_EQ(_receive_message(conn_, &message), brockel_receipt::Ended);
}

// A peer that does not read keeps what the socket cannot take in the record, in order.
TEST_F(FramingTest, OutputTheSocketCannotTakeWaitsInTheRecord) {
    const common::Value big = dict({{"Pad", common::Value(common::Bytes(4 << 20, 0x41))}});
    ASSERT_EQ(brockelconn_send_message(conn_, big), 0);
    ASSERT_EQ(brockelconn_send_message(conn_, dict({{"Request", "Goodbye"}})), 0);
    EXPECT_TRUE(brockelconn_has_output(conn_));
    std::thread reader([&] {
        EXPECT_EQ(host_->receive(), big);
        EXPECT_EQ(host_->receive(), dict({{"Request", "Goodbye"}}));
    });
    int flushed;
    while ((flushed = brockelconn_flush(conn_)) == 0) {
        pollfd ready{conn_->socket, POLLOUT, 0};
        ::poll(&ready, 1, -1);
    }
    reader.join();
    EXPECT_EQ(flushed, 1);
    EXPECT_FALSE(brockelconn_has_output(conn_));
}

TEST_F(FramingTest, MissingRecordDefaults) {
    EXPECT_EQ(brockelconn_get_socket(nullptr), -1);
    EXPECT_EQ(brockelconn_get_type(nullptr), kConnLocal);
    EXPECT_EQ(brockelconn_get_protocol_version(nullptr), 1);
    EXPECT_FALSE(brockelconn_is_ssl(nullptr));
}

// A TLS layer that passes bytes through and reports a graceful close once asked to.
struct PassThroughTls : brockel_tls {
    int fd;
    bool closeNext = false;
    bool* shutDown;
    PassThroughTls(int f, bool* s) : fd(f), shutDown(s) {}
    Status read(void* buffer, std::size_t capacity, std::size_t* count) override {
        if (closeNext) return Status::ClosedGracefully;
        const ssize_t n = ::recv(fd, buffer, capacity, 0);
        *count = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n < 0 && errno == EAGAIN) return Status::WouldBlock;
        return n > 0 ? Status::Ok : Status::Failed;
    }
    Status write(const void* bytes, std::size_t length, std::size_t* count) override {
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        *count = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n > 0 ? Status::Ok : Status::Failed;
    }
    int shutdown() override {
        *shutDown = true;
        return 0;
    }
};

TEST_F(FramingTest, PeerLeavingTlsBetweenMessagesGoesOnInPlain) {
    bool shutDown = false;
    auto tls = std::make_unique<PassThroughTls>(conn_->socket, &shutDown);
    auto* layer = tls.get();
    conn_->tls = std::move(tls);
    conn_->tls_on = true;
    host_->send(dict({{"N", 1}}));
    ASSERT_TRUE(testing::receiveMessage(conn_));
    layer->closeNext = true;
    host_->send(dict({{"N", 2}}));
    auto second = testing::receiveMessage(conn_);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->int64At("N"), 2);
    EXPECT_FALSE(brockelconn_is_ssl(conn_));
    EXPECT_FALSE(conn_->tls);
    EXPECT_FALSE(shutDown);  // the peer closed TLS itself; nothing is left to shut down
}

TEST(FramingTcpTest, SplitHeaderOverTcpIsNotLost) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    brockelconn* conn = brockelconn_create(::accept(listener, nullptr, nullptr), kConnNetwork);
    ::close(listener);
    HostEnd host(client);

    const auto body = *common::plist::writeXml(dict({{"Request", "Goodbye"}}));
    const std::uint32_t header = htonl(static_cast<std::uint32_t>(body.size()));
    ASSERT_TRUE(host.sendRaw(&header, 1));
    std::thread rest([&] {
        // The rest goes out once the first byte was read on its own.
        int queued = 1;
        while (queued > 0 && ::ioctl(conn->socket, FIONREAD, &queued) == 0) std::this_thread::yield();
        host.sendRaw(reinterpret_cast<const char*>(&header) + 1, 3);
        host.sendRaw(body.data(), body.size());
    });
    auto message = testing::receiveMessage(conn);
    rest.join();
    ASSERT_TRUE(message);
    EXPECT_EQ(*message->stringAt("Request"), "Goodbye");
    brockelconn_free(conn);
}

}  // namespace
}  // namespace brockeld
