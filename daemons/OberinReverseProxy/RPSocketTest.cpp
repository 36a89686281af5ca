#include "daemons/OberinReverseProxy/RPSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "daemons/OberinReverseProxy/RPLog.h"

namespace oberin {
namespace {

// A proxy socket on one end of a socket pair, the raw other end for the test.
struct Pair {
    RPSocketRef socket;
    common::UniqueFd peer;
};
Pair pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {RPSocket::RPSocketCreateWithFD(common::UniqueFd(fds[0])), common::UniqueFd(fds[1])};
}
void sendRaw(int fd, const common::Bytes& bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

TEST(RPSocketTest, DictionaryFramesAreLittleEndianAndChecked) {
    auto [socket, peer] = pair();
    common::Value big{common::Dictionary{{"Blob", common::Value(common::Bytes(0x1234 - 60, 7))}}};
    ASSERT_TRUE(socket->RPSocketWriteDictionary(big));
    std::uint8_t header[4];
    ASSERT_EQ(::recv(peer.get(), header, 4, MSG_WAITALL), 4);
    const std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    EXPECT_EQ(header[3], 0);
    common::Bytes payload(length);
    ASSERT_EQ(::recv(peer.get(), payload.data(), length, MSG_WAITALL), static_cast<ssize_t>(length));
    EXPECT_EQ(*common::plist::read(payload), big);

    struct Case {
        const char* what;
        common::Bytes bytes;
    } refused[] = {
        {"the length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"a length past the cap", {0x01, 0x00, 0x10, 0x00}},
        {"an array", [] {
             auto array = *common::plist::writeBinary(common::Value(common::Array{common::Value(1)}));
             common::Bytes out{static_cast<std::uint8_t>(array.size()), 0, 0, 0};
             out.insert(out.end(), array.begin(), array.end());
             return out;
         }()},
    };
    for (const auto& c : refused) {
        auto [reader, writer] = pair();
        sendRaw(writer.get(), c.bytes);
        EXPECT_FALSE(reader->RPSocketReadDictionary()) << c.what;
        reader->close();
    }
    socket->close();
}

TEST(RPSocketTest, GreetingsMustMatchWithTheirNul) {
    auto [socket, peer] = pair();
    sendRaw(peer.get(), common::Bytes{'H', 'e', 'l', 'l', 'o', 'C', 'o', 'n', 'n', 0});
    EXPECT_TRUE(socket->RPSocketReceiveExpectedMessage("HelloConn"));
    sendRaw(peer.get(), common::Bytes{'H', 'e', 'l', 'l', 'o'});
    peer.reset();  // closed after part of a greeting
    EXPECT_FALSE(socket->RPSocketReceiveExpectedMessage("HelloConn"));
    socket->close();
}

TEST(RPLogTest, DefaultLevelIsClamped) {
    const std::pair<int, int> cases[] = {{-1, 5}, {9, 7}, {-3, 0}, {6, 6}};
    for (auto [asked, set] : cases) {
        SetDefaultLogLevel(asked);
        EXPECT_EQ(DefaultLogLevel(), set) << asked;
    }
    SetDefaultLogLevel(-1);
}

}  // namespace
}  // namespace oberin
