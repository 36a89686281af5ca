// Signal coalescing and suspension, the throttling policies, and the throttler's retry timer
// on the device's virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/DeviceClockAdvance.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSyncSignals.h"

namespace yar {
namespace {

void advanceClocks(std::chrono::seconds by) {
    const platform::DeviceClockAdvance now = platform::deviceClockAdvance();
    platform::setDeviceClockAdvance({.continuous = now.continuous + by, .uptime = now.uptime + by});
}

class Recorder final : public YARSyncSignalSourceDelegate, public YARSyncThrottlerDelegate {
public:
    std::vector<std::string> heard;  // on the queue
    std::vector<double> timeouts;
    void syncSignalSourceHasChanges(YARSyncSignalSource&) override { heard.push_back("changes"); }
    void syncSignalSourceNeedsReset(YARSyncSignalSource&) override { heard.push_back("reset"); }
    void syncThrottlerDidScheduleRetryWithTimeout(YARSyncThrottler&, double timeout) override { timeouts.push_back(timeout); }
};

class SignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_->setDelegate(recorder_);
    }
    // What was delivered, once the queue ran what is pending.
    std::vector<std::string> heard() {
        return queue_.syncValue([&] { return recorder_->heard; });
    }
    void drain() {
        for (int i = 0; i < 3; ++i) queue_.sync([] {});
    }
    // The timer fires on the timer thread: wait for its end to be observed.
    static void waitForDisarm(YARSyncThrottler& throttler) {
        for (int i = 0; i < 2000 && throttler.hasArmedTimer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    platform::Queue queue_ = platform::Queue::serial("signals-test");
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<YARSyncSignalSource> source_ = YARSyncSignalSource::initWithQueue(queue_);
};

TEST_F(SignalsTest, SignalsCoalesceAResetWinsAndClearDropsThem) {
    struct Case {
        const char* what;
        std::vector<std::string> raise;
        std::vector<std::string> heard;
    } cases[] = {
        {"two changes", {"changes", "changes"}, {"changes"}},
        {"changes after a reset", {"reset", "changes"}, {"reset"}},
        {"a clear after a raise", {"changes", "clear"}, {}},
    };
    source_->resume();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue_.sync([&] { recorder_->heard.clear(); });
        source_->suspend();  // held so the raises meet before delivery
        for (const std::string& r : c.raise) {
            if (r == "changes") source_->setHasChanges();
            else if (r == "reset") source_->setNeedsReset();
            else source_->clear();
        }
        source_->resume();
        drain();
        EXPECT_EQ(heard(), c.heard);
    }
}

TEST_F(SignalsTest, ASuspendedSourceDeliversOnlyOnceResumedAsOftenAsSuspended) {
    source_->setHasChanges();
    drain();
    EXPECT_TRUE(heard().empty());  // not resumed since creation
    source_->resume();
    drain();
    EXPECT_EQ(heard(), std::vector<std::string>{"changes"});
    source_->suspend();
    source_->suspend();
    source_->setNeedsReset();
    source_->resume();
    drain();
    EXPECT_EQ(heard().size(), 1u);
    source_->resume();
    drain();
    EXPECT_EQ(heard(), (std::vector<std::string>{"changes", "reset"}));
}

TEST(ThrottlingPolicyTest, TheExponentialPolicyDoublesUpToItsStepsAndStopsPastItsCount) {
    YARExponentialThrottlingPolicy policy;
    policy.maximumRetryCount = 10;
    const std::vector<std::pair<std::uint32_t, double>> timeouts{{0, 30}, {1, 60}, {2, 120}, {8, 7680}, {9, 15360}, {10, 15360}};
    for (const auto& [count, seconds] : timeouts) EXPECT_EQ(policy.timeoutForErrorCount(count), seconds) << count;
    EXPECT_TRUE(policy.canRetryAfterErrorCount(10));
    EXPECT_FALSE(policy.canRetryAfterErrorCount(11));
    EXPECT_TRUE(YARExponentialThrottlingPolicy().canRetryAfterErrorCount(4294967295u));
    YARThrottlingPolicy base;
    EXPECT_FALSE(base.canRetryAfterErrorCount(0));
    EXPECT_EQ(base.timeoutForErrorCount(3), 0.0);
}

TEST_F(SignalsTest, ARetryIsDeliveredWhenItsTimerFiresAndASessionStartMakesItMoot) {
    source_->resume();
    auto policy = std::make_shared<YARExponentialThrottlingPolicy>();
    auto throttler = YARSyncThrottler::initWithSyncSignalSource(source_, policy);
    throttler->setDelegate(recorder_);

    throttler->scheduleRetry(true);
    drain();
    EXPECT_TRUE(heard().empty());
    // A second schedule replaces the timer; the source is then held by the new one only.
    throttler->scheduleRetry(true);
    EXPECT_TRUE(throttler->hasArmedTimer());
    advanceClocks(std::chrono::seconds(31));
    waitForDisarm(*throttler);
    EXPECT_FALSE(throttler->hasArmedTimer());
    drain();
    EXPECT_EQ(heard(), std::vector<std::string>{"reset"});
    EXPECT_EQ(queue_.syncValue([&] { return recorder_->timeouts; }), (std::vector<double>{30, 30}));

    // A failed session counts; the next retry waits twice as long; a session start cancels it.
    throttler->syncDidBegin();
    throttler->syncDidComplete(false);
    EXPECT_EQ(throttler->failureCount(), 1u);
    throttler->scheduleRetry(false);
    throttler->syncDidBegin();
    waitForDisarm(*throttler);
    EXPECT_FALSE(throttler->hasArmedTimer());
    throttler->syncDidComplete(true);
    EXPECT_EQ(throttler->failureCount(), 0u);
    drain();
    EXPECT_EQ(heard(), std::vector<std::string>{"reset"});
    EXPECT_EQ(queue_.syncValue([&] { return recorder_->timeouts; }), (std::vector<double>{30, 30, 60}));
}

}  // namespace
}  // namespace yar
