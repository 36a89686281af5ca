// The power-log window: events summed per application and action, handed over once 60 seconds
// after the window's first event, then forgotten. Time is virtual.

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/braskappd/MQPowerLog.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/telemetry/TelemetryReader.h"

namespace braskappd {
namespace {

using namespace std::chrono_literals;

common::Dictionary event(const char* application, const char* action, std::uint64_t length) {
    return {{"application", application}, {"action", action}, {"length", common::Value::uint64(length)}};
}

TEST(MQPowerLogTest, EventsAreSummedAndReportedOnceAMinuteAfterTheFirst) {
    // The log is a shared instance that keeps its sums between tests in one process, so a further
    // test here should end with its window reported.
    common::testing::TempDeviceRoot root;
    platform::VirtualTime time;
    auto& log = MQPowerLog::sharedInstance();
    log.logEvent(event("com.example.a", "sendPlist2", 100));
    log.flushForTesting();
    time.advance(30s);
    // These arrive 30 seconds into the window. They are added to it and do not restart its timer.
    log.logEvent(event("com.example.a", "sendPlist2", 200));
    log.logEvent(event("com.example.a", "sendPlist2", 300));
    log.logEvent(event("com.example.a", "incomingData", 7));
    log.logEvent(event("com.example.b", "sendPlist2", 1));
    log.flushForTesting();
    // 30 + 29 makes 59 seconds since the first event, just short of the report. The 2 seconds
    // further down bring it to 61.
    time.advance(29s);
    auto reported = platform::telemetry::powerLogEvents("MQ-transport");
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reported->empty());
    time.advance(2s);
    reported = platform::telemetry::powerLogEvents("MQ-transport");
    ASSERT_TRUE(reported);
    ASSERT_EQ(reported->size(), 2u);  // one payload per application
    for (const auto& power : *reported) {
        EXPECT_EQ(power.client, 44);
        const common::Array* summed = power.payload.arrayAt("1");
        ASSERT_TRUE(summed);
        // The order of the sums within a payload is not assumed, so the wanted one is picked by
        // application and action.
        for (const auto& sum : *summed) {
            if (*sum.stringAt("application") == "com.example.a" && *sum.stringAt("action") == "sendPlist2") {
                EXPECT_EQ(sum.uint64At("count"), 3u);
                EXPECT_EQ(sum.uint64At("length"), 600u);
            }
        }
        if (*summed->front().stringAt("application") == "com.example.a") {
            // Two sums, one for "sendPlist2" and one for "incomingData": actions of one
            // application are kept apart.
            EXPECT_EQ(summed->size(), 2u);
        }
    }
    // A new window starts with the next event.
    log.logEvent(event("com.example.a", "sendPlist2", 5));
    log.flushForTesting();
    // Measured from the new event, this passes the end of the second window.
    time.advance(61s);
    reported = platform::telemetry::powerLogEvents("MQ-transport");
    ASSERT_TRUE(reported);
    // The reader still returns the two earlier payloads, so the new one is the third and last.
    ASSERT_EQ(reported->size(), 3u);
    // A count of 1 instead of 4 shows that the first window's sums were dropped after the report.
    EXPECT_EQ(reported->back().payload.arrayAt("1")->front().uint64At("count"), 1u);
}

}  // namespace
}  // namespace braskappd
