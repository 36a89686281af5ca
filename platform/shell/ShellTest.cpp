/*
 * Checks that what ShellSimulator reports reaches the application-state and layout monitors, with
 * a fresh temporary device root for each test. Monitor callbacks run apart from the test's own
 * flow, so they store what they get in a shared Heard; the test waits for a count there and then
 * compares a snapshot. That something was not delivered is shown by order: a later change that
 * must arrive is sent after the unwanted one, and its arrival ends the wait.
 */
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/shell/ApplicationStateMonitor.h"
#include "platform/shell/DisplayLayoutMonitor.h"
#include "platform/shell/ShellSimulator.h"

namespace platform::shell {
namespace {

// Values handed to a callback, with a wait for a count.
template <class T>
struct Heard {
    void add(const T& value) {
        std::lock_guard lock(mutex);
        values.push_back(value);
        changed.notify_all();
    }
    // The count is checked under the lock before sleeping, so values that came before the call are
    // included. Gives false after 10 seconds. More values than asked for also end the wait, which
    // is why tests that need an exact number check the size as well.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return values.size() >= count; });
    }
    // Returns a copy, so the test can compare at leisure while callbacks go on adding.
    std::vector<T> snapshot() {
        std::lock_guard lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<T> values;
};

// The id fills the first two fields; the second is optional, and the app switcher element further
// down leaves it empty.
DisplayLayoutElement app(const char* id, std::int64_t role = kLayoutRolePrimary) { return {id, id, role, true, true}; }

class ShellTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
};

TEST_F(ShellTest, StateChangesReachTheHandlerUntilItIsCleared) {
    ApplicationStateMonitor monitor;
    // Shared with the handler, which holds its own reference, so a late callback still has a place
    // to write if a failed ASSERT ends the test early.
    auto heard = std::make_shared<Heard<common::Value>>();
    ASSERT_TRUE(monitor.setHandler([heard](const common::Value& change) { heard->add(change); }));
    ASSERT_TRUE(ShellSimulator::reportApplicationState({42, "com.example.a", kStateForegroundRunning, false, 7'000'000'000}));
    ASSERT_TRUE(ShellSimulator::reportApplicationState({42, "com.example.a", kStateBackgroundRunning, true, std::nullopt}));
    ASSERT_TRUE(heard->waitFor(2));
    auto changes = heard->snapshot();
    EXPECT_EQ(changes[0].int64At(kProcessIdKey), 42);
    EXPECT_EQ(*changes[0].stringAt(kDisplayIdKey), "com.example.a");
    EXPECT_EQ(changes[0].int64At(kStateKey), kStateForegroundRunning);
    EXPECT_EQ(changes[0].int64At(kUptimeKey), 7'000'000'000);
    EXPECT_EQ(changes[1].boolAt(kExtensionKey), true);
    // This change was sent without a time, so the simulator stamped it from the clock; only its
    // being positive can be checked.
    EXPECT_GT(changes[1].int64At(kUptimeKey).value_or(0), 0);

    // A null handler clears the earlier one; the Terminated change sent next must therefore leave
    // `heard` at two values.
    ASSERT_TRUE(monitor.setHandler(nullptr));
    ASSERT_TRUE(ShellSimulator::reportApplicationState({42, "com.example.a", kStateTerminated, false, std::nullopt}));
    ApplicationStateMonitor other;  // a fence: a later change reaches a new monitor, the cleared one stays silent
    auto fence = std::make_shared<Heard<common::Value>>();
    ASSERT_TRUE(other.setHandler([fence](const common::Value& change) { fence->add(change); }));
    ASSERT_TRUE(ShellSimulator::reportApplicationState({43, "com.example.b", kStateTerminated, false, std::nullopt}));
    ASSERT_TRUE(fence->waitFor(1));
    EXPECT_EQ(heard->snapshot().size(), 2u);
}

// A monitor of some bundles hears only their changes with a bit of its mask.
TEST_F(ShellTest, AMonitorOfBundlesHearsOnlyTheirStatesInItsMask) {
    ApplicationStateMonitor monitor({"com.example.a", "com.example.a.ext"}, kStateTerminated | kStateForegroundRunning);
    auto heard = std::make_shared<Heard<common::Value>>();
    ASSERT_TRUE(monitor.setHandler([heard](const common::Value& change) { heard->add(change); }));
    // Refused for its state: the bundle is listed, but background running is not in the mask.
    ASSERT_TRUE(ShellSimulator::reportApplicationState({42, "com.example.a", kStateBackgroundRunning, false, std::nullopt}));
    // Refused for its bundle: the state is in the mask, but com.example.b is not listed.
    ASSERT_TRUE(ShellSimulator::reportApplicationState({43, "com.example.b", kStateTerminated, false, std::nullopt}));
    ASSERT_TRUE(ShellSimulator::reportApplicationState({44, "com.example.a.ext", kStateForegroundRunning, true, std::nullopt}));
    ASSERT_TRUE(ShellSimulator::reportApplicationState({42, "com.example.a", kStateTerminated, false, std::nullopt}));
    // Changes come in order: once the last is heard, none refused before it slipped through.
    ASSERT_TRUE(ShellSimulator::reportApplicationState({46, "com.example.a", kStateForegroundRunning, false, std::nullopt}));
    ASSERT_TRUE(heard->waitFor(3));
    auto changes = heard->snapshot();
    // Of five changes sent, two are refused, which leaves pids 44, 42 and 46 in that order.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].int64At(kProcessIdKey), 44);
    EXPECT_EQ(changes[1].int64At(kProcessIdKey), 42);
    EXPECT_EQ(changes[2].int64At(kProcessIdKey), 46);
    // Pid 42 also sent the refused background change, so its state shows which of the two came
    // through.
    EXPECT_EQ(changes[1].int64At(kStateKey), kStateTerminated);
}

TEST_F(ShellTest, ApplicationInfoGivesTheLatestNameOfAPid) {
    ApplicationStateMonitor monitor;
    // Both names are set for the same pid, so the lookup has to choose the later record. Pid 8 was
    // never named and gives a null value.
    ASSERT_TRUE(ShellSimulator::setApplicationInfo(7, "com.example.old"));
    ASSERT_TRUE(ShellSimulator::setApplicationInfo(7, "com.example.web"));
    EXPECT_EQ(*monitor.applicationInfoForPid(7).stringAt(kDisplayIdKey), "com.example.web");
    EXPECT_TRUE(monitor.applicationInfoForPid(8).isNull());
}

TEST_F(ShellTest, LayoutMonitorsFollowTheirOwnDisplay) {
    DisplayLayout earlier{kDisplayTypeMain, 200, 100, {app("com.example.a")}};
    DisplayLayout car{kDisplayTypeCar, 800, 480, {app("com.example.map")}};
    DisplayLayout later{kDisplayTypeMain, 200, 100,
                        {{kAppSwitcherElementIdentifier, std::nullopt, kLayoutRolePrimary, true, false},
                         app("com.example.b", kLayoutRoleSecondary)}};
    // Shown before the monitor exists: create has to pick up a layout that is already there, not
    // just later ones.
    ASSERT_TRUE(ShellSimulator::showLayout(earlier));
    auto monitor = DisplayLayoutMonitor::create(kDisplayTypeMain);
    ASSERT_TRUE(monitor);
    EXPECT_EQ((*monitor)->currentLayout(), earlier);

    auto heard = std::make_shared<Heard<DisplayLayout>>();
    auto kept = (*monitor)->addObserver([heard](const DisplayLayout& layout) { heard->add(layout); });
    DisplayLayoutMonitor* raw = monitor->get();
    // Declared ahead of the observer because the callback needs its own id to remove itself. The
    // id is filled in when addObserver returns, so the next layout must not be shown before that.
    DisplayLayoutMonitor::ObserverId once = 0;
    auto onceHeard = std::make_shared<Heard<DisplayLayout>>();
    once = raw->addObserver([raw, &once, onceHeard](const DisplayLayout& layout) {
        onceHeard->add(layout);
        raw->removeObserver(once);
    });
    // The car's layout must not reach this monitor of the main display, so three layouts shown
    // give two heard.
    ASSERT_TRUE(ShellSimulator::showLayout(car));
    ASSERT_TRUE(ShellSimulator::showLayout(later));
    ASSERT_TRUE(ShellSimulator::showLayout(earlier));
    ASSERT_TRUE(heard->waitFor(2));
    EXPECT_EQ(heard->snapshot(), (std::vector<DisplayLayout>{later, earlier}));
    // The observer removed itself during its first call, so it has `later` but not the second
    // `earlier`.
    EXPECT_EQ(onceHeard->snapshot(), (std::vector<DisplayLayout>{later}));
    EXPECT_EQ((*monitor)->currentLayout(), earlier);
    (*monitor)->removeObserver(kept);
}

}  // namespace
}  // namespace platform::shell
