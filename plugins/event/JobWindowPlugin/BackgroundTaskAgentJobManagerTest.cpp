#include "BackgroundTaskAgentJobManager.h"

#include <gtest/gtest.h>

#include "platform/events/BackgroundTaskAgentKeys.h"
#include "JobDescriptor.h"
#include "JobWindowTestSupport.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/telemetry/TelemetryReader.h"

namespace jobwindow {
namespace {

using namespace std::chrono_literals;
using platform::connectiontimers::ConnectionTimer;
using platform::connectiontimers::Waking;
using testing::absoluteNow;
using testing::networkUp;

struct Fired {
    std::uint64_t token;
    common::Value event;
};

class BackgroundTaskAgentJobManagerTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        conditions_->network = networkUp(100);
        JobStream stream{
            .fire = [this](std::uint64_t token, const common::Value& event) { fired_.push_back({token, event}); },
            .eventName = [](std::uint64_t token) -> std::optional<std::string> { return "event-" + std::to_string(token); },
        };
        queue_.sync([&] {
            manager_ = BackgroundTaskAgentJobManager::create(std::move(stream), queue_,
                                                             std::make_unique<testing::ScriptedSources>(conditions_), *device_);
        });
        ASSERT_TRUE(manager_);
    }
    void TearDown() override {
        queue_.sync([&] { manager_.reset(); });
        InProcessDeviceTest::TearDown();
    }

    void add(std::uint64_t token, common::Dictionary keys) {
        keys.emplace(kBackgroundTaskAgentClientName, "com.example.client");
        const common::Value descriptor(std::move(keys));
        queue_.sync([&] { manager_->newJob(&descriptor, token); });
    }
    void cancel(std::uint64_t token) {
        queue_.sync([&] { manager_->cancelJobWithToken(token); });
    }
    template <class F>
    auto on(F&& f) {
        return queue_.syncValue([&] { return f(*manager_); });
    }
    std::vector<Fired> fired() {
        return queue_.syncValue([&] { return fired_; });
    }
    void advance(platform::Duration d) {
        time_.advance(d);
        time_.runUntilIdle();
    }
    // The state change the monitor would report, and the evaluation it brings.
    void conditionsChanged() {
        queue_.sync([&] { manager_->monitoredConditionChanged(nullptr); });
        advance(200ms);
    }
    struct TimerView {
        double interval;
        std::string identifier;
        double earlyFire;
        double fireDate;
    };
    std::optional<TimerView> hardTimer() {
        return queue_.syncValue([&]() -> std::optional<TimerView> {
            const ConnectionTimer* t = manager_->hardTimerForTesting();
            if (!t) return std::nullopt;
            EXPECT_EQ(t->waking(), Waking::WakesSystem);
            return TimerView{t->interval(), t->serviceIdentifier(), t->minimumEarlyFireProportion(), t->fireDate()->seconds};
        });
    }
    std::optional<TimerView> softTimer() {
        return queue_.syncValue([&]() -> std::optional<TimerView> {
            const ConnectionTimer* t = manager_->softTimerForTesting();
            if (!t) return std::nullopt;
            EXPECT_EQ(t->waking(), Waking::NeverWakesSystem);
            return TimerView{t->interval(), t->serviceIdentifier(), t->minimumEarlyFireProportion(), t->fireDate()->seconds};
        });
    }
    BackgroundTaskAgentMonitor::JobCounts counts() {
        return on([](auto& m) { return m.monitor().jobCountsForTesting(); });
    }

    platform::VirtualTime time_;
    platform::Queue queue_ = platform::Queue::serial("test.jobs");
    std::shared_ptr<testing::ScriptedConditions> conditions_ = std::make_shared<testing::ScriptedConditions>();
    std::unique_ptr<BackgroundTaskAgentJobManager> manager_;
    std::vector<Fired> fired_;  // on queue_
};

const common::Dictionary kNetworkJob{{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentPowerOptLevel, 1}};

TEST_F(BackgroundTaskAgentJobManagerTest, AJobIsToldEachChangeOfItsStatusOnce) {
    add(7, kNetworkJob);
    advance(199ms);
    EXPECT_TRUE(fired().empty());
    advance(1ms);
    auto events = fired();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].token, 7u);
    EXPECT_EQ(statusOf(events[0].event), kBackgroundTaskAgentJobSatisfied);
    EXPECT_EQ(events[0].event.boolAt(kBackgroundTaskAgentMessage), true);
    EXPECT_EQ(events[0].event.boolAt(kBackgroundTaskAgentJobStatusNetwork), true);

    conditionsChanged();
    EXPECT_EQ(fired().size(), 1u);

    conditions_->network = common::Dictionary{};
    queue_.sync([&] { manager_->monitor().rescheduleNetworkStabilizationTimer(); });
    advance(5s);
    advance(200ms);
    events = fired();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(statusOf(events[1].event), kBackgroundTaskAgentJobNotSatisfied);
    EXPECT_EQ(events[1].event.boolAt(kBackgroundTaskAgentJobStatusNetwork), false);
    EXPECT_EQ(events[1].event.boolAt(kBackgroundTaskAgentJobExpired), false);
}

TEST_F(BackgroundTaskAgentJobManagerTest, ARejectedRequestIsSentBackAtOnceAndNotKept) {
    add(3, {{kBackgroundTaskAgentPowerOptLevel, 3}});
    auto events = fired();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(statusOf(events[0].event), kBackgroundTaskAgentJobRejected);
    EXPECT_EQ(events[0].event.boolAt(kBackgroundTaskAgentMessage), true);
    EXPECT_TRUE(on([](auto& m) { return m.jobList().empty(); }));
    EXPECT_EQ(counts(), (BackgroundTaskAgentMonitor::JobCounts{0, 0, 0, 0, 0, 0}));
}

TEST_F(BackgroundTaskAgentJobManagerTest, RequestsAcceptedOrNotAndRemovalsArePowerLogged) {
    add(3, {{kBackgroundTaskAgentPowerOptLevel, 3}});
    add(4, {});
    cancel(4);
    cancel(5);  // unknown: nothing
    auto logged = platform::telemetry::powerLogEvents("ZAD Job");
    ASSERT_TRUE(logged);
    ASSERT_EQ(logged->size(), 3u);
    const common::Value expected[] = {
        common::Dictionary{{"event", "add"}, {"token", 3}, {"name", "event-3"}, {"client", "com.example.client"}},
        common::Dictionary{{"event", "add"}, {"token", 4}, {"name", "event-4"}, {"client", "com.example.client"}},
        common::Dictionary{{"event", "remove"}, {"token", 4}, {"client", "com.example.client"}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*logged)[i].client, 6);
        EXPECT_EQ((*logged)[i].payload, expected[i]) << (*logged)[i].payload.description();
    }
}

TEST_F(BackgroundTaskAgentJobManagerTest, AWindowThatOpensLaterSetsTimersByPowerLevel) {
    struct Case {
        const char* what;
        std::int64_t level;
        std::optional<double> soft;
        double hard;
    } cases[] = {
        {"level 1: a waking timer for the start", 1, std::nullopt, 7200},
        {"level 2: a non-waking one for the start, a waking one for the end", 2, 7200, 10800},
    };
    std::uint64_t token = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double now = absoluteNow() + 0.2;  // when the evaluation runs
        add(token, {{kBackgroundTaskAgentPowerOptLevel, c.level},
                    {kBackgroundTaskAgentJobWindowStartTime, now + 7200},
                    {kBackgroundTaskAgentJobWindowEndTime, now + 10800}});
        advance(200ms);
        EXPECT_TRUE(fired().empty());
        auto hard = hardTimer();
        ASSERT_TRUE(hard);
        EXPECT_NEAR(hard->interval, c.hard, 1e-3);
        EXPECT_EQ(hard->identifier, "ZAD-com.example.client");
        EXPECT_DOUBLE_EQ(hard->earlyFire, 1.0);
        auto soft = softTimer();
        ASSERT_EQ(soft.has_value(), c.soft.has_value());
        if (soft) {
            EXPECT_NEAR(soft->interval, *c.soft, 1e-3);
            EXPECT_EQ(soft->identifier, "ZAD-com.example.client");
        }
        cancel(token++);
        advance(200ms);
        EXPECT_FALSE(hardTimer());
        EXPECT_FALSE(softTimer());
    }
}

TEST_F(BackgroundTaskAgentJobManagerTest, AnOpenWindowWithoutNearDeadlinesKeepsOnePeriodicWakingTimer) {
    add(1, {});
    advance(200ms);
    auto periodic = hardTimer();
    ASSERT_TRUE(periodic);
    EXPECT_DOUBLE_EQ(periodic->interval, 3600);
    EXPECT_DOUBLE_EQ(periodic->earlyFire, 0.45);
    EXPECT_EQ(periodic->identifier, "ZAD-PeriodicConditionMonitor");

    advance(100s);
    conditionsChanged();
    EXPECT_DOUBLE_EQ(hardTimer()->fireDate, periodic->fireDate);
    advance(100s);
    conditionsChanged();
    auto later = hardTimer();
    EXPECT_NEAR(later->fireDate - periodic->fireDate, 200.4, 1e-3);
    EXPECT_DOUBLE_EQ(later->interval, 3600);
}

TEST_F(BackgroundTaskAgentJobManagerTest, AJobAddedSoonAfterTheListEmptiedStillGetsItsWakingTimer) {
    // Its end, beyond the periodic interval, makes the job the deadline job of a periodic timer.
    add(1, {{kBackgroundTaskAgentJobWindowEndTime, absoluteNow() + 4000}});
    advance(200ms);
    ASSERT_DOUBLE_EQ(hardTimer()->interval, 3600);
    cancel(1);
    advance(200ms);
    EXPECT_FALSE(hardTimer());
    advance(10s);
    add(2, {});
    advance(200ms);
    auto periodic = hardTimer();
    ASSERT_TRUE(periodic);
    EXPECT_DOUBLE_EQ(periodic->interval, 3600);
}

TEST_F(BackgroundTaskAgentJobManagerTest, AJobWaitingOnlyForTheScreenDurationGetsAWakingTimerForIt) {
    queue_.sync([&] { manager_->monitor().setIsScreenBlanked(true); });
    advance(100s);
    add(1, {{kBackgroundTaskAgentScreenBlankedTime, 600.0}});
    advance(200ms);
    auto hard = hardTimer();
    ASSERT_TRUE(hard);
    EXPECT_NEAR(hard->interval, 500, 0.5);
    EXPECT_DOUBLE_EQ(hard->earlyFire, 1.0);
    EXPECT_TRUE(fired().empty());
    advance(500s);
    auto events = fired();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(statusOf(events[0].event), kBackgroundTaskAgentJobSatisfied);
}

TEST_F(BackgroundTaskAgentJobManagerTest, AnEndedWindowIsToldOnceAndDropped) {
    conditions_->network = common::Dictionary{};
    queue_.sync([&] { manager_->monitor().rescheduleNetworkStabilizationTimer(); });
    advance(5s);
    add(4, {{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentJobWindowEndTime, absoluteNow() + 60}});
    advance(200ms);
    EXPECT_TRUE(fired().empty());
    EXPECT_NEAR(hardTimer()->interval, 60, 0.5);
    advance(60s);
    auto events = fired();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(statusOf(events[0].event), kBackgroundTaskAgentJobNotSatisfied);
    EXPECT_EQ(events[0].event.boolAt(kBackgroundTaskAgentJobExpired), true);
    EXPECT_TRUE(on([](auto& m) { return m.jobList().empty(); }));
    EXPECT_FALSE(hardTimer());
    EXPECT_EQ(counts(), (BackgroundTaskAgentMonitor::JobCounts{0, 0, 0, 0, 0, 0}));
}

TEST_F(BackgroundTaskAgentJobManagerTest, AClockJumpMovesOnlyTheWindowsThatFollowIt) {
    const double start = absoluteNow() + 3600, end = start + 3600;
    add(1, {{kBackgroundTaskAgentJobWindowStartTime, start}, {kBackgroundTaskAgentJobWindowEndTime, end}});
    add(2, {{kBackgroundTaskAgentJobWindowStartTime, start},
            {kBackgroundTaskAgentJobWindowEndTime, end},
            {kBackgroundTaskAgentJobWindowAdjustTime, false}});
    const double jump = 120;
    queue_.sync([&] { manager_->monitoredConditionChanged(&jump); });
    auto window = [&](std::uint64_t token) {
        return on([token](auto& m) {
            const common::Value& job = m.jobList().at(token);
            return std::pair{*job.doubleAt(kBackgroundTaskAgentJobWindowStartTime), *job.doubleAt(kBackgroundTaskAgentJobWindowEndTime)};
        });
    };
    EXPECT_EQ(window(1), (std::pair{start + 120, end + 120}));
    EXPECT_EQ(window(2), (std::pair{start, end}));
}

TEST_F(BackgroundTaskAgentJobManagerTest, ARequestUnderAKnownTokenReplacesTheJobAndItsCounts) {
    add(7, {{kBackgroundTaskAgentNetworkRequired, true}, {kBackgroundTaskAgentScreenBlankedTime, 10.0}});
    add(7, {{kBackgroundTaskAgentPowerOptLevel, 1}, {kBackgroundTaskAgentAllowedDuringRoaming, true}});
    EXPECT_EQ(on([](auto& m) { return m.jobList().size(); }), 1u);
    EXPECT_EQ(counts(), (BackgroundTaskAgentMonitor::JobCounts{.network = 0, .screenBlanked = 0, .powerPluggedin = 0,
                                                               .adjustTime = 1, .voiceCall = 1, .roaming = 0}));
    cancel(7);
    EXPECT_EQ(counts(), (BackgroundTaskAgentMonitor::JobCounts{0, 0, 0, 0, 0, 0}));
}

TEST_F(BackgroundTaskAgentJobManagerTest, AnEvaluationWaitsForTheNetworkToSettle) {
    queue_.sync([&] { manager_->monitor().rescheduleNetworkStabilizationTimer(); });
    add(1, kNetworkJob);
    advance(1s);
    EXPECT_TRUE(fired().empty());
    EXPECT_TRUE(on([](auto& m) { return m.hasPendingJobs(); }));
    advance(4s);
    EXPECT_EQ(fired().size(), 1u);
    EXPECT_FALSE(on([](auto& m) { return m.hasPendingJobs(); }));
}

TEST_F(BackgroundTaskAgentJobManagerTest, RemovingTheDeadlineJobReschedulesWithoutIt) {
    const double now = absoluteNow() + 0.2;
    add(1, {{kBackgroundTaskAgentPowerOptLevel, 1}, {kBackgroundTaskAgentJobWindowStartTime, now + 3600}});
    add(2, {{kBackgroundTaskAgentPowerOptLevel, 1}, {kBackgroundTaskAgentJobWindowStartTime, now + 7200}});
    advance(200ms);
    EXPECT_NEAR(hardTimer()->interval, 3600, 1e-3);
    cancel(1);
    advance(200ms);
    EXPECT_NEAR(hardTimer()->interval, 7200 - 0.2, 1e-3);
}

}  // namespace
}  // namespace jobwindow
