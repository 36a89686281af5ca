// The job manager over a recording scheduler and server: the start dates of its jobs (never
// before the next 03:00 local time, never sooner than 10 s), the agent's events that act, and
// what start schedules.

#include <gtest/gtest.h>

#include "daemons/tavrind/tavrind/TGQOVJobManager.h"
#include "platform/events/Activity.h"
#include "platform/events/BackgroundTaskAgentKeys.h"
#include "platform/locale/LocaleFacts.h"

namespace tavrind {
namespace {

using common::Date;
using common::Dictionary;
using common::Value;

// Keeps the calls in order, and under each name the criteria last given for it. Agent jobs and
// activities share the map, and removal only adds a line, so criteria can still be read after
// their job was removed.
struct Journal {
    std::vector<std::string> lines;
    std::map<std::string, Dictionary> jobs;
};

// The manager takes sole ownership of the scheduler, so the test can't look into it later; the
// shared journal is what both can reach.
class RecordingScheduler final : public TGJobScheduler {
public:
    explicit RecordingScheduler(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    // The event handler is dropped, as is the one given to registerActivity. Nothing fires by
    // itself here, and a test that wants an event calls handleJobEvent directly.
    void initAgent(const platform::Queue&, JobEventHandler) override { journal_->lines.push_back("init"); }
    void addJob(std::string_view name, Dictionary criteria) override {
        journal_->lines.push_back("add " + std::string(name));
        journal_->jobs[std::string(name)] = std::move(criteria);
    }
    void removeJob(std::string_view name) override { journal_->lines.push_back("remove " + std::string(name)); }
    void registerActivity(std::string_view name, Dictionary criteria, ActivityHandler) override {
        journal_->lines.push_back("register " + std::string(name));
        journal_->jobs[std::string(name)] = std::move(criteria);
    }
    void unregisterActivity(std::string_view name) override { journal_->lines.push_back("unregister " + std::string(name)); }

private:
    std::shared_ptr<Journal> journal_;
};

class RecordingServer final : public TGJobServer {
public:
    void removeExpiredProfiles() override { calls.push_back("removeExpiredProfiles"); }
    void logToCumbrel() override { calls.push_back("logToCumbrel"); }
    void checkProfileInstallationSpeedBump() override { calls.push_back("checkProfileInstallationSpeedBump"); }
    // Turns the flag into two distinct words, so that a list of calls also shows which way the
    // switch went.
    void setUIProfileInstallationEnabled(bool enabled) override { calls.push_back(enabled ? "enableUI" : "disableUI"); }
    std::vector<std::string> calls;
};

class TGQOVJobManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    RecordingServer server_;
    // Declared after the journal and the server because members are initialised in order and this
    // one is built from both.
    std::shared_ptr<TGQOVJobManager> manager_ = std::make_shared<TGQOVJobManager>(server_, std::make_unique<RecordingScheduler>(journal_));
    // Everything asked of the work queue so far has run.
    void drain() { manager_->workQueue().sync([] {}); }
};

TEST_F(TGQOVJobManagerTest, JobsStartAtTheNextThreeOClockAtTheLatestAndNeverSoonerThanTenSeconds) {
    // Local midnight of a day, and times of that day and the next: two days of 24 hours, so
    // that no change of summer time moves their hours, whatever the zone and the date.
    Date midnight = platform::locale::startOfNextDay(common::now());
    // Midnight plus 86400 s is the next midnight only if the day has 24 hours, and the start of
    // the day after that is then 48 hours on. A day of 23 or 25 hours among the two gives another
    // difference, and the search moves on by a day.
    while (platform::locale::startOfNextDay(Date{midnight.seconds + 86400}).seconds - midnight.seconds != 2 * 86400)
        midnight = platform::locale::startOfNextDay(midnight);
    const auto at = [&](double hours) { return Date{midnight.seconds + hours * 3600}; };
    // 02:59 still gets 03:00 of the same day, but 03:00 itself gets the next day's, at(27): the
    // result is strictly later than the time given.
    EXPECT_EQ(TGQOVJobManager::nextRegularDate(at(2 + 59.0 / 60)).seconds, at(3).seconds);
    EXPECT_EQ(TGQOVJobManager::nextRegularDate(at(3)).seconds, at(27).seconds);
    EXPECT_EQ(TGQOVJobManager::nextRegularDate(at(23)).seconds, at(27).seconds);

    // From noon the next 03:00 is 15 hours away. A date a week ahead is pulled back to it, one an
    // hour ahead is kept, and one in the past, 5 seconds ahead or missing becomes now plus 10
    // seconds.
    const Date now = at(12);
    struct Case {
        const char* name;
        std::optional<Date> proposed;
        double start;
    };
    const Case cases[] = {
        {"a week ahead", Date{now.seconds + 7 * 86400}, at(27).seconds},
        {"an hour ahead", Date{now.seconds + 3600}, now.seconds + 3600},
        {"in the past", Date{now.seconds - 60}, now.seconds + 10},
        {"five seconds ahead", Date{now.seconds + 5}, now.seconds + 10},
        {"none", std::nullopt, now.seconds + 10},
    };
    for (const Case& c : cases) {
        const Dictionary job = TGQOVJobManager::jobWithDescription("test", c.proposed, now);
        EXPECT_EQ(job.at(kBackgroundTaskAgentJobWindowStartTime), Value(c.start)) << c.name;
        // The window is 7200 s long, counted from the adjusted start and not from the proposed
        // date.
        EXPECT_EQ(job.at(kBackgroundTaskAgentJobWindowEndTime), Value(c.start + 7200)) << c.name;
        EXPECT_EQ(job.at(kBackgroundTaskAgentJobWindowAdjustTime), Value(false)) << c.name;
    }
    const Dictionary activity = TGQOVJobManager::xpcCriteriaWithDescription("test", Date{now.seconds + 600}, now, 60, platform::events::kActivityPriorityUtility);
    // An activity takes a delay relative to now in whole seconds, where an agent job takes an
    // absolute start time.
    EXPECT_EQ(activity.at(std::string(platform::events::kActivityDelay)), Value::int64(600));
    EXPECT_EQ(activity.at(std::string(platform::events::kActivityGracePeriod)), Value::int64(60));
    EXPECT_EQ(activity.at(std::string(platform::events::kActivityRepeating)), Value(false));
    // Without a grace period or a priority the criteria fall back to 7200 s and maintenance
    // priority.
    const Dictionary defaults = TGQOVJobManager::xpcCriteriaWithDescription("test", std::nullopt, now, std::nullopt, std::nullopt);
    EXPECT_EQ(defaults.at(std::string(platform::events::kActivityGracePeriod)), Value::int64(7200));
    EXPECT_EQ(defaults.at(std::string(platform::events::kActivityPriority)), Value(std::string(platform::events::kActivityPriorityMaintenance)));
}

// Status 2 is enough by itself, while status 3 counts only with the expired flag true. Status 1
// does nothing, and neither does a satisfied event for a job name the manager doesn't know.
TEST_F(TGQOVJobManagerTest, OnlyASatisfiedOrExpiredJobHandsItsWorkToTheServer) {
    struct Case {
        std::string_view job;
        Dictionary event;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {kJanitorJobName, {{kBackgroundTaskAgentJobStatus, Value::int64(2)}}, {"removeExpiredProfiles"}},
        {kAggregateLogJobName, {{kBackgroundTaskAgentJobStatus, Value::int64(3)}, {kBackgroundTaskAgentJobExpired, true}}, {"logToCumbrel"}},
        {kJanitorJobName, {{kBackgroundTaskAgentJobStatus, Value::int64(3)}, {kBackgroundTaskAgentJobExpired, false}}, {}},
        {kJanitorJobName, {{kBackgroundTaskAgentJobStatus, Value::int64(1)}}, {}},
        {"com.example.unknown", {{kBackgroundTaskAgentJobStatus, Value::int64(2)}}, {}},
    };
    for (const Case& c : cases) {
        server_.calls.clear();
        // The server's calls are compared right after this returns, with no drain, so the work has
        // to be handed over before handleJobEvent comes back.
        manager_->handleJobEvent(std::string(c.job), c.event);
        EXPECT_EQ(server_.calls, c.calls) << c.job;
    }
}

TEST_F(TGQOVJobManagerTest, StartTakesTheAgentsEventsSchedulesAggregateLoggingAndLeavesInstallationFromTheInterfaceOn) {
    manager_->start();
    // The journal is read only after the work queue has run what start left on it.
    drain();
    EXPECT_EQ(journal_->lines, (std::vector<std::string>{"init", "add " + std::string(kAggregateLogJobName)}));
    const double start = *journal_->jobs[std::string(kAggregateLogJobName)].at(kBackgroundTaskAgentJobWindowStartTime).asDouble();
    // No date is known at the start, so the 10-second minimum applies. The tolerance of 5 covers
    // the time between scheduling and this line.
    EXPECT_NEAR(start, common::now().seconds + 10, 5);
    EXPECT_EQ(server_.calls, std::vector<std::string>{"enableUI"});

    // Without a date each job goes.
    manager_->rescheduleAggregateLogJob(std::nullopt);
    // An explicit empty date unregisters the activity, whereas the call without an argument below
    // registers it with a default delay. The two forms are not interchangeable.
    manager_->rescheduleDisableUIProfileInstallationJob(std::nullopt);
    manager_->rescheduleDisableUIProfileInstallationJob();
    drain();
    // A second pass, so that work put on the queue by the blocks of the first has run too.
    drain();
    // Skips the two lines that start wrote, "init" and the first "add".
    EXPECT_EQ(std::vector<std::string>(journal_->lines.begin() + 2, journal_->lines.end()),
              (std::vector<std::string>{"remove " + std::string(kAggregateLogJobName), "unregister " + std::string(kSpeedBumpActivityName),
                                        "register " + std::string(kSpeedBumpActivityName)}));
    // Whole seconds from the moment the criteria were made: 600, or 599 once a fraction passed.
    const auto delay = journal_->jobs[std::string(kSpeedBumpActivityName)].at(std::string(platform::events::kActivityDelay)).asInt64();
    // The lower bound leaves ten seconds for a slow run; the upper one holds because the delay
    // can't exceed the 600 s it is counted down from.
    EXPECT_GE(delay, 590);
    EXPECT_LE(delay, 600);
}

}  // namespace
}  // namespace tavrind
