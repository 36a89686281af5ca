/*
 * Exercises TlsStream over loopback connections. A fixture issues certificates from two test
 * authorities, starts a server whose handler receives the server-side stream, and connects a
 * client whose handshake has already run. The tests then compare the client's result with what the
 * server reports through nextHandshake(), and exchange short messages to show that the session
 * carries data. Where a test looks at what a handler left behind, it calls waitUntilFinished()
 * first. Some tests leave this path: one polls a non-blocking socket by hand, one lets OpenSSL
 * play the client, and one calls TlsStream::create directly and expects refusals.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/security/SecurityTestSupport.h"
#include "platform/security/TlsStream.h"
#include "platform/testkit/tls/LoopbackTlsServer.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace platform::security {
namespace {

using testkit::LoopbackFamily;
using testkit::LoopbackTlsServer;
using testkit::TestCertificateAuthority;

// Numbers expected from statusCodeOf for a failed Result; a success compares equal to 0, which the
// trust callback test relies on. A wrong anchor and a wrong host name share kChainInvalid, while a
// refusal by the callback has kBadCertificate to itself.
constexpr std::int32_t kChainInvalid = -9807, kBadCertificate = -9808, kClosedAbort = -9806, kParam = -50;

// Echoes one read back, then leaves the connection (closing it without close_notify).
void echoOnce(TlsStream& stream, common::BorrowedFd) {
    // One read takes at most 256 bytes, so test messages must be short to come back whole.
    std::uint8_t buffer[256];
    auto got = stream.read(buffer);
    // A failed read or one without bytes writes nothing back; shutdown() is still called
    // afterwards.
    if (got && got->bytes > 0) (void)stream.write({buffer, got->bytes});
    (void)stream.shutdown();
}

// Reads once and returns the bytes as text. A failure becomes a string starting with "error ", so
// a comparison with the expected message fails and prints the reason. It does not loop, so the
// message has to arrive in a single read.
std::string readText(TlsStream& stream) {
    std::uint8_t buffer[256];
    auto got = stream.read(buffer);
    if (!got) return "error " + got.error().description();
    return std::string(buffer, buffer + got->bytes);
}

class TlsStreamTest : public ::testing::Test {
protected:
    // Leaves role at its default, Client, so a test that passes this configuration straight to
    // TlsStream::create must set TlsRole::Server itself.
    TlsConfiguration serverConfig() {
        TlsConfiguration c;
        c.identity = serverIdentity_;
        return c;
    }
    // With an anchor set, serverName is also matched against the certificate, so "localhost" has
    // to be a name the server identity carries.
    TlsConfiguration clientConfig(const Certificate& anchor) {
        TlsConfiguration c;
        c.peerAnchor = anchor;
        c.serverName = "localhost";
        return c;
    }
    // Configuration and handler are taken by value and moved on, so a caller may reuse its own
    // copy. Locals that a handler captures by reference must outlive the handler's run.
    std::unique_ptr<LoopbackTlsServer> startServer(TlsConfiguration config, LoopbackTlsServer::Handler handler = echoOnce,
                                                   LoopbackFamily family = LoopbackFamily::Ipv4) {
        auto server = LoopbackTlsServer::start(std::move(config), std::move(handler), family);
        EXPECT_TRUE(server);
        return std::move(*server);
    }
    // A connected client stream, with the handshake run.
    struct Client {
        // Declared before the stream so that it is destroyed after it: the stream merely borrows
        // this descriptor.
        common::UniqueFd socket;
        std::unique_ptr<TlsStream> stream;
        common::Result<TlsProgress> handshake = TlsProgress::Done;
    };
    // Failures to connect or to create the stream surface at once through value(), but the
    // handshake result is stored unjudged because several tests expect it to fail. One handshake()
    // call is made, without a polling loop; the non-blocking test therefore does not use this
    // helper.
    Client connect(LoopbackTlsServer& server, TlsConfiguration config) {
        Client client;
        client.socket = server.connect().value();
        client.stream = TlsStream::create(client.socket.borrow(), std::move(config)).value();
        client.handshake = client.stream->handshake();
        return client;
    }

    // Must stay above serverIdentity_, whose initializer issues from this authority; members are
    // initialized in declaration order.
    TestCertificateAuthority ca_;
    // An unrelated root, for certificates and anchors that must not match those of ca_.
    TestCertificateAuthority otherCa_{"Other Root"};
    TlsIdentity serverIdentity_ = ca_.issueServer();
};

TEST_F(TlsStreamTest, ClientAndServerTalkUnderTheTestAuthority) {
    struct Case {
        const char* what;
        LoopbackFamily family;
        const char* serverName;
        KeyType keyType;
    };
    const Case cases[] = {
        {"IPv4, EC", LoopbackFamily::Ipv4, "127.0.0.1", KeyType::EcP256},
        {"IPv6, EC", LoopbackFamily::Ipv6, "::1", KeyType::EcP256},
        {"by name, RSA both ways", LoopbackFamily::Ipv4, "localhost", KeyType::Rsa},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsConfiguration serverSide = serverConfig();
        // Replaces the fixture's identity so that the server's key type follows the case.
        serverSide.identity = ca_.issueServer("localhost", c.keyType);
        serverSide.clientCertificates = ClientCertificatePolicy::Require;
        serverSide.peerAnchor = ca_.root();
        auto server = startServer(serverSide, echoOnce, c.family);
        TlsConfiguration config = clientConfig(ca_.root());
        config.serverName = c.serverName;
        config.identity = ca_.issueClient("client", c.keyType);
        Client client = connect(*server, config);
        ASSERT_TRUE(client.handshake) << client.handshake.error().description();
        // The client's success alone does not prove that the server accepted the client
        // certificate, so the server's own result is asked for too.
        EXPECT_TRUE(server->nextHandshake());
        // The configured minimum is TLS 1.2 on both sides; the minimum is a floor, and the higher
        // version is still chosen.
        EXPECT_EQ(client.stream->protocolVersion(), "TLSv1.3");
        ASSERT_FALSE(client.stream->peerCertificates().empty());
        EXPECT_TRUE(client.stream->peerCertificates().front() == serverSide.identity->certificate);

        auto sent = client.stream->write(bytesOf("ping"));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->bytes, 4u);
        EXPECT_EQ(readText(*client.stream), "ping");
    }
}

// Each case breaks one condition and keeps the other: the first has the right name under a wrong
// anchor, the second the right anchor with a name the certificate lacks. Both must fail the client
// with the same status, and the server's handshake must fail as well.
TEST_F(TlsStreamTest, ServerCertificateMustLeadToTheAnchorAndName) {
    struct Case {
        const char* what;
        bool otherAnchor;
        std::string serverName;
    };
    const Case cases[] = {{"anchor of another authority", true, "localhost"},
                          {"name the certificate does not carry", false, "push.example"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = startServer(serverConfig());
        TlsConfiguration config = clientConfig(c.otherAnchor ? otherCa_.root() : ca_.root());
        config.serverName = c.serverName;
        Client client = connect(*server, config);
        EXPECT_EQ(statusCodeOf(client.handshake), kChainInvalid);
        EXPECT_FALSE(server->nextHandshake());
    }
}

// No anchor is configured, so the callback's answer alone settles the outcome. The chain is
// recorded before the answer is returned, which shows that the callback ran in the refused case
// too.
TEST_F(TlsStreamTest, TrustCallbackDecidesOnThePeerChain) {
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        auto server = startServer(serverConfig());
        TlsConfiguration config;
        // Declared before the client because the callback inside the stream's configuration refers
        // to it.
        std::vector<Certificate> seen;
        config.trustPeer = [&](const std::vector<Certificate>& chain) {
            seen = chain;
            return accept;
        };
        Client client = connect(*server, config);
        EXPECT_EQ(statusCodeOf(client.handshake), accept ? 0 : kBadCertificate);
        // The fixture's server sends its leaf without intermediates, so the chain has one entry.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen.front() == serverIdentity_.certificate);
    }
}

// Request and Require differ only when the client sends nothing: Request lets it pass, Require
// refuses. A certificate that is sent must pass the check under either policy, and one issued for
// server use is refused even under the right root.
TEST_F(TlsStreamTest, ClientCertificateIsChecked) {
    struct Case {
        const char* what;
        ClientCertificatePolicy policy;
        std::optional<TlsIdentity> clientIdentity;
        bool accepted;
    };
    const Case cases[] = {
        {"required, none sent", ClientCertificatePolicy::Require, std::nullopt, false},
        {"required, under another root", ClientCertificatePolicy::Require, otherCa_.issueClient(), false},
        {"required, under the anchor", ClientCertificatePolicy::Require, ca_.issueClient(), true},
        {"requested, none sent", ClientCertificatePolicy::Request, std::nullopt, true},
        {"requested, under another root", ClientCertificatePolicy::Request, otherCa_.issueClient(), false},
        {"server identity used as a client", ClientCertificatePolicy::Require, ca_.issueServer(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsConfiguration serverSide = serverConfig();
        serverSide.clientCertificates = c.policy;
        serverSide.peerAnchor = ca_.root();
        auto server = startServer(serverSide);
        TlsConfiguration config = clientConfig(ca_.root());
        config.identity = c.clientIdentity;
        Client client = connect(*server, config);
        auto serverHandshake = server->nextHandshake();
        // The server's result is the verdict here, since the client may have finished its
        // handshake before the server looked at the certificate.
        EXPECT_EQ(serverHandshake.has_value(), c.accepted) << (serverHandshake ? "" : serverHandshake.error().description());
        // Under TLS 1.3 the client finishes first; a refusal reaches it as the server's alert.
        if (c.accepted) {
            ASSERT_TRUE(client.handshake);
            ASSERT_TRUE(client.stream->write(bytesOf("hi")));
            EXPECT_EQ(readText(*client.stream), "hi");
        } else if (client.handshake) {
            // If the client's handshake succeeded despite the refusal, the failure has to show at
            // its next read. If the handshake itself failed, there is nothing more to check.
            std::uint8_t buffer[16];
            EXPECT_FALSE(client.stream->read(buffer));
        }
    }
}

TEST_F(TlsStreamTest, PlainBytesAfterCloseNotifyStayOnTheSocket) {
    const std::string tail = "plain text after TLS";
    // The handler puts three things on the socket in order: one TLS record, the close_notify, and
    // plain bytes sent around the stream. Sending the tail before shutdown() would place it in the
    // middle of the TLS data.
    auto server = startServer(serverConfig(), [&](TlsStream& stream, common::BorrowedFd socket) {
        ASSERT_TRUE(stream.write(bytesOf("secure")));
        ASSERT_EQ(stream.shutdown(), TlsProgress::Done);
        ASSERT_EQ(::send(socket.get(), tail.data(), tail.size(), MSG_NOSIGNAL), static_cast<ssize_t>(tail.size()));
    });
    Client client = connect(*server, clientConfig(ca_.root()));
    ASSERT_TRUE(client.handshake);
    // Everything is on the socket before the client reads a byte: a reader that took more
    // than one record at a time would swallow the plain text.
    server->waitUntilFinished(1);
    // Far larger than all that was sent, so the buffer size cannot be what stops the first read
    // after "secure".
    std::uint8_t buffer[4096];
    auto secure = client.stream->read(buffer);
    ASSERT_TRUE(secure);
    EXPECT_EQ(std::string(buffer, buffer + secure->bytes), "secure");
    // The second read meets the close_notify: it succeeds with progress Closed rather than
    // failing, and sets peerClosed().
    auto closed = client.stream->read(buffer);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->progress, TlsProgress::Closed);
    EXPECT_TRUE(client.stream->peerClosed());

    std::string plain;
    // Loops until recv returns 0 at the end of the connection, because TCP may deliver the 20
    // bytes of the tail in pieces.
    ssize_t n;
    while ((n = ::recv(client.socket.get(), buffer, sizeof buffer, 0)) > 0) plain.append(buffer, buffer + n);
    EXPECT_EQ(plain, tail);
}

TEST_F(TlsStreamTest, PeerGoneWithoutCloseNotifyIsAnAbort) {
    // Returns without calling shutdown(), so the connection ends with no close_notify.
    auto server = startServer(serverConfig(), [](TlsStream& stream, common::BorrowedFd) {
        (void)stream.write(bytesOf("x"));
    });
    Client client = connect(*server, clientConfig(ca_.root()));
    ASSERT_TRUE(client.handshake);
    EXPECT_EQ(readText(*client.stream), "x");
    std::uint8_t buffer[16];
    // The data read earlier was good, but the missing close_notify must be reported as an error
    // and not as Closed; otherwise a cut-off stream would look like a finished one.
    EXPECT_EQ(statusCodeOf(client.stream->read(buffer)), kClosedAbort);
}

// The server's order decides: in the second case the client lists zepn-security-v3 first, yet
// zepn-pack-v1 wins because the server lists it first. Without a common protocol the handshake
// still succeeds and both sides report none.
TEST_F(TlsStreamTest, ApplicationProtocolNegotiation) {
    struct Case {
        std::vector<std::string> offered;
        std::vector<std::string> accepted;
        std::optional<std::string> negotiated;
    };
    const Case cases[] = {
        {{"zepn-security-v3", "zepn-pack-v1"}, {"zepn-pack-v1"}, "zepn-pack-v1"},
        {{"zepn-security-v3", "zepn-pack-v1"}, {"zepn-pack-v1", "zepn-security-v3"}, "zepn-pack-v1"},
        {{"zepn-security-v3"}, {"h2"}, std::nullopt},
        {{}, {"h2"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.negotiated.value_or("none"));
        TlsConfiguration serverSide = serverConfig();
        serverSide.applicationProtocols = c.accepted;
        // Written by the handler, so it is compared only after waitUntilFinished(1) below.
        std::optional<std::string> serverSaw;
        auto server = startServer(serverSide, [&](TlsStream& stream, common::BorrowedFd socket) {
            serverSaw = stream.negotiatedProtocol();
            echoOnce(stream, socket);
        });
        TlsConfiguration config = clientConfig(ca_.root());
        config.applicationProtocols = c.offered;
        Client client = connect(*server, config);
        ASSERT_TRUE(client.handshake);
        EXPECT_EQ(client.stream->negotiatedProtocol(), c.negotiated);
        ASSERT_TRUE(client.stream->write(bytesOf("a")));
        EXPECT_EQ(readText(*client.stream), "a");
        server->waitUntilFinished(1);
        EXPECT_EQ(serverSaw, c.negotiated);
    }
}

TEST_F(TlsStreamTest, NonBlockingSocketReportsWantsUntilDone) {
    auto server = startServer(serverConfig());
    common::UniqueFd socket = server->connect().value();
    // Adds O_NONBLOCK to the flags already set instead of replacing them.
    ASSERT_EQ(::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK), 0);
    auto stream = TlsStream::create(socket.borrow(), clientConfig(ca_.root())).value();

    // Drives one operation to completion, polling the socket for what it waits on.
    auto drive = [&](auto operation) {
        // Errors, Done and Closed end the loop. The poll's own result is not looked at: after an
        // event or ten seconds the operation is simply tried again.
        for (;;) {
            auto progress = operation();
            if (!progress || *progress == TlsProgress::Done || *progress == TlsProgress::Closed) return progress;
            pollfd p{socket.get(), static_cast<short>(*progress == TlsProgress::WantRead ? POLLIN : POLLOUT), 0};
            ::poll(&p, 1, 10000);
        }
    };
    auto handshake = drive([&] { return stream->handshake(); });
    ASSERT_TRUE(handshake);
    // The server answers only what it is sent, so nothing is there to read yet.
    std::uint8_t buffer[64];
    // Called outside drive, which would wait for data that is not coming; the bare call shows the
    // WantRead itself.
    auto early = stream->read(buffer);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->progress, TlsProgress::WantRead);
    // Reduces the transfer to its progress so that drive can handle it. Each retry passes the same
    // bytes, as write() requires after a want.
    auto written = drive([&]() -> common::Result<TlsProgress> {
        auto w = TRY(stream->write(bytesOf("async")));
        return w.progress;
    });
    ASSERT_TRUE(written);
    std::size_t got = 0;
    auto read = drive([&]() -> common::Result<TlsProgress> {
        auto r = TRY(stream->read(buffer));
        // Overwritten on each attempt, so the count that remains belongs to the read that
        // finished.
        got = r.bytes;
        return r.progress;
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(buffer, buffer + got), "async");
}

// The same TLS 1.2 client must be let in with a floor of Tls12 and turned away with a floor of
// Tls13. An OpenSSL client does not verify the server by default, so the test root need not be
// installed in it.
TEST_F(TlsStreamTest, VersionFloorHoldsAgainstATls12Peer) {
    struct Case {
        TlsVersion floor;
        bool accepted;
    };
    for (const Case& c : {Case{TlsVersion::Tls12, true}, Case{TlsVersion::Tls13, false}}) {
        SCOPED_TRACE(c.accepted);
        TlsConfiguration serverSide = serverConfig();
        serverSide.minimumVersion = c.floor;
        auto server = startServer(serverSide);
        common::UniqueFd socket = server->connect().value();
        // A peer that speaks TLS 1.2 at most, straight from OpenSSL.
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
        // SSL_set_fd does not take ownership of the descriptor; the UniqueFd above still closes
        // it, after the SSL object is gone.
        SSL_set_fd(ssl.get(), socket.get());
        EXPECT_EQ(SSL_connect(ssl.get()) == 1, c.accepted);
        auto serverHandshake = server->nextHandshake();
        EXPECT_EQ(serverHandshake.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_STREQ(SSL_get_version(ssl.get()), "TLSv1.2");
            ASSERT_EQ(SSL_write(ssl.get(), "12", 2), 2);
            char echo[2];
            ASSERT_EQ(SSL_read(ssl.get(), echo, 2), 2);
            EXPECT_EQ(std::string(echo, 2), "12");
        }
    }
}

// Each configuration has a single flaw and must be refused by create(), before a handshake is
// tried.
TEST_F(TlsStreamTest, UnusableConfigurationsAreRefused) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    common::UniqueFd a(fds[0]), b(fds[1]);
    // A default client has neither an anchor nor a callback, so it could not check its peer.
    TlsConfiguration client;
    EXPECT_EQ(statusCodeOf(TlsStream::create(a.borrow(), client)), kParam);
    TlsConfiguration noIdentity;
    noIdentity.role = TlsRole::Server;
    EXPECT_EQ(statusCodeOf(TlsStream::create(a.borrow(), noIdentity)), kParam);
    // Has an identity, so the refusal comes from demanding client certificates with nothing to
    // check them against.
    TlsConfiguration unchecked = serverConfig();
    unchecked.role = TlsRole::Server;
    unchecked.clientCertificates = ClientCertificatePolicy::Require;
    EXPECT_EQ(statusCodeOf(TlsStream::create(a.borrow(), unchecked)), kParam);
    TlsConfiguration unnamedProtocol = clientConfig(ca_.root());
    // The rest of this configuration is usable; the empty name is what gets it refused, as ALPN
    // does not allow empty protocol names.
    unnamedProtocol.applicationProtocols = {"h2", ""};
    EXPECT_EQ(statusCodeOf(TlsStream::create(a.borrow(), unnamedProtocol)), kParam);
}

}  // namespace
}  // namespace platform::security
