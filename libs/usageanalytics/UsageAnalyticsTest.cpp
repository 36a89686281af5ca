#include "libs/usageanalytics/UsageAnalytics.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/telemetry/TelemetryReader.h"

namespace usageanalytics {
namespace {

class UsageAnalyticsTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
};

TEST_F(UsageAnalyticsTest, MonotonicUnitsAreNanoseconds) {
    EXPECT_DOUBLE_EQ(KMMachAbsoluteTimeIntervalToCFTimeInterval(10'400'000'000ULL), 10.4);
    EXPECT_GE(KMTimeBlock([] {}), 0.0);
}

TEST_F(UsageAnalyticsTest, DataStoreSizeIsInWholeMebibytesOrMinusOneWhenMissing) {
    EXPECT_EQ(KMGetDBSize(), -1);
    auto path = common::fs::hostPath("/var/mobile/Library/Cumbrel/KMDataStore.sqlitedb");
    std::filesystem::create_directories(path.parent_path());
    for (auto [bytes, mebibytes] : {std::pair{0, 0}, {(1 << 20) - 1, 0}, {3 * (1 << 20) + 5, 3}}) {
        { std::ofstream(path, std::ios::trunc); }
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(bytes));
        EXPECT_EQ(KMGetDBSize(), mebibytes) << bytes;
    }
}

TEST_F(UsageAnalyticsTest, CorruptionsAddUpUntilReaped) {
    EXPECT_EQ(KMReapDatabaseCorruption(), 0);
    KMRecordDatabaseCorruption();
    KMRecordDatabaseCorruption();
    EXPECT_EQ(KMReapDatabaseCorruption(), 2);
    EXPECT_EQ(KMReapDatabaseCorruption(), 0);
}

TEST_F(UsageAnalyticsTest, ClientCallsReachTheAggregateStatistics) {
    // Taken first: the calls may be recorded after midnight.
    const auto day = platform::telemetry::currentDay();
    KMClientAddValueForScalarKey("appLaunchCount.A", 1);
    KMClientAddValueForScalarKey("appLaunchCount.A", 2);
    KMClientPushValueForDistributionKey("com.tamsor.homlet.thermalLevels", 3);
    EXPECT_EQ(platform::telemetry::scalarValueSince("appLaunchCount.A", day).value(), 3);
    auto samples = platform::telemetry::distributionSamplesSince("com.tamsor.homlet.thermalLevels", day);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 1u);
    EXPECT_EQ(samples->front().value, 3);
}

}  // namespace
}  // namespace usageanalytics
