// snarevd as a host meets it: a service agent of a mounted developer image, started through
// brockeld's StartService for a paired host, relaying a packet sent on the loopback interface.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/core/Fd.h"
#include "common/plist/PropertyList.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace snarevd {
namespace {

using peers::host::HostLinkConnection;

constexpr const char* kService = "com.tamsor.pcapd";

class PacketCaptureRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
        // The developer image names the relay as a service agent.
        auto mounted = device_.mountDeveloperImage({common::Value(common::Dictionary{
            {"Label", common::Value(kService)},
            {"ProgramArguments", common::Value(common::Array{common::Value("/usr/libexec/snarevd")})}})});
        ASSERT_TRUE(mounted) << mounted.error().description();
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"snarevd"}}};
};

TEST_F(PacketCaptureRelayTest, LoopbackPacketIsFramedForTheHost) {
    auto host = device_.startServiceOnceOffered(kService);
    ASSERT_TRUE(host) << host.error().description();

    // A datagram to a closed loopback port, marked so that it is told apart from other traffic.
    const std::string marker = "snarevd-test-" + std::to_string(::getpid());
    common::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(9);
    std::optional<common::Bytes> frame;
    // Until the capture is open datagrams go unseen: send one whenever nothing is waiting.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        pollfd ready{host->socket().get(), POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1) {
            (void)::sendto(udp.get(), marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            return false;
        }
        std::uint8_t header[4];
        if (!host->receiveBytes(header)) return false;
        common::Bytes body(static_cast<std::size_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3]);
        if (!host->receiveBytes(body)) return false;
        auto message = common::plist::read(body);
        if (!message || !message->data()) {
            ADD_FAILURE() << "a frame that is not a data object";
            return true;
        }
        const common::Bytes& bytes = *message->data();
        if (std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) != bytes.end()) frame = bytes;
        return frame.has_value();
    }, std::chrono::seconds(60)));
    ASSERT_TRUE(frame);
    const common::Bytes& f = *frame;
    // The loopback link header (4 bytes), the IPv4 header (20), UDP (8) and the marker.
    const std::size_t packet = 4 + 20 + 8 + marker.size();
    ASSERT_EQ(f.size(), kFrameHeaderLength + packet);
    EXPECT_EQ((common::Bytes{f.begin(), f.begin() + 5}), (common::Bytes{0, 0, 0, 0x5F, 2}));
    EXPECT_EQ(static_cast<std::size_t>(f[5] << 24 | f[6] << 16 | f[7] << 8 | f[8]), packet);
    EXPECT_EQ(f[9], 0x18) << "a loopback interface";
    EXPECT_TRUE(f[12] == 0x01 || f[12] == 0x10) << int(f[12]);
    EXPECT_EQ((common::Bytes{f.begin() + 13, f.begin() + 21}), (common::Bytes{0, 0, 0, 2, 0, 0, 0, 4})) << "IPv4 behind a 4-byte link header";
    EXPECT_EQ(f[95], 2) << "the link header holds the family";
    EXPECT_EQ(f[95 + 4] >> 4, 4) << "an IPv4 packet follows";
}

}  // namespace
}  // namespace snarevd
