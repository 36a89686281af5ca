/*
 * Drives the check-in and the message framing over real loopback sockets, with the test playing
 * both brockeld and the host. startService sends a start message and returns the connection info
 * the library made of it; serveOnce then checks in and echoes messages on a second thread while
 * the test connects to port_ as the host. That thread writes its findings into the fixture, so
 * reply_, tls_ and tlsAtEnd_ are read after server_.get() has returned. A second fixture adds the
 * certificates for the TLS cases.
 */
#include "libs/hostlink/HostLinkService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "libs/hostlink/StartMessage.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/Listener.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/host/HostLinkConnection.h"

namespace hostlink {
namespace {

using peers::host::HostLinkConnection;

// Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back which
// one it was, so tests need no fixed port.
common::UniqueFd loopbackListener(std::uint16_t* port) {
    common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// A host connection from `source` (a loopback address) to the service's port.
common::Result<HostLinkConnection> connectFrom(const char* source, std::uint16_t port) {
    // Binding before connecting sets the source address the service will see. The source port
    // stays 0, so the kernel picks it.
    common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return common::fail(common::Error::posix(errno, "connect"));
    return HostLinkConnection(std::move(fd));
}

// brockeld's side: start messages sent over a real connection, so the service reads them as it
// would from brockeld.
class HostLinkServiceTest : public ::testing::Test {
protected:
    // The connection info of a start message carrying `checkin` and a fresh listening socket.
    common::Value startService(const common::Value& checkin, common::Value body = common::Value(common::Dictionary{})) {
        auto listener = platform::ipc::Listener::anonymous();
        EXPECT_TRUE(listener);
        common::Value copied;
        platform::Semaphore arrived;
        // The captures by reference are good for the one message sent below, as startService waits
        // for it before returning. The event handler holds `peer` by value to keep the connection
        // alive once this callback ends.
        listener->setConnectionHandler(platform::Queue::serial("test.service"), [&](platform::ipc::Connection peer) {
            peer.setEventHandler([&, peer](common::Result<platform::ipc::Message> message) {
                if (!message) return;
                status_ = brockel_copy_checkin_info(*message, &copied);
                arrived.signal();
            });
            peer.activate();
        });
        listener->activate();
        link_ = platform::ipc::Connection::toEndpoint(*listener->endpoint());
        link_.setEventHandler([](common::Result<platform::ipc::Message>) {});
        link_.activate();
        // A body that already has the tag goes out untouched, which lets a test send a malformed
        // start message; `checkin` is then ignored and port_ is not set. Otherwise the three
        // entries of a whole message are filled in, with the check-in as serialized bytes.
        if (!body.find(kStartCheckinInfoKey)) {
            body.set(std::string(kStartCheckinInfoKey), std::string(kStartCheckinInfoValue));
            body.set(std::string(kStartCheckinDictKey), *common::plist::writeBinary(checkin));
            body.set(std::string(kStartServiceSocketKey), platform::ipc::FileDescriptor::value(loopbackListener(&port_)));
        }
        link_.send(std::move(body));
        // status_ and `copied` are written before the signal, so both can be read once this
        // returns. A refused message signals too and leaves `copied` as it was.
        arrived.wait();
        listeners_.push_back(std::move(*listener));
        return copied;
    }

    // Runs the secure check-in on its own thread (it waits for the host) and serves `echoes`
    // echoes.
    void serveOnce(common::Value info, int echoes = 1) {
        // The check-in blocks until a host connects, and the test is that host, so it needs a
        // thread of its own. The future yields the check-in's status if that failed, otherwise the
        // status of the last receive.
        server_ = std::async(std::launch::async, [this, info = std::move(info), echoes] {
            brockel_connection* connection = nullptr;
            const int rc = secure_brockel_checkin(&connection, &info, &reply_);
            if (rc != kBrockelSuccess) return rc;
            tls_ = brockel_get_securecontext(connection) != nullptr;
            int received = kBrockelSuccess;
            for (int i = 0; i < echoes && received == kBrockelSuccess; ++i) {
                common::Value message;
                received = brockel_receive_message(connection, &message);
                if (received == kBrockelSuccess) brockel_send_message(connection, message, kBrockelMessageFormatBinary);
            }
            // Asked before the disconnect, while the connection can still be used. Compared with
            // tls_, it shows whether the host ended TLS along the way.
            tlsAtEnd_ = brockel_get_securecontext(connection) != nullptr;
            brockel_disconnect(connection);
            return received;
        });
    }

    static common::Value checkin(std::initializer_list<std::pair<const char*, common::Value>> entries) {
        common::Value value{common::Dictionary{}};
        for (const auto& [key, entry] : entries) value.set(key, entry);
        return value;
    }

    platform::ipc::Connection link_;
    std::vector<platform::ipc::Listener> listeners_;
    std::uint16_t port_ = 0;
    // Starts at a value no brockel_status has, so a status that was never set cannot pass for a
    // result.
    int status_ = -100;
    std::future<int> server_;
    common::Value reply_;
    bool tls_ = false;
    bool tlsAtEnd_ = false;
};

TEST_F(HostLinkServiceTest, LoopbackHostIsServedAndTheReplyDescribesIt) {
    // With no HostIP entry the service takes a loopback peer. startService finishes before the
    // thread starts, so port_ is set by the time the host connects.
    serveOnce(startService(checkin({{"HostID", "HOST-1"}, {"HostConnectionType", common::Value::int64(1)}})));
    ASSERT_EQ(status_, kBrockelSuccess);
    auto host = HostLinkConnection::connectTcp("127.0.0.1", port_);
    ASSERT_TRUE(host);
    common::Value request = checkin({{"Command", "Hello"}});
    auto echoed = host->request(request);
    ASSERT_TRUE(echoed) << echoed.error().description();
    EXPECT_EQ(*echoed, request);
    EXPECT_EQ(server_.get(), kBrockelSuccess);
    EXPECT_FALSE(tls_);
    // The check-in names no client, so the reply falls back to this default, while HostID is
    // passed through unchanged.
    EXPECT_EQ(*reply_.stringAt(kBrockelCheckinClientNameKey), "unknown");
    EXPECT_EQ(*reply_.stringAt(kBrockelCheckinPath), "xpc");
    EXPECT_EQ(*reply_.stringAt("HostID"), "HOST-1");
}

// With a host address only that address is served; without one only loopback peers (hosts that
// came through the multiplexer or the companion proxy).
TEST_F(HostLinkServiceTest, OnlyTheHostsAddressIsAccepted) {
    serveOnce(startService(checkin({{"HostIP", "127.0.0.2"}})));
    auto stranger = connectFrom("127.0.0.1", port_);
    // Connecting succeeds even for the stranger, since the kernel completes it from the listen
    // backlog. Being turned away shows only when the receive fails.
    ASSERT_TRUE(stranger);
    EXPECT_FALSE(stranger->receiveMessage()) << "a stranger must be turned away";
    // The same listening socket must still be accepting after the refusal, so one stranger cannot
    // use up the host's check-in.
    auto host = connectFrom("127.0.0.2", port_);
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->request(checkin({{"Command", "Hello"}})));
    EXPECT_EQ(server_.get(), kBrockelSuccess);
}

TEST_F(HostLinkServiceTest, StartMessagesThatAreNotOneAreRefused) {
    // The tag is there but has another value, so the status is kBrockelCheckinFailed and not
    // kBrockelNotStartMessage, which is kept for messages with no tag.
    common::Value wrongTag{common::Dictionary{}};
    wrongTag.set(std::string(kStartCheckinInfoKey), "mach");
    startService(common::Value(common::Dictionary{}), std::move(wrongTag));
    EXPECT_EQ(status_, kBrockelCheckinFailed);
}

TEST_F(HostLinkServiceTest, FramesOutOfRangeOrCutShortEndTheReceive) {
    // In order: a length of zero; 0x00100001, which is 1,048,577 and one byte over the limit; nine
    // bytes promised and one sent; half of the four-byte length; and a whole frame whose three
    // bytes are no property list.
    const std::vector<std::pair<common::Bytes, int>> cases = {
        {{0, 0, 0, 0}, kBrockelBadMessage},
        {{0, 0x10, 0, 1}, kBrockelBadMessage},
        {{0, 0, 0, 9, '<'}, kBrockelClosed},
        {{0, 0}, kBrockelClosed},
        {{0, 0, 0, 3, 'a', 'b', 'c'}, kBrockelBadMessage},
    };
    for (const auto& [bytes, expected] : cases) {
        serveOnce(startService(common::Value(common::Dictionary{})));
        auto host = HostLinkConnection::connectTcp("127.0.0.1", port_);
        ASSERT_TRUE(host);
        // The half-close after this send marks the end of the stream. Without it the frames cut
        // short would look like a host that paused, and the receive would wait for the rest.
        ASSERT_EQ(::send(host->socket().get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::shutdown(host->socket().get(), SHUT_WR);
        EXPECT_EQ(server_.get(), expected) << "frame of " << bytes.size() << " bytes";
    }
}

// Between messages a host may stay silent for as long as it likes; one that stops in the middle
// of a message ends the receive once kBrockelMessageWaitMs has passed on the device's clock.
TEST_F(HostLinkServiceTest, OnlyAMessageLeftUnfinishedRunsOutOfTime) {
    // Three rounds: two whole requests and the unfinished one.
    serveOnce(startService(common::Value(common::Dictionary{})), 3);
    auto host = HostLinkConnection::connectTcp("127.0.0.1", port_);
    ASSERT_TRUE(host);
    const common::Value request = checkin({{"Command", "Hello"}});
    ASSERT_TRUE(host->request(request));
    const auto wait = std::chrono::milliseconds(kBrockelMessageWaitMs);
    // Ten waits, or 600,000 ms, pass while the service sits between messages, and the next request
    // must still be answered.
    platform::setDeviceClockAdvance({.uptime = 10 * wait});
    auto later = host->request(request);
    ASSERT_TRUE(later) << later.error().description();
    EXPECT_EQ(*later, request);

    // The prefix promises 64 bytes and five follow, so the receive is left waiting for 59 more.
    const common::Bytes begun{0, 0, 0, 64, '<', '?', 'x', 'm', 'l'};
    ASSERT_EQ(::send(host->socket().get(), begun.data(), begun.size(), MSG_NOSIGNAL), static_cast<ssize_t>(begun.size()));
    // The clock moves past the wait until the receive ends: once the service has the first
    // bytes, the next move does it.
    auto advance = 10 * wait;
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
        // Each turn moves the clock 61 seconds on and gives the service 50 ms of real time. One
        // jump might come before the service has read the first bytes and started its wait, so the
        // jumps repeat, for about 20 seconds at most.
        advance += wait + std::chrono::seconds(1);
        platform::setDeviceClockAdvance({.uptime = advance});
        ended = server_.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    }
    EXPECT_TRUE(ended) << "the receive still waits for the rest of the message";
    // Cuts the connection so that the get below returns instead of hanging when the timeout never
    // came.
    if (!ended) ::shutdown(host->socket().get(), SHUT_RDWR);
    EXPECT_EQ(server_.get(), kBrockelTimeout);
}

class HostLinkServiceTlsTest : public HostLinkServiceTest {
protected:
    // `hostRoot` is the root the service will demand of the host, and the device's own identity is
    // issued anew for each check-in.
    common::Value tlsCheckin(const platform::testkit::TestCertificateAuthority& hostRoot) {
        auto device = deviceAuthority_.issueServer("device");
        return checkin({{"DeviceCertificate", device.certificate.toPem()},
                        {"DevicePrivateKey", *device.key.toPem()},
                        {"HostRootCertificate", hostRoot.root().toPem()}});
    }
    // The issuer is a parameter so that a test can present a host certificate from a root the
    // check-in did not name. The host in turn accepts only the device authority's root.
    platform::security::TlsConfiguration hostTls(platform::testkit::TestCertificateAuthority& issuer) {
        platform::security::TlsConfiguration tls;
        tls.identity = issuer.issueClient("host");
        tls.peerAnchor = deviceAuthority_.root();
        tls.serverName = "localhost";
        return tls;
    }
    platform::testkit::TestCertificateAuthority deviceAuthority_{"Device Root"};
    platform::testkit::TestCertificateAuthority hostAuthority_{"Host Root"};
};

TEST_F(HostLinkServiceTlsTest, HostUnderItsRootIsServedInsideTls) {
    serveOnce(startService(tlsCheckin(hostAuthority_)));
    auto host = HostLinkConnection::connectTcp("127.0.0.1", port_);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->startTls(hostTls(hostAuthority_)));
    EXPECT_TRUE(host->request(checkin({{"Command", "Hello"}})));
    EXPECT_EQ(server_.get(), kBrockelSuccess);
    EXPECT_TRUE(tls_);
    // The check-in did carry the key, so its absence shows that the reply was stripped.
    EXPECT_FALSE(reply_.find("DevicePrivateKey")) << "the key stays in the library";
}

// The host may end TLS between two messages: the service goes on in plain text with it, and
// sends no close notification into that plain text when it disconnects.
TEST_F(HostLinkServiceTlsTest, HostEndingTlsBetweenMessagesGoesOnInPlainText) {
    // Two echoes, one inside TLS and one after the host has ended it, on the same connection.
    serveOnce(startService(tlsCheckin(hostAuthority_)), 2);
    auto host = HostLinkConnection::connectTcp("127.0.0.1", port_);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->startTls(hostTls(hostAuthority_)));
    const common::Value request = checkin({{"Command", "Hello"}});
    EXPECT_TRUE(host->request(request));
    ASSERT_TRUE(host->stopTls());
    auto plain = host->request(request);
    ASSERT_TRUE(plain) << plain.error().description();
    EXPECT_EQ(*plain, request);
    EXPECT_EQ(server_.get(), kBrockelSuccess);
    EXPECT_FALSE(tlsAtEnd_);
    std::uint8_t byte;
    // A result of 0 means the stream ended with nothing left to read; a TLS close notification
    // would arrive here as a byte. The service has already disconnected, since server_.get()
    // returned above.
    EXPECT_EQ(::recv(host->socket().get(), &byte, 1, 0), 0) << "nothing after the last plain message";
}

TEST_F(HostLinkServiceTlsTest, HostCertificateUnderAnotherRootIsRefused) {
    serveOnce(startService(tlsCheckin(hostAuthority_)));
    platform::testkit::TestCertificateAuthority stranger{"Other Root"};
    auto host = HostLinkConnection::connectTcp("127.0.0.1", port_);
    ASSERT_TRUE(host);
    (void)host->startTls(hostTls(stranger));
    // The verdict is read on the service's side. The result of startTls is dropped because the
    // host's half of a handshake may finish before the refusal reaches it.
    EXPECT_EQ(server_.get(), kBrockelTlsFailed);
}

}  // namespace
}  // namespace hostlink
