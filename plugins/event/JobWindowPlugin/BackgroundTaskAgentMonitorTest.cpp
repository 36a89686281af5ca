/*
 * Checks BackgroundTaskAgentMonitor on virtual time against scripted conditions. A test edits
 * conditions_, calls the monitor method a source would call after such a change, and then compares
 * the monitor's state and the reports it made. The monitor is created, called and destroyed on
 * queue_, and its reports are written there, so the test body reaches both through a queue sync.
 * Table tests make a fresh monitor for each case and destroy it before the next, so no job count
 * or threshold carries over.
 */
#include "BackgroundTaskAgentMonitor.h"

#include <gtest/gtest.h>

#include "JobWindowTestSupport.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/notify/NotificationCenter.h"

namespace jobwindow {
namespace {

using namespace std::chrono_literals;
using testing::networkUp;

class BackgroundTaskAgentMonitorTest : public ::testing::Test {
protected:
    // A link quality of 100 gives a new monitor quality 2, so a later drop to 30 or 10 is visible
    // as a change to 1.
    void SetUp() override { conditions_->network = networkUp(100); }
    void TearDown() override {
        // The monitor may only be touched on its queue, destruction included. Resetting it here
        // also drops the report callback, which captures this fixture, while reports_ still
        // exists; after a case that already reset it, this does nothing.
        queue_.sync([&] { monitor_.reset(); });
    }

    // Creation already reads the conditions, so a test sets those it wants as the starting state
    // before calling this. The result is false when the factory returns null, and the other
    // helpers must not be used then.
    bool create() {
        queue_.sync([&] {
            // A report without a jump is stored as an empty optional, which keeps it apart from a
            // jump of any size. The number is copied out, so nothing here depends on how long the
            // pointer stays valid.
            monitor_ = BackgroundTaskAgentMonitor::create(
                [this](const double* jump) { reports_.push_back(jump ? std::optional<double>(*jump) : std::nullopt); }, queue_,
                std::make_unique<testing::ScriptedSources>(conditions_));
        });
        return monitor_ != nullptr;
    }
    // Runs `f` on the monitor's queue and hands back its result. The monitor is dereferenced
    // unchecked, so create() must have succeeded first.
    template <class F>
    auto on(F&& f) {
        return queue_.syncValue([&] { return f(*monitor_); });
    }
    void run(common::OnceCallback<void(BackgroundTaskAgentMonitor&)> f) {
        queue_.sync([&] { std::move(f)(*monitor_); });
    }
    // Advancing the clock makes timers due; draining the queues afterwards lets their handlers
    // finish before the next expectation looks at the result.
    void advance(platform::Duration d) {
        time_.advance(d);
        time_.runUntilIdle();
    }

    // Declared first and so destroyed last, after the queue and the monitor that run on its time.
    platform::VirtualTime time_;
    platform::Queue queue_ = platform::Queue::serial("test.monitor");
    // Shared with the scripted sources, so a test can still change a condition after the monitor
    // has taken ownership of them.
    std::shared_ptr<testing::ScriptedConditions> conditions_ = std::make_shared<testing::ScriptedConditions>();
    std::unique_ptr<BackgroundTaskAgentMonitor> monitor_;
    std::vector<std::optional<double>> reports_;  // written on queue_, read after a sync
};

// Expects 0 without a primary link, 2 for a link quality from 51 to 100, and 1 for any other value
// or a missing one. The cases at 50 and 51 pin the boundary, and 101 shows that a number above the
// range does not pass as a good link. An empty network state and an unreadable one both give 0.
TEST_F(BackgroundTaskAgentMonitorTest, PrimaryLinkQualityFromTheNetworkState) {
    struct Case {
        const char* what;
        std::optional<common::Dictionary> network;
        std::int32_t quality;
        bool cellular;
    } cases[] = {
        {"good link at 51", networkUp(51), 2, false},
        {"poor link at 50", networkUp(50), 1, false},
        {"link quality off (-2)", networkUp(-2), 1, false},
        {"unknown value 101", networkUp(101), 1, false},
        {"no link-quality value", networkUp(std::nullopt), 1, false},
        {"cellular primary service", networkUp(80, true), 2, true},
        {"primary from IPv6 only", networkUp(80, false, kGlobalIPv6Key), 2, false},
        {"no global entity", common::Dictionary{}, 0, false},
        {"network state unreadable", std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before creation because no change is delivered in this test: the values checked come
        // from the reading made while the monitor starts.
        conditions_->network = c.network;
        ASSERT_TRUE(create());
        EXPECT_EQ(on([](auto& m) { return m.primaryLinkQuality(); }), c.quality);
        EXPECT_EQ(on([](auto& m) { return m.primaryLinkIsCellular(); }), c.cellular);
        queue_.sync([&] { monitor_.reset(); });
    }
}

// When the sources cannot be observed, the factory must return null instead of a monitor that
// would never hear of a change.
TEST_F(BackgroundTaskAgentMonitorTest, NoMonitorWithoutItsSources) {
    conditions_->observable = false;
    EXPECT_FALSE(create());
}

TEST_F(BackgroundTaskAgentMonitorTest, ABurstOfNetworkChangesIsReadOnceAfterItSettles) {
    struct Case {
        const char* what;
        bool networkJob;
        std::size_t reports;
    } cases[] = {{"with a network job", true, 1}, {"without one: stored, not reported", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        conditions_->network = networkUp(100);
        ASSERT_TRUE(create());
        if (c.networkJob) run([](auto& m) { m.incrementNumNetworkJobs(); });
        int stabilized = 0;
        // The handler writes to this case's local counter, so the observation is removed before
        // the case ends.
        auto observation = platform::NotificationCenter::defaultCenter().addObserver(
            "kZADNetworkHasStabilized", nullptr, std::nullopt, [&](const platform::Notification&) { ++stabilized; });
        conditions_->network = networkUp(30);
        // The changes come at 0, 2 and 4 s, and the loop ends at 6 s. If a change did not restart
        // the wait, the first would be read at 5 s; with the restart the single reading is due at
        // 9 s, five seconds after the last change.
        for (int change = 0; change < 3; ++change) {
            run([](auto& m) { m.rescheduleNetworkStabilizationTimer(); });
            advance(2s);
        }
        advance(2900ms);  // 4.9 s after the last change
        EXPECT_TRUE(on([](auto& m) { return m.pendingNetworkUpdate(); }));
        // The network has been at 30 since before the first change, yet the old quality must stand
        // until the wait is over.
        EXPECT_EQ(on([](auto& m) { return m.primaryLinkQuality(); }), 2);
        advance(100ms);
        EXPECT_FALSE(on([](auto& m) { return m.pendingNetworkUpdate(); }));
        EXPECT_EQ(on([](auto& m) { return m.primaryLinkQuality(); }), 1);
        EXPECT_EQ(stabilized, 1);
        // Without a network job the quality still drops to 1 and the notification is still posted;
        // only the report is left out.
        EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), c.reports);
        // An update that changes nothing still tells the job manager the network has settled.
        run([](auto& m) { m.rescheduleNetworkStabilizationTimer(); });
        advance(5s);
        EXPECT_EQ(stabilized, 2);
        EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), c.reports);
        observation.remove();
        queue_.sync([&] {
            monitor_.reset();
            reports_.clear();
        });
    }
}

TEST_F(BackgroundTaskAgentMonitorTest, ANetworkChangeBeforeSleepIsReadOnlyAfterWake) {
    ASSERT_TRUE(create());
    run([](auto& m) { m.rescheduleNetworkStabilizationTimer(); });
    advance(1s);
    // True lets the power change go ahead, even though a network update is pending.
    EXPECT_TRUE(on([](auto& m) { return m.systemPowerMessage(SystemPowerMessage::CanSystemSleep); }));
    EXPECT_TRUE(on([](auto& m) { return m.systemPowerMessage(SystemPowerMessage::SystemWillSleep); }));
    conditions_->network = networkUp(10);
    // Far longer than the 5 s wait: a timer left running through sleep would have fired here and
    // read the new quality of 1.
    advance(60s);
    EXPECT_TRUE(on([](auto& m) { return m.pendingNetworkUpdate(); }));
    EXPECT_EQ(on([](auto& m) { return m.primaryLinkQuality(); }), 2);
    run([](auto& m) { m.systemPowerMessage(SystemPowerMessage::SystemHasPoweredOn); });
    // The wait starts again in full on wake. Had it resumed with the 1 s already spent before
    // sleep, the reading would have come after 4 s and the update would no longer be pending at
    // 4.9 s.
    advance(4900ms);
    EXPECT_TRUE(on([](auto& m) { return m.pendingNetworkUpdate(); }));
    advance(100ms);
    EXPECT_FALSE(on([](auto& m) { return m.pendingNetworkUpdate(); }));
    EXPECT_EQ(on([](auto& m) { return m.primaryLinkQuality(); }), 1);
}

// Reaching the threshold makes one report and puts the threshold back to 101, which no percentage
// reaches, so later changes stay silent until a new level is asked for. A reading that gives no
// level must leave both the old level and the waiting threshold of 80 in place.
TEST_F(BackgroundTaskAgentMonitorTest, BatteryLevelReachingTheThresholdReportsOnceAndClearsIt) {
    struct Case {
        const char* what;
        common::Dictionary power;
        double level;
        std::size_t reports;
        double thresholdAfter;
    } cases[] = {
        {"rising from 79 to 80", {{"CurrentCapacity", 80}, {"MaxCapacity", 100}}, 80, 1, 101},
        {"maximum capacity 0: level unknown, kept", {{"CurrentCapacity", 80}, {"MaxCapacity", 0}}, 79, 0, 80},
        {"capacities missing: level kept", {}, 79, 0, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The monitor starts at 79 of 100, one below the threshold, so asking for 80 does not find
        // it already reached.
        conditions_->power = {{"CurrentCapacity", 79}, {"MaxCapacity", 100}};
        ASSERT_TRUE(create());
        run([](auto& m) { m.notifyWhenBatteryLevel(80); });
        conditions_->power = c.power;
        run([](auto& m) { m.powerSourceChanged(); });
        EXPECT_DOUBLE_EQ(on([](auto& m) { return m.batteryLevel(); }), c.level);
        EXPECT_DOUBLE_EQ(on([](auto& m) { return m.batteryNotificationThreshold(); }), c.thresholdAfter);
        EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), c.reports);
        queue_.sync([&] {
            monitor_.reset();
            reports_.clear();
        });
    }
}

TEST_F(BackgroundTaskAgentMonitorTest, PluggingInIsTimedAndReportedOnlyToPowerJobs) {
    ASSERT_TRUE(create());
    conditions_->power["ExternalConnected"] = true;
    run([](auto& m) { m.powerSourceChanged(); });
    EXPECT_TRUE(on([](auto& m) { return m.isPowerPluggedin(); }));
    EXPECT_NEAR(on([](auto& m) { return m.lastPowerPluggedinTime(); }), testing::absoluteNow(), 1e-3);
    // With no power job counted, the change is stored and timed but not reported. The count of one
    // at the end shows that it is not reported late either, once a job has been added.
    EXPECT_TRUE(queue_.syncValue([&] { return reports_.empty(); }));
    run([](auto& m) { m.incrementNumPowerPluggedinJobs(); });
    conditions_->power["ExternalConnected"] = false;
    run([](auto& m) { m.powerSourceChanged(); });
    EXPECT_DOUBLE_EQ(on([](auto& m) { return m.lastPowerPluggedinTime(); }), -1);
    EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), 1u);
}

// A jump is the change in the offset between the wall clock and the monotonic clock. With the
// monotonic clock still at 1000 and the wall clock moved on by 120 s, the offset grows by 120, and
// that is the jump reported.
TEST_F(BackgroundTaskAgentMonitorTest, ClockJumpsAreReportedToAdjustTimeJobsOnlyWhenTheMonotonicClockReads) {
    struct Case {
        const char* what;
        bool adjustJob;
        bool monotonicReadable;
        std::vector<std::optional<double>> reports;
        double offsetChange;
    } cases[] = {
        {"an adjust-time job hears the jump", true, true, {120.0}, 120},
        {"no adjust-time job: the offset moves, no report", false, true, {}, 120},
        {"unreadable monotonic clock: no jump at all", true, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock must be readable at creation, because `before` dereferences the offset taken
        // then.
        conditions_->monotonicSeconds = 1000;
        ASSERT_TRUE(create());
        if (c.adjustJob) run([](auto& m) { m.incrementNumAdjustTimeJobs(); });
        const double before = *on([](auto& m) { return m.systemToMonotonicTimeOffset(); });
        if (!c.monotonicReadable) conditions_->monotonicSeconds.reset();
        time_.setWallClock(common::Date{testing::absoluteNow() + 120});
        run([](auto& m) { m.significantTimeChange(); });
        EXPECT_NEAR(*on([](auto& m) { return m.systemToMonotonicTimeOffset(); }) - before, c.offsetChange, 1e-3);
        auto reports = queue_.syncValue([&] { return reports_; });
        ASSERT_EQ(reports.size(), c.reports.size());
        // A report that carries no jump becomes -1 here and fails against 120, instead of
        // dereferencing an empty optional. The size check above keeps the index valid for both
        // lists.
        for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_NEAR(reports[i].value_or(-1), *c.reports[i], 1e-3);
        queue_.sync([&] {
            monitor_.reset();
            reports_.clear();
        });
    }
}

// In the case {5, 1} the second call alone would count as a call in progress, as the last part of
// this test shows for status 1, but the ended first call decides.
TEST_F(BackgroundTaskAgentMonitorTest, CallStatusOfTheFirstCallDecidesTheVoiceCallState) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> calls;
        bool inCall;
        std::size_t reports;
    } cases[] = {
        {"connected call", {4}, true, 1},
        {"ended first call", {5, 1}, false, 0},
        {"no calls", {}, false, 0},
        {"unknown status 6 keeps the state", {6}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied before creation, or the previous case's calls would become this monitor's
        // starting state and a connected call would then be no change.
        conditions_->calls = {};
        ASSERT_TRUE(create());
        run([](auto& m) { m.incrementNumJobsNotAllowedDuringVoiceCall(); });
        conditions_->calls = c.calls;
        run([](auto& m) { m.updateCallState(); });
        EXPECT_EQ(on([](auto& m) { return m.isInVoiceCall(); }), c.inCall);
        EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), c.reports);
        queue_.sync([&] {
            monitor_.reset();
            reports_.clear();
        });
    }
    // A call in progress stays in progress through an unknown status.
    conditions_->calls = {1};
    // No update is delivered between this and status 6, so the call in progress can only come from
    // the reading at creation.
    ASSERT_TRUE(create());
    conditions_->calls = {6};
    run([](auto& m) { m.updateCallState(); });
    EXPECT_TRUE(on([](auto& m) { return m.isInVoiceCall(); }));
}

// Entering roaming is reported in the same step, while leaving it starts the 5 s network wait and
// is reported when that ends.
TEST_F(BackgroundTaskAgentMonitorTest, RoamingIsReportedAtOnceAndLeavingItWithTheSettledNetwork) {
    ASSERT_TRUE(create());
    run([](auto& m) {
        m.incrementNumJobsNotAllowedWhileRoaming();
        m.incrementNumNetworkJobs();
    });
    conditions_->roaming = true;
    run([](auto& m) { m.processRegistrationNotification(); });
    EXPECT_TRUE(on([](auto& m) { return m.isRoaming(); }));
    EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), 1u);

    conditions_->roaming = false;
    run([](auto& m) { m.processRegistrationNotification(); });
    EXPECT_TRUE(on([](auto& m) { return m.pendingNetworkUpdate(); }));
    EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), 1u);
    advance(5s);
    EXPECT_FALSE(on([](auto& m) { return m.isRoaming(); }));
    // The network values are the same as before, so the second report comes from the roaming
    // change.
    EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), 2u);
}

TEST_F(BackgroundTaskAgentMonitorTest, ScreenChangesAreTimedAndReportedOnlyToScreenJobs) {
    ASSERT_TRUE(create());
    run([](auto& m) { m.setIsScreenBlanked(true); });
    EXPECT_NEAR(on([](auto& m) { return m.lastScreenBlankedTime(); }), testing::absoluteNow(), 1e-3);
    EXPECT_TRUE(queue_.syncValue([&] { return reports_.empty(); }));
    // Of these two settings only the second changes anything, so one report is expected; repeating
    // the blanked state must stay silent even with a screen job counted.
    run([](auto& m) {
        m.incrementNumScreenBlankedJobs();
        m.setIsScreenBlanked(true);  // unchanged
        m.setIsScreenBlanked(false);
    });
    EXPECT_DOUBLE_EQ(on([](auto& m) { return m.lastScreenBlankedTime(); }), -1);
    EXPECT_EQ(queue_.syncValue([&] { return reports_.size(); }), 1u);
}

}  // namespace
}  // namespace jobwindow
