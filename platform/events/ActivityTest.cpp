/*
 * Tests activities end to end, with a launcher-side scheduler in this process and a real child
 * process as the job. The scheduler's clock moves when a test advances it, and its state is
 * reached through queue_. Tests steer the child with text lines and read back what its handler
 * saw. Answers cross a process boundary, so their effect on the schedule is polled for, while a
 * line from the child marks the point where the next step may begin.
 */
#include "platform/events/Activity.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/events/EventsTestSupport.h"
#include "platform/events/LaunchEvents.h"
#include "platform/testkit/Processes.h"

namespace platform::events {
namespace {

using namespace std::chrono_literals;
using testing::LineProcess;

constexpr const char* kIdentifier = "com.example.activity";

// Builds the launch events part of a job definition: stream name, then activity identifier, then
// criteria.
common::Value declared(const std::string& identifier, common::Dictionary criteria) {
    return common::Value(common::Dictionary{
        {std::string(kActivityStream), common::Value(common::Dictionary{{identifier, common::Value(std::move(criteria))}})}});
}

// Scheduler calls go through queue_ and finish before the helper returns, so a test can check the
// result of an advance on its next line.
class ActivityTest : public testing::LauncherModulesTest {
protected:
    void loadActivityJob(const std::string& label, common::Dictionary criteria) {
        loadJob(label, {"activity", kIdentifier}, declared(kIdentifier, std::move(criteria)));
    }
    // Empty once the scheduler no longer holds the activity, which is how the tests recognise a
    // finished activity that does not repeat.
    std::optional<std::int64_t> dueIn(const std::string& label) {
        return queue_.syncValue([&] { return activities_->dueIn(label, kIdentifier); });
    }
    void advance(Duration delta) {
        queue_.sync([&] { activities_->advanceClock(delta); });
    }
    // Waits (on the scheduler's own state, not on time) until `done` holds.
    static bool waitUntil(const std::function<bool()>& done) { return platform::testkit::waitUntil(done, 20s); }
};

TEST_F(ActivityTest, ADeclaredActivityStartsItsJobWhenDueAndEndsWhenDone) {
    loadActivityJob("job.a", {{std::string(kActivityDelay), 60}});
    EXPECT_EQ(host_.starts("job.a"), 0);
    advance(59s);
    EXPECT_EQ(host_.starts("job.a"), 0);
    // The clock is now at 61 seconds, past the delay of 60; at 59 the job had to stay unstarted.
    advance(2s);
    LineProcess* job = host_.waitForProcess("job.a");
    ASSERT_NE(job, nullptr);
    // The run that started the job arrives before or while the job registers, yet the check-in has
    // to be reported first.
    EXPECT_EQ(job->readLine(), std::string("checkin ") + kIdentifier);
    EXPECT_EQ(job->readLine(), std::string("run ") + kIdentifier);
    EXPECT_TRUE(waitUntil([&] { return !dueIn("job.a"); }));  // done, not repeating: gone
}

TEST_F(ActivityTest, ADeferredRunIsTriedAgainLater) {
    loadActivityJob("job.a", {{std::string(kActivityDelay), 3600}});
    // Started by hand, an hour before the activity is due, so the handler gets a check-in with no
    // run behind it.
    queue_.sync([&] { host_.startJob("job.a"); });
    LineProcess* job = host_.waitForProcess("job.a");
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->expect("checkin"));
    job->send("answer defer");
    // Waiting for this line ensures the child has taken the new answer before the clock makes the
    // activity due.
    ASSERT_EQ(job->readLine(), "answering defer");
    advance(3601s);
    ASSERT_TRUE(job->expect("run"));
    // The defer answer travels back from the child, so the new due time shows up some time after
    // the run line.
    ASSERT_TRUE(waitUntil([&] {
        auto due = dueIn("job.a");
        return due && *due > 0;
    }));
    EXPECT_LE(*dueIn("job.a"), ActivityScheduler::kDeferRetry.count());
    job->send("answer done");
    ASSERT_EQ(job->readLine(), "answering done");
    // One second past the longest retry the check above allows, so the second run must be due
    // whatever part of it has already passed.
    advance(ActivityScheduler::kDeferRetry + 1s);
    ASSERT_TRUE(job->expect("run"));
    EXPECT_TRUE(waitUntil([&] { return !dueIn("job.a"); }));
}

TEST_F(ActivityTest, ARepeatingActivityIsDueAnIntervalAfterItsRun) {
    loadActivityJob("job.a", {{std::string(kActivityInterval), 3600}, {std::string(kActivityRepeating), true}});
    auto due = dueIn("job.a");
    ASSERT_TRUE(due);
    EXPECT_GT(*due, (3599s).count());  // a repeating activity without a delay waits one interval
    EXPECT_TRUE(queue_.syncValue([&] { return activities_->runNow("job.a", kIdentifier); }));
    LineProcess* job = host_.waitForProcess("job.a");
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->expect("run"));
    // An identifier the job never declared is refused, even though the job itself is known.
    EXPECT_FALSE(queue_.syncValue([&] { return activities_->runNow("job.a", "com.example.unknown"); }));
    // Still due after the first answer, an interval from now.
    ASSERT_TRUE(waitUntil([&] {
        auto next = dueIn("job.a");
        // runNow comes last because it starts a run when it succeeds. It refuses while the
        // previous run is unanswered, so the poll repeats until the answer is in, and the first
        // success ends it.
        return next && *next > (3500s).count() && queue_.syncValue([&] { return activities_->runNow("job.a", kIdentifier); });
    }));
    ASSERT_TRUE(job->expect("run"));
}

TEST_F(ActivityTest, RequirementsHoldBackADueActivity) {
    struct Case {
        const char* what;
        common::Dictionary criteria;
        DeviceConditions device;
        Duration advanceBy;
        bool runs;
    };
    // These change one field each and leave the others at their defaults, so a held-back case
    // points to a single condition.
    DeviceConditions onBattery{.onBattery = true};
    DeviceConditions offline{.networkAvailable = false};
    DeviceConditions expensive{.networkExpensive = true};
    DeviceConditions screenOn{.screenAsleep = false};
    const std::string allowBattery(kActivityAllowBattery), network(kActivityRequireNetwork),
        inexpensive(kActivityRequireInexpensiveNetwork), screen(kActivityRequireScreenSleep),
        priority(kActivityPriority), grace(kActivityGracePeriod);
    // The grace period is tested on both sides of its end: with 600 seconds, maintenance work is
    // held at 599 and runs at 601 although the screen is on. A plain screen sleep requirement has
    // no such end and still holds after an hour.
    const Case cases[] = {
        {"no requirements", {}, onBattery, 0s, true},
        {"battery not allowed, on battery", {{allowBattery, false}}, onBattery, 0s, false},
        {"battery not allowed, on power", {{allowBattery, false}}, DeviceConditions{}, 0s, true},
        {"network required, offline", {{network, true}}, offline, 0s, false},
        {"inexpensive network required, expensive", {{inexpensive, true}}, expensive, 0s, false},
        {"network required, expensive", {{network, true}}, expensive, 0s, true},
        {"screen sleep required, screen on", {{screen, true}}, screenOn, 1h, false},
        {"maintenance, screen on, in grace", {{priority, std::string(kActivityPriorityMaintenance)}, {grace, 600}},
         screenOn, 599s, false},
        {"maintenance, screen on, grace over", {{priority, std::string(kActivityPriorityMaintenance)}, {grace, 600}},
         screenOn, 601s, true},
        {"maintenance on battery", {{priority, std::string(kActivityPriorityMaintenance)}}, onBattery, 1h, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string label = "job." + std::to_string(index++);
        // Conditions are set before the job is loaded, because an activity without a delay can
        // start right at loading.
        queue_.sync([&] { conditions_.set(c.device); });
        loadActivityJob(label, c.criteria);
        advance(c.advanceBy);
        // Checked before the next case changes the conditions, which may release this job later. A
        // label per case keeps the start counts apart.
        EXPECT_EQ(host_.starts(label) > 0, c.runs);
    }
    // A change of conditions lets a held-back activity run.
    queue_.sync([&] { conditions_.set(DeviceConditions{}); });
    // The numbers are positions in the table: job.1 needed power and job.3 a network, and neither
    // had started when its own case was checked.
    EXPECT_GT(host_.starts("job.1"), 0);
    EXPECT_GT(host_.starts("job.3"), 0);
}

TEST_F(ActivityTest, AContinuedRunEndsWhenTheJobSaysDone) {
    loadActivityJob("job.a", {{std::string(kActivityDelay), 3600}});
    queue_.sync([&] { host_.startJob("job.a"); });
    LineProcess* job = host_.waitForProcess("job.a");
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->expect("checkin"));
    job->send("answer continue");
    ASSERT_EQ(job->readLine(), "answering continue");
    ASSERT_TRUE(queue_.syncValue([&] { return activities_->runNow("job.a", kIdentifier); }));
    ASSERT_TRUE(job->expect("run"));
    // Continue leaves the run open, so a second one is refused and the activity stays scheduled
    // until the child reports Done.
    EXPECT_FALSE(queue_.syncValue([&] { return activities_->runNow("job.a", kIdentifier); }));  // still running
    EXPECT_TRUE(dueIn("job.a"));
    job->send("finish");
    EXPECT_EQ(job->readLine(), "finished");
    EXPECT_TRUE(waitUntil([&] { return !dueIn("job.a"); }));
}

TEST_F(ActivityTest, ACheckInReadsAndSetsTheCriteriaTheLauncherHolds) {
    loadActivityJob("job.a", {{std::string(kActivityDelay), 3600}});
    queue_.sync([&] { host_.startJob("job.a"); });
    LineProcess* job = host_.waitForProcess("job.a");
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->expect("checkin"));
    job->send("criteria");
    EXPECT_EQ(job->readLine(), "criteria " + common::Value(common::Dictionary{{std::string(kActivityDelay), 3600}}).description());
    job->send("set-criteria 60");
    ASSERT_EQ(job->readLine(), "criteria-set");
    // The criteria are requested from the launcher again, so reading 60 in place of 3600 shows
    // that the new value was stored there and not just in the child.
    job->send("criteria");
    EXPECT_EQ(job->readLine(), "criteria " + common::Value(common::Dictionary{{std::string(kActivityDelay), 60}}).description());
    EXPECT_LE(*dueIn("job.a"), 60 * 1'000'000'000ll);
}

TEST_F(ActivityTest, AJobRegistersAnActivityAtRunTime) {
    loadActivityJob("job.a", {{std::string(kActivityDelay), 3600}});
    queue_.sync([&] { host_.startJob("job.a"); });
    LineProcess* job = host_.waitForProcess("job.a");
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->expect("checkin"));
    job->send("register com.example.dynamic 30");
    ASSERT_EQ(job->readLine(), "registered");
    // Checked without polling: the launcher must hold the new activity by the time the child
    // reports it registered.
    EXPECT_TRUE(queue_.syncValue([&] { return activities_->dueIn("job.a", "com.example.dynamic").has_value(); }));
    advance(31s);
    // After 31 seconds the declared activity, due in an hour, is still waiting, so the next line
    // must come from the new one. Registered with criteria, it gets no check-in first.
    EXPECT_EQ(job->readLine(), "run com.example.dynamic");
}

}  // namespace
}  // namespace platform::events
