// contactferryd's start: the first unlock it waits for (or not, without a passcode), the launch
// events that ask the phone for a reset, and the exit of a daemon whose sync service never
// resumed.

#include "daemons/contactferryd/test/ContactFerryDevice.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"

namespace contactferryd::testing {
namespace {

using ContactFerryLaunchEndToEndTest = ContactFerryDevice;

// The simulated device restarted, with or without a passcode.
void restartDevice(platform::testkit::Device& device, bool passcode) {
    // Set before the restart, so that the device comes up locked.
    if (passcode) {
        ASSERT_TRUE(device.simulator().setPasscode("1234"));
    }
    ASSERT_EQ(device.zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
    // With a passcode this waits for locked and not yet unlocked since boot; without one, for the
    // reverse, since such a device counts as unlocked from the start.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto state = device.simulator().lockState();
        return state && state->passcodeSet == passcode && state->locked == passcode && state->unlockedSinceBoot == !passcode;
    }));
}

TEST_F(ContactFerryLaunchEndToEndTest, WithoutAPasscodeTheDaemonDoesNotWaitForAnUnlock) {
    // A failed ASSERT inside the helper leaves only the helper; this wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(restartDevice(device_, false));
    syncFromPhone({added("A", "Alpha")});
    const std::string all = log();
    // The daemon enters the wait here too, so both lines are logged. What counts is that the sync
    // above finished although the test never unlocked the device.
    const auto entered = all.find("Entered."), available = all.find("Protected data available.");
    ASSERT_NE(entered, std::string::npos);
    ASSERT_NE(available, std::string::npos);
    EXPECT_LT(entered, available);
    EXPECT_EQ(store().contactCount().value_or(0), 1u);
}

TEST_F(ContactFerryLaunchEndToEndTest, AskedWhileItWaitsForTheFirstUnlockTheStatusServiceAnswersNoOnceItRuns) {
    ASSERT_NO_FATAL_FAILURE(restartDevice(device_, true));
    // The question starts the daemon, which serves the status only after the first unlock.
    auto answer = askIsSyncing();
    ASSERT_TRUE(logged("Entered."));
    // Means something only after "Entered." has been seen: before that, the line could be absent
    // because the daemon had not started.
    EXPECT_EQ(log().find("Protected data available."), std::string::npos);
    EXPECT_FALSE(answer.ready());

    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    ASSERT_TRUE(logged("Protected data available."));
    auto syncing = answer.get(std::chrono::seconds(30));
    ASSERT_TRUE(syncing) << syncing.error().description();
    // The test started no session, so the answer is no.
    EXPECT_FALSE(*syncing);
}

TEST_F(ContactFerryLaunchEndToEndTest, SigtermOrSigquitWhileItWaitsForTheFirstUnlockEndsTheDaemonAtOnce) {
    ASSERT_NO_FATAL_FAILURE(restartDevice(device_, true));
    // The unanswered question starts the daemon, and starts it again after each exit.
    auto answer = askIsSyncing();
    // Counts the runs already ended, as a threshold for the log, which keeps the lines of earlier
    // runs. With 0 the loop waits for the first "Entered.", with 1 for the second, written by the
    // daemon started again after SIGTERM.
    std::size_t runs = 0;
    for (const char* signo : {"15", "3"}) {
        SCOPED_TRACE(signo);
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return timesLogged("Entered.") > runs; }));
        // Read after "Entered.", so it is the process that now waits for the unlock.
        const pid_t waiting = device_.listedPid(std::string(kJob));
        ASSERT_GT(waiting, 0);
        ASSERT_EQ(device_.zidevectl({"kill", std::string(kJob), signo}).status, 0);
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return timesLogged("SignalHandler, SIGTERM/SIGQUIT") > runs; }));
        // The unanswered question may already have started the next run, so the test accepts any
        // pid but the old one, none included, as long as the last exit status is 0.
        ASSERT_TRUE(platform::testkit::waitUntil(
            [&] { return device_.listedPid(std::string(kJob)) != waiting && device_.listedExitStatus(std::string(kJob)) == "0"; }));
        ++runs;
    }
    // Neither run got past the wait, so both signals were handled while the main thread was
    // blocked in it.
    EXPECT_EQ(timesLogged("Protected data available."), 0u);
    EXPECT_FALSE(answer.ready());
}

TEST_F(ContactFerryLaunchEndToEndTest, TheSetupAndFullSyncNoticesStartTheDaemonWhichAsksThePhoneForAReset) {
    struct Case {
        const char* notice;
        const char* received;  // the event's log line
        const char* reason;
    } cases[] = {
        {"com.tamsor.contactferry.setupcomplete", "received com.tamsor.contactferry.setupcomplete",
         "Requesting full sync because: Received XPC message: com.tamsor.contactferry.setupcomplete"},
        {"com.tamsor.contactferry.fullsync", "received com.tamsor.contactferry.fullsync",
         "Requesting full sync because: received XPC message: com.tamsor.contactferry.fullsync"},
    };
    std::size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        // Scripted before the notice is posted, because the phone may answer at once. The notice
        // doubles as the contact's identifier, which later shows whose session filled the store.
        phone_->script([&](auto& s) { s.toSend = {added(c.notice, "Alpha")}; });
        ASSERT_TRUE(platform::notify::post(c.notice));
        ASSERT_TRUE(logged(c.received));
        EXPECT_TRUE(logged(c.reason));
        // The phone, master of the store, answers with its reset session.
        auto session = phone_->endedSession(++sessions);
        ASSERT_TRUE(session);
        EXPECT_TRUE(session->sending && session->reset);
        EXPECT_FALSE(session->error);
        // The count was raised in the call above: 1 for the first notice, 2 for the second.
        ASSERT_TRUE(daemonDone(sessions));
        auto all = stored();
        // Still one contact in the second case, as the reset removes the one the first case left.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].identifier, c.notice);
    }
}

TEST_F(ContactFerryLaunchEndToEndTest, WithoutTheChannelEntitlementAnyEventEndsTheDaemonFiveSecondsLater) {
    // The daemon's job as installed, less its entitlements: its sync service cannot resume.
    const std::string jobFile = std::string(platform::testkit::kZideveDaemons) + "/" + std::string(kJob) + ".plist";
    auto job = common::plist::readFile(device_.host(jobFile));
    ASSERT_TRUE(job && job->dictionary());
    common::Dictionary keys = *job->dictionary();
    // Must remove exactly one key. If the job had no entitlements to lose, the daemon would start
    // as usual and the test would prove nothing.
    ASSERT_EQ(keys.erase("Entitlements"), 1u);
    // Unloaded before its file is replaced and loaded again after, so that the next start uses the
    // changed job.
    ASSERT_EQ(device_.zidevectl({"unload", std::string(kJob)}).status, 0);
    ASSERT_TRUE(device_.writeJob(std::string(kJob), std::move(keys)));
    ASSERT_EQ(device_.zidevectl({"load", jobFile}).status, 0);

    struct Case {
        const char* event;
        const char* what;
    } cases[] = {
        {"com.tamsor.contactferry.wynlaunchnotification", "a notice it only logs"},
        {"com.tamsor.contactferry.fullsync", "a full sync asked for"},
    };
    // Again a threshold for a growing log: the second case needs a second line of each kind.
    std::size_t exits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::notify::post(c.event));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return timesLogged("Error resuming sync service, will exit:") > exits; }));
        // The event reaches the daemon, which waits five seconds of the device's uptime.
        EXPECT_GT(device_.listedPid(std::string(kJob)), 0);
        // Moves the simulated clocks by the exit timer's full five seconds, so the test need not
        // sit through them.
        ASSERT_TRUE(device_.simulator().advanceClocks(5));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return timesLogged("CS did not startup correctly. Exiting.") > exits; }));
        // The old process must be gone before the next notice, which has to start a new daemon
        // rather than reach one that is already leaving.
        ASSERT_TRUE(platform::testkit::waitUntil(
            [&] { return device_.listedPid(std::string(kJob)) == 0 && device_.listedExitStatus(std::string(kJob)) == "255"; }));
        ++exits;
        // Matters most for the second case: its event does ask for a full sync, but the handler
        // returns before it looks at the name.
        EXPECT_EQ(timesLogged("Requesting full sync because:"), 0u);
    }
    EXPECT_TRUE(phone_->sessions().empty());
}

}  // namespace
}  // namespace contactferryd::testing
