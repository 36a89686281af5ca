#include "tests/peers/host/HostLinkConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "libs/hostlink/Framing.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace peers::host {
namespace {

using common::plist::Format;

std::pair<common::UniqueFd, common::UniqueFd> socketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {common::UniqueFd(fds[0]), common::UniqueFd(fds[1])};
}

common::Bytes header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

void writeRaw(common::BorrowedFd fd, const common::Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

common::Bytes readRaw(common::BorrowedFd fd, std::size_t count) {
    common::Bytes bytes(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, count - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

common::Value sampleRequest() {
    common::Value request;
    request.set("Request", "GetValue");
    request.set("Key", "ProductVersion");
    request.set("Label", "wrist-host");
    return request;
}

bool hasCode(const common::Error& error, HostLinkError code) {
    return error.is(kHostLinkErrorDomain, static_cast<std::int64_t>(code));
}

// A binary property list of exactly `size` bytes.
common::Bytes binaryMessageOfSize(std::size_t size) {
    auto sized = [](std::size_t n) {
        common::Value message;
        message.set("Payload", common::Bytes(n, 0x5a));
        return common::plist::writeBinary(message).value();
    };
    std::size_t guess = size - 128;
    return sized(guess + (size - sized(guess).size()));
}

TEST(HostLinkConnectionTest, FramesCarryTheBodyLengthBigEndianInEitherEncoding) {
    for (Format format : {Format::Xml, Format::Binary}) {
        SCOPED_TRACE(static_cast<int>(format));
        auto [ours, theirs] = socketPair();
        HostLinkConnection connection(std::move(ours));
        ASSERT_TRUE(connection.sendMessage(sampleRequest(), format));

        const common::Bytes expected = common::plist::write(sampleRequest(), format).value();
        EXPECT_EQ(readRaw(theirs.borrow(), 4), header(static_cast<std::uint32_t>(expected.size())));
        EXPECT_EQ(readRaw(theirs.borrow(), expected.size()), expected);

        // Whatever encoding the peer chose reads back as the same dictionary.
        common::Bytes frame = header(static_cast<std::uint32_t>(expected.size()));
        frame.insert(frame.end(), expected.begin(), expected.end());
        writeRaw(theirs.borrow(), frame);
        auto received = connection.receiveMessage();
        ASSERT_TRUE(received) << received.error().description();
        EXPECT_EQ(*received, sampleRequest());
    }
}

TEST(HostLinkConnectionTest, ReceiverRefusesFramesOutsideTheLimitsAndTakesTheLargestAllowed) {
    const common::Bytes array = common::plist::writeXml(common::Value(common::Array{1, 2})).value();
    const common::Bytes largest = binaryMessageOfSize(hostlink::kMaxFrameBody);
    ASSERT_EQ(largest.size(), hostlink::kMaxFrameBody);
    auto framed = [](const common::Bytes& body, std::size_t keep = SIZE_MAX) {
        common::Bytes frame = header(static_cast<std::uint32_t>(body.size()));
        frame.insert(frame.end(), body.begin(), body.begin() + std::min(keep, body.size()));
        return frame;
    };
    struct Case {
        const char* what;
        common::Bytes sent;  // then the writer closes
        std::optional<HostLinkError> error;
    };
    const Case cases[] = {
        {"nothing before close", {}, HostLinkError::Closed},
        {"two header bytes", {0, 0}, HostLinkError::ShortHeader},
        {"zero length", header(0), HostLinkError::BadLength},
        {"one byte over the limit", header(hostlink::kMaxFrameBody + 1), HostLinkError::BadLength},
        {"body cut short", framed(array, 3), HostLinkError::TruncatedMessage},
        {"top-level array", framed(array), HostLinkError::NotADictionary},
        {"exactly the limit", framed(largest), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [ours, theirs] = socketPair();
        std::thread writer([&, fd = std::move(theirs)]() mutable {
            writeRaw(fd.borrow(), c.sent);
            ::shutdown(fd.get(), SHUT_WR);
        });
        HostLinkConnection connection(std::move(ours));
        auto received = connection.receiveMessage();
        writer.join();
        if (c.error) {
            ASSERT_FALSE(received);
            EXPECT_TRUE(hasCode(received.error(), *c.error)) << received.error().description();
        } else {
            ASSERT_TRUE(received) << received.error().description();
            EXPECT_EQ(*received, common::plist::read(largest).value());
        }
    }
}

TEST(HostLinkConnectionTest, RequestsSwitchToTlsInPlaceAndBackToPlainText) {
    platform::testkit::TestCertificateAuthority authority;
    auto [hostEnd, deviceEnd] = socketPair();

    // The device's side: a session start in plain text, one request inside TLS, then, after
    // the host's close_notify, one more in plain text on the same socket.
    std::thread device([&, fd = std::move(deviceEnd)]() mutable {
        HostLinkConnection connection(std::move(fd));
        auto reply = [&](std::string_view answer) {
            auto request = connection.receiveMessage();
            ASSERT_TRUE(request) << request.error().description();
            common::Value body;
            body.set("Request", *request->stringAt("Request"));
            body.set("Answer", answer);
            body.set("InTls", connection.usesTls());
            ASSERT_TRUE(connection.sendMessage(body));
        };
        reply("session started");
        platform::security::TlsConfiguration server;
        server.role = platform::security::TlsRole::Server;
        server.identity = authority.issueServer();
        ASSERT_TRUE(connection.startTls(std::move(server)));
        reply("secret");
        reply("plain again");
    });

    HostLinkConnection host(std::move(hostEnd));
    auto ask = [&](std::string_view request) {
        common::Value body;
        body.set("Request", request);
        auto reply = host.request(body);
        EXPECT_TRUE(reply) << reply.error().description();
        return reply ? *reply : common::Value();
    };
    EXPECT_EQ(ask("StartSession").boolAt("InTls"), false);
    platform::security::TlsConfiguration client;
    client.peerAnchor = authority.root();
    client.serverName = "localhost";
    ASSERT_TRUE(host.startTls(std::move(client)));
    auto secret = ask("GetValue");
    EXPECT_EQ(secret.boolAt("InTls"), true);
    EXPECT_EQ(*secret.stringAt("Answer"), "secret");
    ASSERT_TRUE(host.stopTls());
    EXPECT_FALSE(host.usesTls());
    auto plain = ask("StopSession");
    EXPECT_EQ(plain.boolAt("InTls"), false);
    EXPECT_EQ(*plain.stringAt("Answer"), "plain again");
    device.join();
}

// A listening socket standing for a host-link service, and the tool's option that reaches it.
struct ServiceSocket {
    common::UniqueFd listener;
    std::string toolOption;
};

ServiceSocket unixService(const std::filesystem::path& path) {
    ServiceSocket service{common::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), "--unix " + path.string()};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(service.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(service.listener.get(), 1), 0);
    return service;
}

ServiceSocket loopbackService() {
    ServiceSocket service{common::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), ""};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(service.listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(service.listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(service.listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    service.toolOption = "--tcp " + std::to_string(ntohs(address.sin_port));
    return service;
}

TEST(HostLinkConnectionTest, TheToolSendsOneRequestAndPrintsTheReply) {
    char directory[] = "/tmp/wrist-host-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    for (bool overUnix : {true, false}) {
        SCOPED_TRACE(overUnix ? "multiplexer socket" : "loopback TCP");
        ServiceSocket service = overUnix ? unixService(std::filesystem::path(directory) / "mux") : loopbackService();
        common::Value seen;
        std::thread device([&] {
            HostLinkConnection connection(common::UniqueFd(::accept4(service.listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
            auto request = connection.receiveMessage();
            ASSERT_TRUE(request) << request.error().description();
            seen = *request;
            common::Value reply;
            reply.set("Request", *request->stringAt("Request"));
            reply.set("Value", "9.1");
            ASSERT_TRUE(connection.sendMessage(reply));
        });

        const std::string command = std::string(WRIST_HOST) + " " + service.toolOption + " --binary Request=GetValue Key=ProductVersion";
        FILE* tool = ::popen(command.c_str(), "r");
        ASSERT_NE(tool, nullptr);
        common::Bytes printed;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, tool)) > 0;) printed.insert(printed.end(), buffer, buffer + n);
        EXPECT_EQ(::pclose(tool), 0);
        device.join();

        EXPECT_EQ(seen, (common::Value(common::Dictionary{{"Request", "GetValue"}, {"Key", "ProductVersion"}})));
        auto reply = common::plist::readXml(printed);
        ASSERT_TRUE(reply) << reply.error().description();
        EXPECT_EQ(*reply->stringAt("Value"), "9.1");
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace peers::host
