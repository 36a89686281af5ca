#include "libs/hostlink/Framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace hostlink {
namespace {

using Progress = FrameAssembler::Progress;

common::Value sample() {
    common::Value message{common::Dictionary{}};
    message.set("Request", "GetValue");
    message.set("Key", "ProductVersion");
    return message;
}

// Feeds `stream` in pieces of at most `piece` bytes, never more than the assembler asks for;
// answers the progress and how many bytes of the stream it took.
std::pair<Progress, std::size_t> feed(FrameAssembler& frame, const common::Bytes& stream, std::size_t piece) {
    std::size_t used = 0;
    for (;;) {
        auto space = frame.space();
        const std::size_t n = std::min({space.size(), piece, stream.size() - used});
        if (n == 0) return {Progress::Incomplete, used};
        std::memcpy(space.data(), stream.data() + used, n);
        used += n;
        const auto progress = frame.advance(n);
        if (progress != Progress::Incomplete) return {progress, used};
    }
}

TEST(FramingTest, FramesReassembleFromAnyPieceSizeAndStopAtTheirEnd) {
    for (auto format : {common::plist::Format::Xml, common::plist::Format::Binary}) {
        const common::Bytes one = encodeFrame(sample(), format).value();
        common::Bytes two = one;
        two.insert(two.end(), one.begin(), one.end());
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, two.size()}) {
            FrameAssembler frame;
            auto [progress, used] = feed(frame, two, piece);
            ASSERT_EQ(progress, Progress::Complete) << piece;
            // Not one byte of the second frame was asked for.
            EXPECT_EQ(used, one.size()) << piece;
            EXPECT_EQ(frame.announcedLength(), one.size() - kFrameHeaderSize);
            EXPECT_EQ(common::plist::read(frame.takeBody()).value(), sample());
            EXPECT_TRUE(frame.atBoundary());
            common::Bytes rest(two.begin() + static_cast<std::ptrdiff_t>(used), two.end());
            EXPECT_EQ(feed(frame, rest, piece), std::make_pair(Progress::Complete, one.size()));
        }
    }
}

TEST(FramingTest, LengthLimitsOfTheReceiver) {
    struct Case {
        std::uint32_t announced;
        Progress expected;
    } cases[] = {{0, Progress::EmptyBody}, {kMaxFrameBody, Progress::Incomplete}, {kMaxFrameBody + 1, Progress::BodyTooLarge}};
    for (const auto& c : cases) {
        FrameAssembler frame;
        const common::Bytes header = {static_cast<std::uint8_t>(c.announced >> 24), static_cast<std::uint8_t>(c.announced >> 16),
                                      static_cast<std::uint8_t>(c.announced >> 8), static_cast<std::uint8_t>(c.announced)};
        EXPECT_EQ(feed(frame, header, 4).first, c.expected) << c.announced;
        EXPECT_EQ(frame.announcedLength(), c.announced);
        if (c.expected == Progress::Incomplete) {
            EXPECT_EQ(frame.space().size(), c.announced);
        }
    }
}

TEST(FramingTest, SendersAreNotBoundByTheReceiversLimit) {
    common::Value big{common::Dictionary{}};
    big.set("Pad", common::Value(common::Bytes(kMaxFrameBody + 10, 0x5a)));
    const common::Bytes frame = encodeFrame(big, common::plist::Format::Binary).value();
    const std::uint32_t announced = (std::uint32_t(frame[0]) << 24) | (std::uint32_t(frame[1]) << 16) |
                                    (std::uint32_t(frame[2]) << 8) | frame[3];
    EXPECT_EQ(announced, frame.size() - kFrameHeaderSize);
    EXPECT_GT(announced, kMaxFrameBody);
}

}  // namespace
}  // namespace hostlink
