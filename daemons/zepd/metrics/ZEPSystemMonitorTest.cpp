#include "daemons/zepd/metrics/ZEPSystemMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Processes.h"

namespace zepd {
namespace {

class RecordingListener : public ZEPSystemMonitorListener {
public:
    void systemWillSleep() override { heard.push_back("systemWillSleep"); }
    void systemDidWake() override { heard.push_back("systemDidWake"); }
    void systemDidLock() override { heard.push_back("systemDidLock"); }
    void systemDidUnlock() override { heard.push_back("systemDidUnlock"); }
    void systemScreenDidPowerUp() override { heard.push_back("systemScreenDidPowerUp"); }
    void systemScreenDidPowerDown() override { heard.push_back("systemScreenDidPowerDown"); }
    std::vector<std::string> heard;
};

class LockOnlyListener : public ZEPSystemMonitorListener {
public:
    void systemDidLock() override { ++locks; }
    int locks = 0;
};

// Notification handlers act on the shared instance, so the tests use it and leave it as found.
class ZEPSystemMonitorTest : public testing::ZepdUnitFixture {
protected:
    void SetUp() override {
        ZepdUnitFixture::SetUp();
        monitor_.setWatchesSystemLockState(false);
        monitor_.setWatchesScreenLightState(false);
        monitor_.setActive(false);
    }
    void TearDown() override {
        monitor_.setWatchesSystemLockState(false);
        monitor_.setWatchesScreenLightState(false);
        monitor_.setUsesPowerNotifications(false);
        monitor_.setActive(false);
        monitor_.removeListener(&listener_);
        ZepdUnitFixture::TearDown();
    }
    // Sets a notification's state and posts it; true once the monitor has applied it.
    bool change(std::string_view name, std::uint64_t state, const std::function<bool()>& applied) {
        if (!platform::notify::setState(name, state) || !platform::notify::post(name)) return false;
        return platform::testkit::waitUntil([&] {
            settle();
            return applied();
        });
    }

    ZEPSystemMonitor& monitor_ = ZEPSystemMonitor::sharedInstance();
    RecordingListener listener_;
};

TEST_F(ZEPSystemMonitorTest, TurningLockWatchingOnAppliesTheCurrentStateAndRepeatsChangeNothing) {
    const bool wasLocked = monitor_.isSystemLocked();
    ASSERT_TRUE(platform::notify::setState(kZEPLockStateNotification, wasLocked ? 0 : 1));
    monitor_.setWatchesScreenLightState(true);
    monitor_.addListener(&listener_);
    monitor_.setActive(true);
    monitor_.setWatchesSystemLockState(true);
    EXPECT_EQ(monitor_.isSystemLocked(), !wasLocked);
    ASSERT_EQ(listener_.heard, std::vector<std::string>{wasLocked ? "systemDidUnlock" : "systemDidLock"});
    ASSERT_TRUE(monitor_.dateSystemLockLastChanged());
    const common::Date changed = *monitor_.dateSystemLockLastChanged();

    // The same state again: no log, no new date, nobody told.
    common::log::Capture capture;
    ASSERT_TRUE(platform::notify::setState(kZEPLockStateNotification, wasLocked ? 0 : 5));
    ASSERT_TRUE(platform::notify::post(kZEPLockStateNotification));
    // A screen change posted after it shows that the lock notification was handled.
    const bool lit = monitor_.isScreenLit();
    ASSERT_TRUE(change(kZEPScreenBlankedNotification, lit ? 1 : 0, [&] { return monitor_.isScreenLit() != lit; }));
    EXPECT_EQ(monitor_.dateSystemLockLastChanged()->seconds, changed.seconds);
    EXPECT_FALSE(capture.contains("Screen did lock")) << capture.dump();
    EXPECT_FALSE(capture.contains("Screen did unlock")) << capture.dump();
    EXPECT_EQ(listener_.heard.size(), 2u);
    EXPECT_EQ(listener_.heard.back(), lit ? "systemScreenDidPowerDown" : "systemScreenDidPowerUp");

    // A real change is logged with the time spent in the old state.
    const bool locked = monitor_.isSystemLocked();
    ASSERT_TRUE(change(kZEPLockStateNotification, locked ? 0 : 1, [&] { return monitor_.isSystemLocked() != locked; }));
    EXPECT_TRUE(capture.contains(locked ? "Screen did unlock (Was locked for " : "Screen did lock (Was unlocked for "))
        << capture.dump();
    EXPECT_EQ(listener_.heard.back(), locked ? "systemDidUnlock" : "systemDidLock");
}

TEST_F(ZEPSystemMonitorTest, WhileInactiveTheScreenStateIsKeptButNobodyIsTold) {
    monitor_.addListener(&listener_);
    monitor_.setWatchesScreenLightState(true);
    const bool lit = monitor_.isScreenLit();
    const auto before = monitor_.dateScreenLightLastChanged();
    ASSERT_TRUE(change(kZEPScreenBlankedNotification, lit ? 1 : 0, [&] { return monitor_.isScreenLit() != lit; }));
    ASSERT_TRUE(monitor_.dateScreenLightLastChanged());
    EXPECT_TRUE(!before || monitor_.dateScreenLightLastChanged()->seconds >= before->seconds);
    EXPECT_TRUE(listener_.heard.empty());
}

TEST_F(ZEPSystemMonitorTest, AListenerIsToldOnlyWhatItImplements) {
    LockOnlyListener lockOnly;
    monitor_.addListener(&lockOnly);
    monitor_.addListener(&lockOnly);  // once only
    monitor_.setActive(true);
    monitor_.setWatchesSystemLockState(true);
    monitor_.setWatchesScreenLightState(true);
    for (int round = 0; round < 2; ++round) {
        const bool locked = monitor_.isSystemLocked();
        ASSERT_TRUE(change(kZEPLockStateNotification, locked ? 0 : 1, [&] { return monitor_.isSystemLocked() != locked; }));
        const bool lit = monitor_.isScreenLit();
        ASSERT_TRUE(change(kZEPScreenBlankedNotification, lit ? 1 : 0, [&] { return monitor_.isScreenLit() != lit; }));
    }
    EXPECT_EQ(lockOnly.locks, 1);  // one lock and one unlock in two rounds
    monitor_.removeListener(&lockOnly);
}

// Listeners are told from a copy: one removed by another while it is told still hears this
// change, and one added during it hears the next.
TEST_F(ZEPSystemMonitorTest, EveryListenerOfTheCopyIsTold) {
    struct Remover : ZEPSystemMonitorListener {
        ZEPSystemMonitor* monitor = nullptr;
        std::vector<ZEPSystemMonitorListener*> others;
        ZEPSystemMonitorListener* added = nullptr;
        int calls = 0;
        void systemDidLock() override { told(); }
        void systemDidUnlock() override { told(); }
        void told() {
            ++calls;
            for (auto* other : others) monitor->removeListener(other);
            if (added) monitor->addListener(added);
        }
    };
    Remover first, second;
    RecordingListener late;
    first.monitor = second.monitor = &monitor_;
    first.others = {&second};
    second.others = {&first};
    first.added = second.added = &late;
    monitor_.addListener(&first);
    monitor_.addListener(&second);
    monitor_.setActive(true);
    monitor_.setWatchesSystemLockState(true);
    const bool locked = monitor_.isSystemLocked();
    ASSERT_TRUE(change(kZEPLockStateNotification, locked ? 0 : 1, [&] { return monitor_.isSystemLocked() != locked; }));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(late.heard.empty());
    ASSERT_TRUE(change(kZEPLockStateNotification, locked ? 1 : 0, [&] { return monitor_.isSystemLocked() == locked; }));
    EXPECT_EQ(late.heard.size(), 1u);
    monitor_.removeListener(&first);
    monitor_.removeListener(&second);
    monitor_.removeListener(&late);
}

TEST_F(ZEPSystemMonitorTest, PowerNotificationsKeepTheLastValueSet) {
    common::log::Capture capture;
    for (bool uses : {true, true, false, true}) {
        monitor_.setUsesPowerNotifications(uses);
        EXPECT_EQ(monitor_.usesPowerNotifications(), uses);
    }
    EXPECT_FALSE(capture.contains("IORegisterForSystemPower failed")) << capture.dump();
}

TEST(ZEPTimestampTest, KeepsACopyOfItsValueWithTheDateItWasMade) {
    common::Value value(common::Dictionary{{"rtt", common::Value(12.5)}});
    const double before = common::now().seconds;
    ZEPTimestamp stamp(value);
    value.set("rtt", common::Value(1.0));
    EXPECT_EQ(*stamp.value().doubleAt("rtt"), 12.5);
    EXPECT_GE(stamp.date().seconds, before - 1);
    EXPECT_LE(stamp.date().seconds, common::now().seconds + 1);
}

// Power notifications switched on twice register once: a sleep and the wake after it reach a
// listener once each.
TEST_F(ZEPSystemMonitorTest, PowerNotificationsSwitchedOnTwiceDeliverEachMessageOnce) {
    monitor_.setActive(true);
    monitor_.addListener(&listener_);
    monitor_.setUsesPowerNotifications(true);
    monitor_.setUsesPowerNotifications(true);
    // The sleep question waits for this process's answers, which the main queue gives.
    auto slept = std::make_shared<std::atomic<int>>(0);
    platform::Queue::global().async([device = device_, slept] {
        auto outcome = device->sleep();
        *slept = outcome && outcome->slept ? 1 : -1;
    });
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        settle();
        return *slept != 0;
    }));
    ASSERT_EQ(*slept, 1);
    ASSERT_TRUE(device().wake());
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        settle();
        return std::count(listener_.heard.begin(), listener_.heard.end(), "systemDidWake") > 0;
    }));
    settle();
    EXPECT_EQ(listener_.heard, (std::vector<std::string>{"systemWillSleep", "systemDidWake"}));
}

}  // namespace
}  // namespace zepd
