// The play-activity stream parser: records cut at every byte, events in order with the progress
// they report, other and empty records stepped over, undecodable events lowering the expected
// count, and a record above the limit failing the stream.

#include "plugins/mediasync/PlayLogSyncBundle/PASRecordParser.h"
#include "plugins/mediasync/PlayLogSyncBundle/testing/PlayActivityStreams.h"

#include <gtest/gtest.h>

namespace playlogsync {
namespace {

using testing::appendRecord;
using testing::playEvent;

namespace pa = platform::playactivity;

struct Fixture {
    common::Bytes stream;
    std::vector<pa::PlayActivityEvent> events{playEvent("first"), playEvent("second")};

    Fixture() {
        appendRecord(stream, kPlayEventMessageType, events[0].dataRepresentation());
        appendRecord(stream, 5, {1, 2, 3});
        appendRecord(stream, kPlayEventMessageType, {});
        appendRecord(stream, kPlayEventMessageType, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'v', 'e', 'n', 't'});
        appendRecord(stream, 9, {});
        appendRecord(stream, kPlayEventMessageType, events[1].dataRepresentation());
    }
};

using ProgressCalls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(PASRecordParserTest, RecordsCutAnywhereYieldTheEventsInOrderWithTheirProgress) {
    const Fixture fixture;
    const ProgressCalls expected{{1, 3}, {1, 2}, {2, 2}};
    // Two chunks cut at every byte, then one byte at a time.
    for (std::size_t cut = 0; cut <= fixture.stream.size(); ++cut) {
        ProgressCalls progress;
        PASRecordParser parser(3, [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
        const std::span<const std::uint8_t> all(fixture.stream);
        ASSERT_TRUE(parser.feed(all.first(cut)));
        ASSERT_TRUE(parser.feed(all.subspan(cut)));
        EXPECT_EQ(parser.events(), fixture.events) << "cut at " << cut;
        EXPECT_EQ(progress, expected) << "cut at " << cut;
        EXPECT_EQ(parser.pendingBytes(), 0u);
    }
    PASRecordParser bytewise(3, nullptr);
    for (std::uint8_t byte : fixture.stream) ASSERT_TRUE(bytewise.feed(std::span<const std::uint8_t>(&byte, 1)));
    EXPECT_EQ(bytewise.events(), fixture.events);
    EXPECT_EQ(bytewise.expectedCount(), 2);
}

TEST(PASRecordParserTest, AnIncompleteTailWaitsAndARecordAboveTheLimitFailsTheStream) {
    const Fixture fixture;
    PASRecordParser parser(0, nullptr);
    const std::span<const std::uint8_t> all(fixture.stream);
    ASSERT_TRUE(parser.feed(all.first(all.size() - 3)));
    EXPECT_EQ(parser.events().size(), 1u);
    EXPECT_EQ(parser.pendingBytes(), fixture.events[1].dataRepresentation().size() + 8 - 3);

    common::Bytes huge;
    appendRecord(huge, kPlayEventMessageType, {});
    huge[4] = 0x01, huge[5] = 0x10;  // 17 MiB announced
    PASRecordParser limited(1, nullptr);
    EXPECT_FALSE(limited.feed(huge));
    ASSERT_TRUE(limited.error());
    EXPECT_EQ(limited.error()->domain(), kPlayLogErrorDomain);
    EXPECT_FALSE(limited.feed(all)) << "nothing after the failure";
    EXPECT_TRUE(limited.events().empty());

    // Exactly at the limit is allowed (and waits for its bytes).
    common::Bytes atLimit;
    appendRecord(atLimit, 5, {});
    atLimit[4] = 0x01;
    PASRecordParser allowed(0, nullptr);
    EXPECT_TRUE(allowed.feed(atLimit));
    EXPECT_EQ(allowed.pendingBytes(), 8u);
}

}  // namespace
}  // namespace playlogsync
