// The statistics adaptor's keys and buckets, reached through the logger.

#include "daemons/contactferryd/sync/Statistics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/telemetry/TelemetryReader.h"

namespace contactferryd {
namespace {

// Upper bounds belong to the lower bucket: 1000 ms is still "0_1" and 1001 ms is already "1_2", so
// the time buckets are named in seconds while the values are milliseconds. The 2^32 row guards the
// width of the value: cut to 32 bits it would become 0 and land in "0_256".
TEST(CumbrelStatsTest, TransitTimesAndSizesFallIntoTheirBuckets) {
    const std::tuple<const char*, std::uint64_t, const char*> cases[] = {
        {"transitMillis", 1000, "0_1"},     {"transitMillis", 1001, "1_2"},       {"transitMillis", 20001, "over20"},
        {"transitSize", 256, "0_256"},      {"transitSize", 20000, "8193_32768"}, {"transitSize", 65537, "over65536"},
        {"transitSize", std::uint64_t{1} << 32, "over65536"}, {"other", 5, ""},
    };
    for (const auto& [key, value, bucket] : cases) EXPECT_EQ(ABSCumbrelStats::bucketOf(key, value), bucket) << key << " " << value;
}

// One value has two traces: 1500 ms adds 1 to the counter of its bucket, "transitMillis.1_2", and
// leaves a sample of 1500 under the plain key. An event has just a counter, here 2 after two
// calls.
TEST(CumbrelStatsTest, TheLoggerRecordsValuesAndEventsUnderItsServiceName) {
    common::testing::TempDeviceRoot root;
    // Taken first: the values may be recorded after midnight.
    const auto day = platform::telemetry::currentDay();
    NDTStatsLogger logger("com.tamsor.contactferry.");
    logger.registerAdaptor(std::make_shared<ABSCumbrelStats>());
    logger.recordValue(1500, "transitMillis");
    logger.recordEvent("sessions");
    logger.recordEvent("sessions");
    platform::Semaphore done;
    // Recording is asynchronous, so the reads below must wait for the queue. The lambda holds
    // `done` by reference, which the wait keeps alive.
    logger.flush([&] { done.signal(); });
    done.wait();
    EXPECT_EQ(platform::telemetry::scalarValueSince("com.tamsor.contactferry.transitMillis.1_2", day).value_or(std::nullopt), 1);
    EXPECT_EQ(platform::telemetry::scalarValueSince("com.tamsor.contactferry.sessions", day).value_or(std::nullopt), 2);
    auto samples = platform::telemetry::distributionSamplesSince("com.tamsor.contactferry.transitMillis", day);
    // An assertion that ends the test, since the next line indexes the first sample.
    ASSERT_TRUE(samples && samples->size() == 1);
    EXPECT_EQ((*samples)[0].value, 1500);
}

TEST(StatsLoggerTest, TheProcessMeasuresReadTheProcessAndTheMachine) {
    EXPECT_EQ(NDTStatsLogger::pidString(), std::to_string(getpid()));
    EXPECT_GT(NDTStatsLogger::currentRss(), 0u);
    EXPECT_GE(NDTStatsLogger::peakRss(), NDTStatsLogger::currentRss());
    const std::string rss = NDTStatsLogger::rssString();
    EXPECT_NE(rss.find('/'), std::string::npos);
    // Linux always has a load average: one decimal.
    const std::string load = NDTStatsLogger::loadAverageString();
    // Guards the index below: the shortest text with one decimal, such as "0.5", has three
    // characters.
    ASSERT_GE(load.size(), 3u);
    EXPECT_EQ(load[load.size() - 2], '.');
    const double before = NDTStatsLogger::machAbsoluteTime();
    const std::uint64_t nanos = NDTStatsLogger::machAbsoluteTimeNanoSeconds();
    // The nanosecond reading is taken second, so it may not be smaller. The five-second limit
    // leaves room for a slow machine but still catches a wrong unit.
    EXPECT_GE(static_cast<double>(nanos) / 1e9, before);
    EXPECT_LE(static_cast<double>(nanos) / 1e9 - before, 5.0);
}

}  // namespace
}  // namespace contactferryd
