/*
 * Exercises the decay timer and the network monitor against a simulated clock: a test feeds in
 * costs, Wi-Fi readings or notifications, moves time on with advance(), then looks at what was
 * kept or reported. Delegates that only count or record stand at the other end. Because dual mode
 * is forced off, the answer handed to the delegate is false whatever the inputs, so the monitor
 * tests lean on how many evaluations came, which measurements were stored and what was logged.
 * Both fixtures destroy their object before the base fixture is torn down.
 */
#include "daemons/zepd/network/ZEPNetworkMonitor.h"

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/network/PersistentInterface.h"
#include "platform/notify/Notify.h"

namespace zepd {
namespace {

using namespace std::chrono_literals;
namespace net = platform::network;

class CountingDecayDelegate final : public ZEPDecayTimerDelegate {
public:
    void decayTimerFired(ZEPDecayTimer&) override { ++fired; }
    int fired = 0;
};

// Runs the timer alone, with a drain rate of 1000 units an hour and a cap of 1500 units.
class ZEPDecayTimerTest : public testing::ZepdUnitFixture {
protected:
    void SetUp() override {
        ZepdUnitFixture::SetUp();
        timer_ = std::make_unique<ZEPDecayTimer>(1000, 1500, "test");
        timer_->setDelegate(&delegate_);
    }
    void TearDown() override {
        // The timer goes first, while the delegate it points to and the base fixture's clock still
        // exist.
        timer_.reset();
        ZepdUnitFixture::TearDown();
    }
    CountingDecayDelegate delegate_;
    std::unique_ptr<ZEPDecayTimer> timer_;
};

// The two costs add up to 2400 and are cut to 1500. One period is 420 s, and 1000 * 420 / 3600 =
// 116.67, of which 116 is taken. The second period takes 116 again, so the lost fraction is not
// carried over: 1268 remains, where carrying it would leave 1267.
TEST_F(ZEPDecayTimerTest, CostsAreCappedAndDrainEveryPeriodAtTheHourlyRate) {
    EXPECT_FALSE(timer_->isTimerArmed());
    timer_->addCost(1200);
    timer_->addCost(1200);
    EXPECT_EQ(timer_->currentCost(), 1500u);
    EXPECT_TRUE(timer_->isTimerArmed());
    advance(420s);
    EXPECT_EQ(delegate_.fired, 1);
    EXPECT_EQ(timer_->currentCost(), 1500u - 116u);  // 116.67 truncated
    // The timer re-arms itself for the object's life.
    advance(420s);
    EXPECT_EQ(delegate_.fired, 2);
    EXPECT_EQ(timer_->currentCost(), 1384u - 116u);
}

// At 1000 an hour one unit takes 3.6 s. After 3 s only 0.83 is due, so nothing is taken, and the
// attempt must not restart the measured time, or frequent calls would stop the cost from ever
// draining. After 4 s 1.11 is due and one unit goes.
TEST_F(ZEPDecayTimerTest, DrainsOfLessThanOneUnitLetTheTimeAccumulate) {
    timer_->addCost(100);
    for (int i = 0; i < 3; ++i) {
        advance(1s);
        timer_->performDecay();
        EXPECT_EQ(timer_->currentCost(), 100u) << "after " << i + 1 << " s";
    }
    advance(1s);  // 4 s since the last drain that took a unit: one unit
    timer_->performDecay();
    EXPECT_EQ(timer_->currentCost(), 99u);
}

TEST_F(ZEPDecayTimerTest, ClockSetBackOrASignificantTimeChangeThrowsTheCostAway) {
    timer_->addCost(800);
    // With the clock 10 s back the elapsed time would be negative, so no drain can be worked out
    // from it.
    time_.setWallClock(common::Date{common::now().seconds - 10});
    timer_->performDecay();
    EXPECT_EQ(timer_->currentCost(), 0u);

    // A new cost goes in first, so the second zero can only come from the notification.
    timer_->addCost(800);
    ASSERT_TRUE(platform::notify::post(platform::device::protocol::kSignificantTimeChangeNotification));
    settle();
    EXPECT_EQ(timer_->currentCost(), 0u);
}

// Keeps the answers in order, so a test can check both how many evaluations ran and what each one
// said.
class RecordingMonitorDelegate final : public ZEPNetworkMonitorDelegate {
public:
    void networkMonitorEvaluateDualModeState(ZEPNetworkMonitor&, bool state) override { evaluations.push_back(state); }
    void networkMonitorWiFiBecameAssociated(ZEPNetworkMonitor&) override { ++associated; }
    void networkMonitorEnableWiFiAssertionForPiggybackConnection(ZEPNetworkMonitor&, bool) override {}
    std::vector<bool> evaluations;
    int associated = 0;
};

// Gives each test a monitor whose creation-time evaluation has already run and been forgotten.
class ZEPNetworkMonitorTest : public testing::ZepdUnitFixture {
protected:
    void SetUp() override {
        ZepdUnitFixture::SetUp();
        monitor_ = std::make_unique<ZEPNetworkMonitor>();
        monitor_->setDelegate(&delegate_);
        // Six seconds get past the 5 s evaluation delay; without this and the clear below, the
        // first evaluation would be counted as the test's own.
        advance(6s);  // the evaluation scheduled at creation
        delegate_.evaluations.clear();
    }
    void TearDown() override {
        monitor_.reset();
        ZepdUnitFixture::TearDown();
    }
    // Builds a reading from the time asleep, the total time and the error as a fraction of the
    // awake share. It carries no network name; a test that needs one adds the key itself.
    static common::Dictionary reading(std::uint64_t pm, std::uint64_t total, double error) {
        common::Dictionary r;
        r.emplace(std::string(net::kWiFiManagerPMDurationKey), common::Value(pm));
        r.emplace(std::string(net::kWiFiManagerTotalDurationKey), common::Value(total));
        r.emplace(std::string(net::kWiFiManagerMaxMeasurementErrorKey), common::Value(error));
        return r;
    }
    RecordingMonitorDelegate delegate_;
    std::unique_ptr<ZEPNetworkMonitor> monitor_;
};

TEST_F(ZEPNetworkMonitorTest, DualModeIsForcedOffAndAnInternalSettingsChangeChangesNothing) {
    EXPECT_EQ(monitor_->dualModeOverride(), -1);
    EXPECT_FALSE(monitor_->shouldUseDualMode());
    EXPECT_FALSE(net::isWiFiAutoAssociationRequested());
    // Even what would turn it on otherwise leaves it off.
    monitor_->setServerSupportsDualMode(true);
    monitor_->setCriticalReliability(true);
    advance(6s);
    // Two setters called together leave a single answer, since their requests coalesce.
    EXPECT_EQ(delegate_.evaluations, std::vector<bool>{false});
    EXPECT_FALSE(net::isWiFiAutoAssociationRequested());

    delegate_.evaluations.clear();
    ASSERT_TRUE(platform::notify::post(kZEPInternalSettingsChangedNotification));
    advance(6s);
    EXPECT_TRUE(delegate_.evaluations.empty());
    EXPECT_EQ(monitor_->dualModeOverride(), -1);
}

// The last push comes at 4 s and the loop ends at 5 s, so the evaluation is due at 9 s. Each
// earlier push would have had its own evaluation at 5 to 8 s if a new one did not replace it. In 9
// s 2.5 units are due and 2 are taken, hence 498.
TEST_F(ZEPNetworkMonitorTest, ABurstOfPushesYieldsOneEvaluationFiveSecondsAfterTheLast) {
    for (int i = 0; i < 5; ++i) {
        monitor_->notePushWithCost(100);
        advance(1s);
    }
    EXPECT_TRUE(delegate_.evaluations.empty());
    advance(3s);
    EXPECT_TRUE(delegate_.evaluations.empty());  // 4 s after the last
    advance(1s);
    EXPECT_EQ(delegate_.evaluations.size(), 1u);
    EXPECT_EQ(monitor_->decayTimer().currentCost(), 498u);  // 500 less what 9 s drained at 1000 an hour
}

struct ReadingCase {
    std::uint64_t pm;
    double error;
    std::optional<std::uint64_t> storedPM;  // none: not stored
};

// Awake share is (total - pm) / total, and correcting multiplies it by (1 - error). For pm 900 of
// 1000 with error 0.8 that is 0.1 * 0.2 = 0.02, so 20 of 1000 count as awake and pm is stored as
// 980.
TEST_F(ZEPNetworkMonitorTest, PowerReadingsAreStoredCorrectedOrIgnoredByTheirError) {
    const ReadingCase cases[] = {
        {900, 0.1, 900},           // awake 0.1, small error: as it came
        {800, 0.5, std::nullopt},  // corrected 0.1: ignored
        {900, 0.8, 980},           // corrected 0.02: stored with the error removed
        {960, 0.9, 960},           // awake 0.04: as it came
        {1200, 0.0, std::nullopt}, // more sleep than time: invalid
    };
    for (const auto& c : cases) {
        const std::size_t before = monitor_->measurementCount();
        // Cleared for each case, so that the count of one below belongs to this reading alone,
        // ignored or not.
        delegate_.evaluations.clear();
        monitor_->wifiManagerGeneratedPowerReading(reading(c.pm, 1000, c.error));
        if (c.storedPM) {
            ASSERT_EQ(monitor_->measurementCount(), before + 1) << c.pm << " " << c.error;
            const auto* stored = monitor_->wifiMeasurements().back().value().dictionary();
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->find(net::kWiFiManagerPMDurationKey)->second.asUInt64(), *c.storedPM) << c.pm << " " << c.error;
        } else {
            EXPECT_EQ(monitor_->measurementCount(), before) << c.pm << " " << c.error;
        }
        advance(6s);  // every reading schedules an evaluation
        EXPECT_EQ(delegate_.evaluations.size(), 1u) << c.pm << " " << c.error;
    }
}

// Of 60 readings 50 stay. The clock then passes the 7200 s lifetime by one second, so the next
// reading finds the old ones stale and is left alone.
TEST_F(ZEPNetworkMonitorTest, MeasurementsAreKeptForTwoHoursAndAtMostFifty) {
    for (int i = 0; i < 60; ++i) monitor_->wifiManagerGeneratedPowerReading(reading(990, 1000, 0));
    EXPECT_EQ(monitor_->measurementCount(), 50u);
    advance(7201s);
    monitor_->wifiManagerGeneratedPowerReading(reading(990, 1000, 0));
    EXPECT_EQ(monitor_->measurementCount(), 1u);
    // A new network starts afresh.
    auto other = reading(990, 1000, 0);
    other.emplace(std::string(net::kWiFiManagerSSIDKey), common::Value("other"));
    monitor_->wifiManagerGeneratedPowerReading(other);
    EXPECT_EQ(monitor_->measurementCount(), 1u);
}

// A given 20 is raised to the floor of 50, no value gives the default, and larger values pass
// unchanged. The table holds member pointers so one loop can drive both switches.
TEST_F(ZEPNetworkMonitorTest, ServerSwitchesTakeTheirDefaultsAndFloors) {
    struct Case {
        void (ZEPNetworkMonitor::*set)(std::optional<double>);
        std::uint32_t (ZEPNetworkMonitor::*get)() const;
        std::optional<double> given;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {&ZEPNetworkMonitor::setCostDrivenDualChannelAttempts, &ZEPNetworkMonitor::maxCostDrivenConnectionsPerDay, 20.0, 50},
        {&ZEPNetworkMonitor::setCostDrivenDualChannelAttempts, &ZEPNetworkMonitor::maxCostDrivenConnectionsPerDay, std::nullopt, 100},
        {&ZEPNetworkMonitor::setCostDrivenDualChannelAttempts, &ZEPNetworkMonitor::maxCostDrivenConnectionsPerDay, 300.0, 300},
        {&ZEPNetworkMonitor::setPiggybackDualChannelAttempts, &ZEPNetworkMonitor::maxPiggybackConnectionsPerDay, std::nullopt, 50},
        {&ZEPNetworkMonitor::setPiggybackDualChannelAttempts, &ZEPNetworkMonitor::maxPiggybackConnectionsPerDay, 200.0, 200},
        {&ZEPNetworkMonitor::setPiggybackDualChannelAttempts, &ZEPNetworkMonitor::maxPiggybackConnectionsPerDay, 51.0, 51},
    };
    for (const auto& c : cases) {
        (monitor_.get()->*c.set)(c.given);
        EXPECT_EQ((monitor_.get()->*c.get)(), c.expected) << (c.given ? *c.given : -1);
    }
    advance(6s);
    EXPECT_TRUE(delegate_.evaluations.empty());  // none of them evaluates
}

// A cost-driven second channel holds back the next one for a day divided by the daily attempts
// (864 s for the default 100): closing it within that time throttles, and the throttle timer's
// firing lifts it.
TEST_F(ZEPNetworkMonitorTest, ASecondChannelThrottlesTheNextForADayDividedByTheDailyAttempts) {
    common::log::Capture capture;
    // Looks only at the latest evaluation's message, so an earlier NO or YES can't satisfy a later
    // check. The log is needed because the delegate hears false with or without the throttle.
    auto lastEvaluationSays = [&](std::string_view text) {
        std::string last;
        for (const auto& m : capture.messages())
            if (m.find("_toggleWiFiAutoAssociateIfNecessary") != std::string::npos) last = m;
        return last.find(text) != std::string::npos;
    };
    monitor_->openedSecondChannel();
    EXPECT_TRUE(capture.contains("rescheduling our connection throttle timer"));
    // 800 s is inside the 864 s window (86400 / 100), so closing now must throttle.
    advance(800s);
    monitor_->closedSecondChannel(1);
    EXPECT_TRUE(capture.contains("Throttling second connection since we're still within the time period"));
    advance(6s);
    EXPECT_TRUE(lastEvaluationSays("serverLoadIsOK NO"));
    advance(57s);  // 863 s since it opened
    EXPECT_TRUE(lastEvaluationSays("serverLoadIsOK NO"));
    // This reaches 870 s: the timer fires at 864 s and its evaluation follows 5 s later, at 869 s.
    advance(7s);  // the timer at 864 s and the evaluation it schedules
    EXPECT_TRUE(lastEvaluationSays("serverLoadIsOK YES"));
    // Closed once the time is over: no throttle.
    capture.clear();
    monitor_->openedSecondChannel();
    advance(865s);
    monitor_->closedSecondChannel(1);
    EXPECT_FALSE(capture.contains("Throttling second connection"));
}

// A plain test, as the function is static and needs neither a monitor nor a clock. On technology
// 8, dropping from quality 60 to 50 raises the cost from 100 to 166, and CDRX cuts the 100 to 25.
// Technology 42 costs 1000 even at quality 90.
TEST(ZEPNetworkMonitorCostTest, APushCostsByRadioTechnologyAndLinkQuality) {
    struct Case {
        std::int64_t rat, lq;
        bool cdrx;
        std::uint32_t cost;
    };
    const Case cases[] = {{8, 60, false, 100}, {8, 60, true, 25}, {8, 50, false, 166}, {0, 51, false, 125}, {9, 10, false, 1000},
                          {4, 90, false, 55}, {-1, 90, false, 55}, {10, 20, false, 166}, {42, 90, false, 1000}};
    for (const auto& c : cases)
        EXPECT_EQ(ZEPNetworkMonitor::powerCostForPushOnRAT(c.rat, c.lq, c.cdrx), c.cost) << c.rat << " " << c.lq;
}

}  // namespace
}  // namespace zepd
