#include <chrono>

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/notify/Notify.h"

namespace occurrel::testing {
namespace {

using platform::launch::testing::readText;
using platform::launch::testing::waitUntil;

class AlarmTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/alarm.plugin", "alarm");
    }

    static bool holds(const std::filesystem::path& record, const std::string& text) {
        return readText(record).find(text) != std::string::npos;
    }
};

TEST_F(AlarmTest, ADueAlarmStartsItsJobAndHoldsOffSleepUntilTheReply) {
    auto record = writeSubscriber("com.example.alarmed", "com.tamsor.alarm", "a",
                                  common::Value(common::Dictionary{{"Date", common::Date{common::now().seconds + 2}}}),
                                  /*hold=*/true);
    // Whatever it asks, an uptime alarm never wakes the device.
    const auto inAnHour = static_cast<std::uint64_t>(platform::clockNow(platform::Clock::Uptime) + 3600'000'000'000LL);
    writeSubscriber("com.example.uptime", "com.tamsor.alarm", "u",
                    common::Value(common::Dictionary{{"Type", "uptime"}, {"Date", common::Value::uint64(inAnHour)}, {"ShouldWake", true}}));
    auto started = std::chrono::steady_clock::now();
    startLauncher();

    ASSERT_TRUE(waitUntil([&] { return holds(record, "event"); })) << launcherLog();
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GT(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::seconds(6));

    auto device = platform::device::Device::connect();
    auto refused = device->sleep();
    ASSERT_TRUE(refused) << refused.error().description();
    EXPECT_FALSE(refused->slept);
    EXPECT_FALSE(refused->cancelledBy.empty());

    ASSERT_TRUE(platform::notify::post("com.example.occurrel.release"));
    ASSERT_TRUE(logShows("Resetting fired job \"a\", now due in 60 seconds.")) << launcherLog();

    auto slept = device->sleep();
    ASSERT_TRUE(slept);
    EXPECT_TRUE(slept->slept);
    auto wakes = device->scheduledWakes();
    ASSERT_TRUE(wakes);
    ASSERT_EQ(wakes->size(), 1u);
    EXPECT_EQ(wakes->front().scheduledBy, "com.tamsor.alarm.user-invisible");
    EXPECT_FALSE(wakes->front().userVisible);
    EXPECT_NEAR(wakes->front().date.seconds, common::now().seconds + 60, 10);
    ASSERT_TRUE(device->wake());
}

TEST_F(AlarmTest, MalformedRegistrationsAreLoggedAndIgnored) {
    struct Case {
        const char* label;
        common::Dictionary descriptor;
        const char* message;
    } cases[] = {
        {"com.example.nodate", {{"Type", "Walltime"}}, "Alarm registration is missing required field Date"},
        {"com.example.intwall", {{"Type", "Walltime"}, {"Date", common::Value::uint64(5)}}, "Unsupported alarm (Type: \"Walltime\""},
        {"com.example.dateup", {{"Type", "Uptime"}, {"Date", common::now()}}, "Unsupported alarm (Type: \"Uptime\""},
        {"com.example.unknown", {{"Type", "Lunar"}, {"Date", common::Value::uint64(5)}}, "Unsupported alarm (Type: \"Lunar\""},
    };
    std::vector<std::filesystem::path> records;
    for (const Case& c : cases) records.push_back(writeSubscriber(c.label, "com.tamsor.alarm", "a", common::Value(c.descriptor)));
    startLauncher();
    for (const Case& c : cases) EXPECT_TRUE(logShows(c.message)) << c.label;
    for (const auto& record : records) EXPECT_FALSE(std::filesystem::exists(record)) << record;
}

}  // namespace
}  // namespace occurrel::testing
