/*
 * Drives the connection manager against an in-process device on virtual time, so intervals of
 * minutes pass at once. Tests that need their own intervals write the settings file first, then
 * make the manager on queue_, resume it with an action and advance the clock. The fixture is
 * itself the delegate: events collect in events_, with their early flags at the same positions in
 * firedEarly_. Expectations compare whole lists, so an extra event fails a test just as a missing
 * one does. The interface test moves no clock and polls for its events instead.
 */
#include "platform/connectiontimers/ConnectionManager.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/VirtualTime.h"

namespace platform::connectiontimers {
namespace {

using namespace std::chrono_literals;

class ConnectionManagerTest : public device::testing::InProcessDeviceTest, public ConnectionManagerDelegate {
protected:
    // Replaces the whole settings file, so a key left out of `settings` falls back to its default.
    // The directory is created first because the stream would not create it. ASSERT_TRUE needs a
    // function that returns void.
    void writeSettings(const common::Dictionary& settings) {
        const auto path = common::fs::hostPath(kSettingsFile);
        std::filesystem::create_directories(path.parent_path());
        auto xml = common::plist::writeXml(common::Value(settings));
        ASSERT_TRUE(xml);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(xml->data()), static_cast<long>(xml->size()));
    }
    // Runs inside sync() because the manager is confined to the queue it is made on.
    void make(InterfaceKind kind) {
        queue_.sync([&] { manager_ = std::make_unique<ConnectionManager>(kind, "ZAD-test", this, *device_, queue_); });
    }
    void resume(int action) {
        queue_.sync([&] { manager_->resumeManagerWithAction(action); });
    }
    // Waits for idle after moving the clock, so the handlers of timers that fell due have run and
    // the tests can read events_ without going through the queue.
    void advance(Duration delta) {
        time_.advance(delta);
        time_.runUntilIdle();
    }
    void connectionManagerHandleEvent(ConnectionManager&, int event, const ConnectionManagerEventContext& context) override {
        events_.push_back(event);
        firedEarly_.push_back(context.firedEarlyToCoalesce);
    }
    // The manager goes before the base fixture is torn down, since the device must outlive it, and
    // it goes on its own queue.
    void TearDown() override {
        queue_.sync([&] { manager_.reset(); });
        InProcessDeviceTest::TearDown();
    }

    VirtualTime time_;
    Queue queue_ = Queue::serial("test.connection-manager");
    std::unique_ptr<ConnectionManager> manager_;
    std::vector<int> events_;
    std::vector<bool> firedEarly_;
};

TEST_F(ConnectionManagerTest, KeepAlivesGrowThroughTheStagesOnSuccessAndAResetStartsOver) {
    writeSettings({{"KeepAliveStages", common::Dictionary{{"NonCellular", common::Array{common::Value(10.0), common::Value(20.0)}}}}});
    make(InterfaceKind::NonCellular);
    EXPECT_EQ(manager_->currentKeepAliveInterval(), 10);
    resume(2);  // started by the device: the stage stays
    EXPECT_EQ(manager_->currentKeepAliveInterval(), 10);
    // 9 s stops one second short of the first stage and the next step ends at 11 s, one past it.
    // No grace period is set, so the bare interval decides.
    advance(9s);
    EXPECT_TRUE(events_.empty());
    advance(2s);
    EXPECT_EQ(events_, std::vector<int>{kKeepAliveDueEvent});
    resume(0);  // a success grows, and the last stage holds
    resume(0);
    EXPECT_EQ(manager_->currentKeepAliveInterval(), 20);
    // Both successes are counted, though only the first could move the stage, from 0 to 1.
    EXPECT_EQ(manager_->countOfGrowthActions(), 2u);
    queue_.sync([&] { manager_->stopAndResetManager(); });
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_EQ(manager_->currentGrowthStage(), 0);
    EXPECT_EQ(keepAliveStages(InterfaceKind::WWAN), (std::vector<double>{900, 1200, 1500, 1800}));  // not set: the defaults
}

TEST_F(ConnectionManagerTest, ReconnectsBackOffDoublingToTheLongestUntilAKeepAliveAction) {
    writeSettings({{"ReconnectBackOff", common::Array{common::Value(5.0), common::Value(12.0)}}});
    make(InterfaceKind::WWAN);
    // `before` stops one second short of the back-off and `after` carries the clock one second
    // past it. The third ask would double 10 to 20 but is held at the longest, 12, and so is the
    // fourth.
    struct Step {
        Duration before, after;
    } steps[] = {{4s, 2s}, {9s, 2s}, {11s, 2s}, {11s, 2s}};  // 5, 10, then 12 and 12
    for (const Step& step : steps) {
        events_.clear();
        resume(kReconnectAction);
        advance(step.before);
        EXPECT_TRUE(events_.empty());
        advance(step.after);
        EXPECT_EQ(events_, std::vector<int>{kReconnectDueEvent});
    }
    resume(2);  // connected again: the next failure starts from the first back-off
    events_.clear();
    resume(kReconnectAction);
    // 6 s is past the first back-off of 5 but short of the longest, 12, so an event here shows
    // that the sequence began again.
    advance(6s);
    EXPECT_EQ(events_, std::vector<int>{kReconnectDueEvent});
}

// A keep-alive falls due one interval plus the grace period after it is scheduled; a wake for
// another reason fires it early from 90% of the interval (or, on NonCellular, the interval less the
// early-fire constant interval), whatever the grace period, and the event says it was early.
TEST_F(ConnectionManagerTest, AKeepAliveFallsDueAfterItsGracePeriodAndFiresEarlyOnAnotherWake) {
    // One stage of 100 s for both kinds keeps the interval equal in all the cases: the early-fire
    // point is 90 s by proportion, or 70 s with a constant interval of 30.
    writeSettings({{"KeepAliveStages", common::Dictionary{{"WWAN", common::Array{common::Value(100.0)}},
                                                          {"NonCellular", common::Array{common::Value(100.0)}}}}});
    struct Case {
        const char* what;
        InterfaceKind kind;
        double grace, constantInterval;
        int wokenAfter;  // seconds
        bool firedOnWake;
        int due;  // seconds, when it did not fire on the wake
    } cases[] = {
        {"woken before the early-fire point", InterfaceKind::WWAN, 0, 0, 85, false, 100},
        {"woken past the early-fire point", InterfaceKind::WWAN, 0, 0, 95, true, 0},
        {"the grace period delays the due time", InterfaceKind::WWAN, 30, 0, 85, false, 130},
        {"the grace period leaves the early-fire point", InterfaceKind::WWAN, 30, 0, 95, true, 0},
        {"a NonCellular constant interval moves the early-fire point", InterfaceKind::NonCellular, 0, 30, 75, true, 0},
        {"WWAN ignores the constant interval", InterfaceKind::WWAN, 0, 30, 75, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(c.kind);
        queue_.sync([&] {
            manager_->setKeepAliveGracePeriod(c.grace);
            manager_->setNonCellularEarlyFireConstantInterval(c.constantInterval);
        });
        events_.clear();
        firedEarly_.clear();
        resume(2);
        // The device has to be really asleep, or the later wake() would not count as a wake for
        // another reason. The second check catches a call that succeeded without putting it to
        // sleep.
        auto slept = device_->sleep();
        ASSERT_TRUE(slept && slept->slept);
        advance(std::chrono::seconds(c.wokenAfter));
        ASSERT_TRUE(device_->wake());
        time_.runUntilIdle();
        if (c.firedOnWake) {
            EXPECT_EQ(events_, std::vector<int>{kKeepAliveDueEvent});
            EXPECT_EQ(firedEarly_, std::vector<bool>{true});
        } else {
            EXPECT_TRUE(events_.empty());
            // Stops one second before the due time: with a grace period of 30 and a wake at 85,
            // 130 - 85 - 1 = 44 s leads to 129. The 2 s that follow lead to 131.
            advance(std::chrono::seconds(c.due - c.wokenAfter - 1));
            EXPECT_TRUE(events_.empty());
            advance(2s);
            EXPECT_EQ(events_, std::vector<int>{kKeepAliveDueEvent});
            EXPECT_EQ(firedEarly_, std::vector<bool>{false});
        }
        queue_.sync([&] { manager_.reset(); });
    }
}

// Whether it runs or not, the manager tells when the first interface of its kind goes down and
// comes up again; a change of another kind's interface is not its.
TEST_F(ConnectionManagerTest, ItsInterfaceGoingDownAndUpAreEvents) {
    make(InterfaceKind::NonCellular);
    // Polls until the events heard so far equal the whole expected list. The copy is taken on
    // queue_, where the delegate appends, because nothing here waits for that queue to go idle.
    auto heard = [&](std::vector<int> expected) {
        return device::testing::waitUntil([&] {
            std::vector<int> seen;
            queue_.sync([&] { seen = events_; });
            return seen == expected;
        });
    };
    ASSERT_TRUE(device_->setInterface("en0", false));
    EXPECT_TRUE(heard({kInterfaceDownEvent}));
    // The cellular interface changes between two changes of en0. Had the manager reported it, an
    // extra event would stand in the list and the last comparison would fail.
    ASSERT_TRUE(device_->setInterface("pdp_ip0", true));
    ASSERT_TRUE(device_->setInterface("en0", true));
    EXPECT_TRUE(heard({kInterfaceDownEvent, kInterfaceUpEvent}));
}

}  // namespace
}  // namespace platform::connectiontimers
