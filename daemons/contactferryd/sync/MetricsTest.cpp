// The full-sync metric as submitted, and its rounding.

#include "daemons/contactferryd/sync/Metrics.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "libs/messages/contactferry/ContactFerryMetrics.msg.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/Processes.h"

namespace contactferryd {
namespace {

TEST(FullSyncMetricTest, CountsKeepTwoSignificantDigits) {
    // 99 and 100 sit on either side of the loop's threshold; 999 giving 990 shows that digits are
    // cut, not rounded up.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 0}, {99, 99}, {100, 100}, {999, 990}, {12345, 12000}, {500, 500}};
    for (const auto& [value, rounded] : cases) EXPECT_EQ(lawyerRound2(value), rounded) << value;
}

TEST(FullSyncMetricTest, ASuccessfulFullSyncSubmitsItsRoundedCountAndTruncatedRate) {
    common::testing::TempDeviceRoot root;
    reportFullSyncSuccess(true, 1234, 21.9);
    std::vector<platform::telemetry::WirelessMetric> metrics;
    // The metric is submitted on another queue, so the test polls. A failed read counts as no
    // metrics yet, and the assertion stops the test before metrics[0] is touched on an empty list.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        metrics = platform::telemetry::wirelessMetrics(kFullSyncMetricContainer).value_or(std::vector<platform::telemetry::WirelessMetric>{});
        return !metrics.empty();
    }));
    auto event = contactferry::TLMContactFerryFullSyncEvent::fromData(metrics[0].payload);
    ASSERT_TRUE(event);
    // Result 0 stands for success; a failure would send 1.
    EXPECT_EQ(event->result(), 0u);
    // 1234 / 100 = 12, so 1200 is sent; 21.9 loses its fraction.
    EXPECT_EQ(event->approximateRecordCount(), 1200u);
    EXPECT_EQ(event->recordsPerSecond(), 21u);
}

}  // namespace
}  // namespace contactferryd
