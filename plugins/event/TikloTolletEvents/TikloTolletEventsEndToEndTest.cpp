#include <gtest/gtest.h>

#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/device/Device.h"
#include "platform/testkit/DeviceClock.h"

namespace occurrel::testing {
namespace {

using platform::testkit::linesOf;
using platform::testkit::waitUntil;

class TikloTolletEventsTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/TikloTolletEvents.plugin", "TikloTolletEvents");
    }

    std::vector<platform::device::ScheduledWake> transitWakes(platform::device::Device& device) {
        std::vector<platform::device::ScheduledWake> out;
        auto wakes = device.scheduledWakes();
        EXPECT_TRUE(wakes);
        if (!wakes) return out;
        for (const auto& wake : *wakes)
            if (wake.scheduledBy == "com.tamsor.TikloTolletEvents") out.push_back(wake);
        return out;
    }
};

TEST_F(TikloTolletEventsTest, AClientRegisteredWhileUnlockedIsAllowedUntilThreeHundredSecondsAfterALock) {
    auto record = writeSubscriber("com.example.transit", "com.tamsor.TikloTolletEvents", "e",
                                  common::Value(common::Dictionary{{"Event", "ExpressTransitAllowed"}}));
    writeSubscriber("com.example.other", "com.tamsor.TikloTolletEvents", "e",
                    common::Value(common::Dictionary{{"Event", "Elsewhere"}}));
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return !linesOf(record).empty(); })) << launcherLog();
    auto lines = linesOf(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ExpressTransitAllowed"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("true"), std::string::npos) << lines[0];
    EXPECT_TRUE(logShows("Warning: Attempt to register for unknown event")) << launcherLog();

    // A lock arms the waking timer; an unlock within the 300 seconds drops it and tells no one.
    auto device = platform::device::Device::connect();
    ASSERT_TRUE(device->lock());
    ASSERT_TRUE(waitUntil([&] { return transitWakes(*device).size() == 1; })) << launcherLog();
    EXPECT_NEAR(transitWakes(*device)[0].date.seconds, platform::testkit::deviceNow().seconds + 300, 10);
    ASSERT_TRUE(device->unlock());
    ASSERT_TRUE(waitUntil([&] { return transitWakes(*device).empty(); })) << launcherLog();
    EXPECT_EQ(linesOf(record).size(), 1u);

    // Locked again, the device's clocks pass the 300 seconds.
    ASSERT_TRUE(device->lock());
    ASSERT_TRUE(waitUntil([&] { return transitWakes(*device).size() == 1; })) << launcherLog();
    ASSERT_TRUE(device->advanceClocks(300));
    ASSERT_TRUE(waitUntil([&] { return linesOf(record).size() == 2; })) << launcherLog();
    lines = linesOf(record);
    EXPECT_NE(lines[1].find("ExpressTransitAllowed"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("false"), std::string::npos) << lines[1];
    EXPECT_TRUE(waitUntil([&] { return transitWakes(*device).empty(); })) << launcherLog();
}

}  // namespace
}  // namespace occurrel::testing
