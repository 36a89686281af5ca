/*
 * Checks the plug-in's small helpers one by one: hex dumps, hashes of records, random draws, JSON
 * printing, milestone names and timestamps. Each test calls its helper directly, without a
 * fixture. The timestamp switch is the one piece of state that a test changes for the rest of the
 * process.
 */
#include "ProxyUtilities.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace wexmoor {
namespace {

TEST(ProxyUtilitiesTest, HexDump) {
    // 0x00 and 0x0A check that a byte below 0x10 keeps its leading zero: without padding the dump
    // would read "0aff".
    const std::uint8_t bytes[] = {0x00, 0x0A, 0xFF};
    EXPECT_EQ(hexDumpBytes(bytes, 3), "000aff");
    // No bytes, or no buffer, gives no result at all rather than an empty string.
    EXPECT_FALSE(hexDumpBytes(bytes, 0));
    EXPECT_FALSE(hexDumpBytes(nullptr, 3));
}

TEST(ProxyUtilitiesTest, EqualRecordsHashAlikeAndDifferentOnesApart) {
    // Built in different key orders: the same record.
    common::Value first{common::Dictionary{}};
    first.set("pathType", 2);
    first.set("edgeAddress", "192.0.2.1");
    common::Value second{common::Dictionary{}};
    second.set("edgeAddress", "192.0.2.1");
    second.set("pathType", 2);
    auto hash = getHashForObject(first);
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->size(), 32u);
    EXPECT_EQ(getHashForObject(second), hash);
    // One changed value under the same keys must be enough to change the hash.
    second.set("pathType", 3);
    EXPECT_NE(getHashForObject(second), hash);
}

TEST(ProxyUtilitiesTest, DrawsNeverPassARatioOfZeroAndAlwaysPassOne) {
    // One draw says little about a random function, so both ends of the range must hold on each of
    // 200 tries.
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(drawWithSuccessRatio(0));
        EXPECT_TRUE(drawWithSuccessRatio(1));
    }
}

TEST(ProxyUtilitiesTest, JsonDumpsRefuseWhatJsonCannotHold) {
    struct Case {
        common::Value value;
        bool printed;
        const char* output;
    };
    // A value JSON cannot hold is refused even when nested, and so is a top level that is not a
    // dictionary. The name passed in shows up only in the refusal.
    const Case cases[] = {
        {common::Dictionary{{"a", 1}}, true, "{\n  \"a\": 1\n}\n"},
        {common::Dictionary{{"a", common::Bytes{1}}}, false, "metrics are not a valid JSON object\n"},
        {common::Value("text"), false, "metrics are not a valid JSON object\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.description());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(printDictionaryAsJson(c.value, "metrics"), c.printed);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    }
}

TEST(ProxyUtilitiesTest, MilestoneNames) {
    EXPECT_STREQ(timestampIdentifierToName(kTimestampEnablePJS), "EnablePJS");
    EXPECT_STREQ(timestampIdentifierToName(kTimestampFirstDataDelivered), "FirstDataDelivered");
    EXPECT_STREQ(timestampIdentifierToName(kTimestampUnknown), "Unknown");
    // An identifier outside the table gives null, unlike kTimestampUnknown, which has a name of
    // its own.
    EXPECT_EQ(timestampIdentifierToName(16), nullptr);
    EXPECT_EQ(timestampIdentifierToName(-1), nullptr);
}

// The switch is process-wide and set once, so one test covers both sides of it.
TEST(ProxyUtilitiesTest, TimestampsAreRecordedOnlyOnceTheFirstSwitchTurnsThemOn) {
    EXPECT_EQ(create_timestamps(), nullptr);
    EXPECT_EQ(get_interval_for_mach_times(1'000'000, 3'000'000), 0);
    enable_timestamps(true);
    enable_timestamps(false);  // too late
    std::uint64_t* timestamps = create_timestamps();
    ASSERT_NE(timestamps, nullptr);
    for (std::size_t i = 0; i < kTimestampCount; ++i) EXPECT_EQ(timestamps[i], 0u);
    // The array comes from the C allocator and belongs to the caller.
    std::free(timestamps);
    // 3,500,000 - 1,000,000 = 2,500,000 ticks come out as 2.5, one unit per million. Before the
    // switch, a gap of 2,000,000 gave 0.
    EXPECT_EQ(get_interval_for_mach_times(1'000'000, 3'500'000), 2.5);
    EXPECT_EQ(get_interval_for_mach_times(3'000'000, 3'000'000), 0);
}

}  // namespace
}  // namespace wexmoor
