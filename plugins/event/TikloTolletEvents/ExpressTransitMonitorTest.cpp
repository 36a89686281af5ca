/*
 * Runs the monitor on virtual time against an in-process device and a fake event host, so the
 * 300-second grace and the ten-second delay pass without waiting. The helpers register, remove,
 * lock, unlock and advance, settling the queues before they return, and newFires() gives the fires
 * since its previous call as pairs of token and answer. Tests compare these lists whole, so a
 * surplus fire fails them as surely as a lost one. Log captures check what fires cannot show, such
 * as how often a timer or an observation was started.
 */
#include "ExpressTransitMonitor.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/Occurrel/test/FakeEventHost.h"
#include "platform/device/InProcessDevice.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/keybag/KeyBag.h"

namespace tiklotollet {
namespace {

using namespace std::chrono_literals;
using occurrel::testing::FakeEventHost;

constexpr const char* kPasscode = "1234";

class ExpressTransitMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host's record lives outside the fixture while seen_ starts at 0, so fires left by an
        // earlier test would be counted as new.
        FakeEventHost::reset();
        auto started = platform::device::InProcessDevice::start();
        ASSERT_TRUE(started) << started.error().description();
        device_ = std::move(*started);
        ASSERT_TRUE(device_->device().setPasscode(kPasscode));
        // Tests begin with the device unlocked; those that need a locked first look lock it before
        // registering.
        ASSERT_TRUE(device_->device().unlock(kPasscode));
        // The provider's own handler is empty because the tests call eventsChanged() directly.
        event_provider* provider =
            xpc_event_provider_create(ExpressTransitMonitor::kStream, [](std::int32_t, std::uint64_t, const common::Value*, void*) {}, nullptr);
        monitor_ = std::make_unique<ExpressTransitMonitor>(provider, device_->device());
    }
    void TearDown() override {
        // The queue handle is copied out first, since the monitor's own goes with it. Destroying
        // the monitor on that queue keeps its handlers from running at the same time, and the
        // device it refers to is released only afterwards.
        platform::Queue queue = monitor_->queue();
        queue.sync([&] { monitor_.reset(); });
        device_.reset();
    }

    void settle() { time_.runUntilIdle(); }
    void registerClient(std::uint64_t token, common::Dictionary descriptor = {{"Event", "ExpressTransitAllowed"}}) {
        common::Value value(std::move(descriptor));
        monitor_->eventsChanged(XPC_EVENT_PROVIDER_ACTION_ADD, token, &value);
        settle();
    }
    // Passes no descriptor, as a removal is matched by token alone.
    void removeClient(std::uint64_t token) {
        monitor_->eventsChanged(XPC_EVENT_PROVIDER_ACTION_REMOVE, token, nullptr);
        settle();
    }
    void lock() {
        ASSERT_TRUE(device_->device().lock());
        settle();
    }
    void unlock() {
        ASSERT_TRUE(device_->device().unlock(kPasscode));
        settle();
    }
    void advance(platform::Duration delta) {
        time_.advance(delta);
        settle();
    }
    // The fires since the last call, as (token, allowed).
    std::vector<std::pair<std::uint64_t, bool>> newFires() {
        settle();
        std::vector<std::pair<std::uint64_t, bool>> out;
        auto fires = FakeEventHost::fires();
        // Starts where the last call stopped. The lookup is dereferenced unchecked, so each fire
        // must carry the key with a boolean.
        for (std::size_t i = seen_; i < fires.size(); ++i)
            out.emplace_back(fires[i].token, fires[i].event.find("ExpressTransitAllowed")->asBool().value());
        seen_ = fires.size();
        return out;
    }

    using Fires = std::vector<std::pair<std::uint64_t, bool>>;

    platform::VirtualTime time_;
    common::testing::TempDeviceRoot root_;
    std::unique_ptr<platform::device::InProcessDevice> device_;
    std::unique_ptr<ExpressTransitMonitor> monitor_;
    std::size_t seen_ = 0;
};

TEST_F(ExpressTransitMonitorTest, TheFirstLookDecidesAtOnce) {
    registerClient(1);
    EXPECT_EQ(newFires(), (Fires{{1, true}}));
    removeClient(1);
    advance(11s);  // watching stops and the state is forgotten
    // Nobody is watching this lock. Had the state not been forgotten, the lock would have started
    // the grace and client 2 would have been told true.
    lock();
    registerClient(2);
    EXPECT_EQ(newFires(), (Fires{{2, false}}));
}

TEST_F(ExpressTransitMonitorTest, LockingKeepsItAllowedFor300Seconds) {
    common::log::Capture capture;
    registerClient(1);
    registerClient(2);
    EXPECT_EQ(newFires(), (Fires{{1, true}, {2, true}}));
    lock();
    EXPECT_EQ(newFires(), Fires{});
    // 100 and 199 seconds make 299, still silent; two more make 301, past the limit. A timer
    // restarted by the notice at 100 would have run until 400.
    advance(100s);
    device_->notifier().post(platform::keybag::kLockStatusNotification);  // still locked: the first timer stays
    settle();
    advance(199s);
    EXPECT_EQ(newFires(), Fires{});
    advance(2s);
    EXPECT_EQ(newFires(), (Fires{{1, false}, {2, false}}));
    EXPECT_EQ(capture.count({.text = "Notice: Starting express transit allowed timer"}), 1u);
    EXPECT_EQ(capture.count({.text = "Notice: Lock state change: now locked, was locked"}), 1u);
    // The clients were told false at the end of the grace, so this unlock is news to them.
    unlock();
    EXPECT_EQ(newFires(), (Fires{{1, true}, {2, true}}));
}

TEST_F(ExpressTransitMonitorTest, AnUnlockWithinTheGraceCancelsTheTimerSilently) {
    registerClient(1);
    newFires();
    lock();
    // The unlock comes at 200 seconds and the test looks at 400, well past the 300 at which a
    // timer left running would have fired.
    advance(200s);
    unlock();
    advance(200s);
    EXPECT_EQ(newFires(), Fires{});
}

TEST_F(ExpressTransitMonitorTest, ALaterClientIsToldTheKnownStateAlone) {
    registerClient(1);
    lock();
    advance(301s);
    // Discards client 1's two answers, so the list below also shows that it is not told again when
    // client 2 arrives.
    newFires();
    registerClient(2);
    EXPECT_EQ(newFires(), (Fires{{2, false}}));
}

TEST_F(ExpressTransitMonitorTest, ARegistrationWithinTenSecondsOfTheLastRemovalKeepsWatching) {
    common::log::Capture capture;
    registerClient(1);
    removeClient(1);
    advance(5s);
    registerClient(2);
    EXPECT_TRUE(capture.contains("Notice: Cancelling unregister timer"));
    EXPECT_EQ(newFires(), (Fires{{1, true}, {2, true}}));
    // Now 25 seconds after the removal, so a timer that had survived the new registration would
    // have ended the watch.
    advance(20s);
    EXPECT_FALSE(capture.contains("Notice: Unregistering for lock state notifications"));
    EXPECT_EQ(capture.count({.text = "Notice: Registering for lock state notifications"}), 1u);
}

TEST_F(ExpressTransitMonitorTest, TheStateFollowsTheDeviceWhileNoClientIsRegistered) {
    // Locked before anyone registers, so the first look refuses without a grace period.
    lock();
    registerClient(1);
    EXPECT_EQ(newFires(), (Fires{{1, false}}));
    removeClient(1);
    unlock();  // within the ten seconds: still watching, nobody to tell
    // This answer comes from the stored state, which the unlock updated although the client list
    // was empty.
    registerClient(2);
    EXPECT_EQ(newFires(), (Fires{{2, true}}));
}

TEST_F(ExpressTransitMonitorTest, UnknownEventsAndActionsChangeNothing) {
    common::log::Capture capture;
    // One add names another event and the next has no "Event" at all; both are turned down before
    // the token is stored or the lock state read.
    registerClient(1, {{"Event", "SomethingElse"}});
    registerClient(2, {});
    common::Value descriptor(common::Dictionary{{"Event", "ExpressTransitAllowed"}});
    // The descriptor is a valid one, so only the action number can be the reason for the refusal.
    monitor_->eventsChanged(7, 3, &descriptor);
    settle();
    EXPECT_EQ(capture.count({.text = "Warning: Attempt to register for unknown event"}), 2u);
    EXPECT_TRUE(capture.contains("Warning: Unknown TikloTollet action 7"));
    EXPECT_FALSE(capture.contains("Notice: Registering for lock state notifications"));
    EXPECT_EQ(newFires(), Fires{});
}

}  // namespace
}  // namespace tiklotollet
