/*
 * Runs the alarm plug-in end to end: subscribers are written first, the launcher is started, and
 * the results are read from the jobs' record files, the launcher's log and the device's power
 * state. Where a test moves time or puts the device to sleep, it does so through a device
 * connection instead of waiting. A job written with hold leaves its event unanswered, which keeps
 * its alarm in the fired state that several tests examine. Expected log texts must match the
 * wording in the plug-in's sources.
 */
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/DeviceClock.h"

namespace occurrel::testing {
namespace {

using platform::testkit::readText;
using platform::testkit::waitUntil;

class AlarmTest : public OccurrelFixture {
protected:
    // The base fixture is set up before the plug-in bundle is installed, and the tests start the
    // launcher themselves once their subscribers are written.
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/alarm.plugin", "alarm");
    }

    static bool holds(const std::filesystem::path& record, const std::string& text) {
        return readText(record).find(text) != std::string::npos;
    }
};

// Follows one alarm through firing, refused sleep, reply, the 60-second reset and the wake booked
// for the new due time.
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
    // The date was computed before the stopwatch started, so slightly less than 2 seconds may
    // remain; 1.5 seconds still rules out an alarm that fired on registration.
    EXPECT_GT(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::seconds(6));

    auto device = platform::device::Device::connect();
    auto refused = device->sleep();
    ASSERT_TRUE(refused) << refused.error().description();
    EXPECT_FALSE(refused->slept);
    EXPECT_FALSE(refused->cancelledBy.empty());

    ASSERT_TRUE(platform::notify::post("com.example.occurrel.release"));
    // Waiting for this line matters: until the reply is processed the alarm still counts as fired,
    // and the next sleep request would be refused too.
    ASSERT_TRUE(logShows("Resetting fired job \"a\", now due in 60 seconds.")) << launcherLog();

    auto slept = device->sleep();
    ASSERT_TRUE(slept);
    EXPECT_TRUE(slept->slept);
    auto wakes = device->scheduledWakes();
    ASSERT_TRUE(wakes);
    // Neither alarm is user-visible, so the plug-in makes just the one request, for the earliest
    // alarm, under the invisible scheduler name.
    ASSERT_EQ(wakes->size(), 1u);
    EXPECT_EQ(wakes->front().scheduledBy, "com.tamsor.alarm.user-invisible");
    EXPECT_FALSE(wakes->front().userVisible);
    // The margin covers the time between reply and check, and the plug-in's cutting of the wake
    // time to whole seconds.
    EXPECT_NEAR(wakes->front().date.seconds, platform::testkit::deviceNow().seconds + 60, 10);
    ASSERT_TRUE(device->wake());
}

// Separates the two things a firing sets up: the assertion, which times out, and the fired mark,
// which lasts until a reply. The date is the present moment, so the alarm is due as soon as it is
// registered.
TEST_F(AlarmTest, AnUnansweredFiringLosesItsAssertionAfterThirtySecondsYetStillRefusesSleep) {
    auto record = writeSubscriber("com.example.alarmed", "com.tamsor.alarm", "a",
                                  common::Value(common::Dictionary{{"Date", common::now()}}), /*hold=*/true);
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return holds(record, "event"); })) << launcherLog();
    auto device = platform::device::Device::connect();
    // Counts the assertions carrying the event's name, which is how the plug-in labels them.
    auto named = [&] {
        auto assertions = device->assertions();
        EXPECT_TRUE(assertions);
        return assertions ? std::count_if(assertions->begin(), assertions->end(), [](const auto& a) { return a.name == "a"; }) : 0;
    };
    ASSERT_TRUE(waitUntil([&] { return named() == 1; }));
    auto assertions = device->assertions();
    ASSERT_TRUE(assertions);
    auto held = std::find_if(assertions->begin(), assertions->end(), [](const auto& a) { return a.name == "a"; });
    ASSERT_NE(held, assertions->end());
    EXPECT_EQ(held->type, "PreventUserIdleSystemSleep");
    // Compares the whole dictionary, so adding or changing a property in the plug-in's fire() must
    // be matched here.
    EXPECT_EQ(held->properties, (common::Dictionary{{"AssertName", "a"},
                                                    {"PlugInBundleID", "com.tamsor.alarm"},
                                                    {"TimeoutAction", "TimeoutActionTurnOff"},
                                                    {"TimeoutSeconds", common::Value::int64(30)},
                                                    {"AssertLevel", common::Value::int64(255)}}));
    // 25 seconds is inside the 30-second time-out; the further 6 make 31, which is past it.
    ASSERT_TRUE(device->advanceClocks(25));
    EXPECT_EQ(named(), 1);
    ASSERT_TRUE(device->advanceClocks(6));
    EXPECT_TRUE(waitUntil([&] { return named() == 0; }));
    // With the assertion gone, the refusal can be traced to the plug-in's own answer to the
    // can-sleep query.
    auto refused = device->sleep();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->slept);
}

// Occurrel follows the device's clocks: time passing on the device reaches every clock's alarms.
TEST_F(AlarmTest, AlarmsOnEveryClockFireWhenTheDeviceClocksAdvance) {
    constexpr std::int64_t kHour = 3600'000'000'000LL;
    // Reads the clock that the alarm itself uses, because a due time is only meaningful on its own
    // clock.
    auto inAnHour = [&](platform::Clock clock) { return common::Value::uint64(static_cast<std::uint64_t>(platform::clockNow(clock) + kHour)); };
    struct Case {
        const char* event;
        common::Dictionary descriptor;
    } cases[] = {
        {"w", {{"Date", common::Date{common::now().seconds + 3600}}}},
        {"u", {{"Type", "Uptime"}, {"Date", inAnHour(platform::Clock::Uptime)}}},
        {"m", {{"Type", "Monotonic"}, {"Date", inAnHour(platform::Clock::Continuous)}}},
    };
    std::vector<std::filesystem::path> records;
    for (const Case& c : cases)
        records.push_back(writeSubscriber(std::string("com.example.") + c.event, "com.tamsor.alarm", c.event, common::Value(c.descriptor)));
    startLauncher();
    // The prefix "due in 3" accepts 3600 as well as 3599 or 3590, since some seconds pass before
    // registration. Waiting for all three lines means the advance meets alarms that are already
    // pending, not ones overdue when registered.
    for (const Case& c : cases) ASSERT_TRUE(logShows(std::string("Registering job \"") + c.event + "\" due in 3")) << launcherLog();

    auto device = platform::device::Device::connect();
    ASSERT_TRUE(device->advanceClocks(3600));
    for (const auto& record : records) EXPECT_TRUE(waitUntil([&] { return holds(record, "event"); })) << record << launcherLog();
}

// Both alarms are two hours ahead on their own clocks. Only the wall alarm may react when the
// clock is set, and it must return to pending when the clock is set back.
TEST_F(AlarmTest, SettingTheDeviceClockMovesWallAlarmsOnly) {
    // The job has to hold its reply: a reply would give the alarm a new due time and clear its
    // fired mark, leaving nothing to un-fire.
    auto wall = writeSubscriber("com.example.wall", "com.tamsor.alarm", "w",
                                common::Value(common::Dictionary{{"Date", common::Date{common::now().seconds + 7200}}}),
                                /*hold=*/true);
    const auto inTwoHours = static_cast<std::uint64_t>(platform::clockNow(platform::Clock::Continuous) + 7200'000'000'000LL);
    auto monotonic = writeSubscriber("com.example.monotonic", "com.tamsor.alarm", "m",
                                     common::Value(common::Dictionary{{"Type", "Monotonic"}, {"Date", common::Value::uint64(inTwoHours)}}));
    startLauncher();
    ASSERT_TRUE(logShows("Registering job \"m\"")) << launcherLog();
    ASSERT_TRUE(logShows("Registering job \"w\"")) << launcherLog();

    auto device = platform::device::Device::connect();
    // The due time was taken earlier as now plus 7200 seconds, so moving the clock by the same
    // amount puts it at or just past that time.
    ASSERT_TRUE(device->setTime(7200, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return holds(wall, "event"); })) << launcherLog();
    // Set back before the job answered, the wall alarm is due again in the future.
    ASSERT_TRUE(device->setTime(0, std::nullopt));
    EXPECT_TRUE(logShows("Un-firing event \"w\" which is due in")) << launcherLog();
    EXPECT_FALSE(std::filesystem::exists(monotonic));
}

// Covers a missing Date, a value type that does not fit the clock in both directions, and an
// unknown Type.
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
    // The expected texts stop after the type, because the date's description that follows differs
    // from case to case.
    for (const Case& c : cases) EXPECT_TRUE(logShows(c.message)) << c.label;
    // Checked after the messages have been awaited, so the registrations have been handled by
    // then; a job that had run would have left its record file.
    for (const auto& record : records) EXPECT_FALSE(std::filesystem::exists(record)) << record;
}

}  // namespace
}  // namespace occurrel::testing
