#include "daemons/snarevd/PacketFrame.h"

#include <gtest/gtest.h>

namespace snarevd {
namespace {

using platform::packettap::TapPacket;

std::vector<std::uint8_t> frameOf(platform::packettap::TapHeader header, std::size_t payload, timeval when = {}) {
    std::vector<std::uint8_t> bytes(payload, 0xAB);
    TapPacket packet{std::move(header), when, bytes};
    std::vector<std::uint8_t> frame;
    encodePacketFrame(packet, frame);
    frame.resize(kFrameHeaderLength + payload);
    return frame;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& frame, std::size_t at, std::size_t size) {
    return {frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

TEST(PacketFrameTest, HeaderFieldsAndTheirByteOrders) {
    platform::packettap::TapHeader tap;
    tap.interfaceName = "en0";
    tap.flags = platform::packettap::kTapOutbound;
    tap.protocolFamily = 2;
    tap.dlt = 1;
    tap.framePreLength = 14;
    tap.framePostLength = 3;
    tap.pid = 0x1234;
    tap.command = "photosd";
    tap.serviceClass = 0x00100080;
    tap.effectivePid = 0x42;
    tap.effectiveCommand = "mediaserverd-with-a-long-name";
    tap.interfaceType = 0x106;
    const auto frame = frameOf(tap, 60, timeval{0x01020304, 0x0A0B0C});
    ASSERT_EQ(frame.size(), 155u);
    EXPECT_EQ(slice(frame, 0, 5), (std::vector<std::uint8_t>{0, 0, 0, 0x5F, 2}));
    EXPECT_EQ(slice(frame, 5, 4), (std::vector<std::uint8_t>{0, 0, 0, 60}));
    EXPECT_EQ(frame[9], 0x06) << "the low byte of the interface type";
    EXPECT_EQ(slice(frame, 10, 2), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(frame[12], 0x01);
    EXPECT_EQ(slice(frame, 13, 4), (std::vector<std::uint8_t>{0, 0, 0, 2}));
    EXPECT_EQ(slice(frame, 17, 4), (std::vector<std::uint8_t>{0, 0, 0, 14}));
    EXPECT_EQ(slice(frame, 21, 4), (std::vector<std::uint8_t>{0, 0, 0, 3}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[25])), "en");
    EXPECT_EQ(slice(frame, 41, 4), (std::vector<std::uint8_t>{0x34, 0x12, 0, 0})) << "process identifiers stay little-endian";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[45])), "photosd");
    EXPECT_EQ(slice(frame, 62, 4), (std::vector<std::uint8_t>{0x80, 0, 0x10, 0}));
    EXPECT_EQ(slice(frame, 66, 4), (std::vector<std::uint8_t>{0x42, 0, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[70])), "mediaserverd-wit") << "16 characters and the NUL";
    EXPECT_EQ(slice(frame, 87, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(frame[95], 0xAB);
}

TEST(PacketFrameTest, DirectionLinkTypeAndUnitCases) {
    struct Case {
        const char* what;
        std::string interface;
        std::uint32_t flags, dlt, preLength;
        std::uint8_t direction;
        std::uint32_t sentPreLength;
        std::uint16_t unit;
        std::string name;
    } cases[] = {
        {"inbound", "en0", platform::packettap::kTapInbound, 1, 14, 0x10, 14, 0, "en"},
        {"neither way", "en0", 0, 1, 14, 0x11, 14, 0, "en"},
        {"link type 0 is always 4", "lo0", platform::packettap::kTapOutbound, 0, 9, 0x01, 4, 0, "lo"},
        {"a unit of two digits", "ab12", platform::packettap::kTapInbound, 12, 0, 0x10, 0, 12, "ab"},
        {"no unit at all", "any", platform::packettap::kTapInbound, 12, 0, 0x10, 0, 0, ""},
    };
    for (const auto& c : cases) {
        platform::packettap::TapHeader tap;
        tap.interfaceName = c.interface;
        tap.flags = c.flags;
        tap.dlt = c.dlt;
        tap.framePreLength = c.preLength;
        const auto frame = frameOf(tap, 1);
        EXPECT_EQ(frame[12], c.direction) << c.what;
        EXPECT_EQ(slice(frame, 17, 4), (std::vector<std::uint8_t>{0, 0, 0, static_cast<std::uint8_t>(c.sentPreLength)})) << c.what;
        EXPECT_EQ(frame[10] << 8 | frame[11], c.unit) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[25])), c.name) << c.what;
    }
}

}  // namespace
}  // namespace snarevd
