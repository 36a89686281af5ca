// A migration on a locked device that was never unlocked since boot: no plug-in runs before the
// wearer unlocks through the unlock screen, which is brought up again until they have.

#include <gmock/gmock.h>

#include "platform/migration/testing/MigrationTestSupport.h"
#include "platform/systemapps/SystemAppsTestSupport.h"

namespace pivrantor {
namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
using PivrantorTest = MigrationDeviceTest;

using ::testing::ElementsAre;
namespace apps = platform::systemapps::testing;

constexpr const char* kPasscode = "1234";

class PivrantorUnlockTest : public MigrationDeviceTest {
protected:
    // Sets a passcode and restarts the simulated device, which then boots locked.
    void bootLockedNeverUnlocked() {
        boot({"TestSucceedMigrator"});
        ASSERT_TRUE(device_->simulator().setPasscode(kPasscode));
        ASSERT_EQ(device_->zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto state = device_->simulator().lockState();
            return state && state->locked && !state->unlockedSinceBoot;
        }));
        setBuilds(kBuildA, kBuildB);
        ASSERT_TRUE(apps::installStandInApp(WRIST_ALTERNATE_APP_STANDIN, "com.tamsor.PivrantMonitor", "PivrantMonitor",
                                            {"wait-notification com.tamsor.PivrantMonitor.terminate"}));
    }
};

TEST_F(PivrantorUnlockTest, UnlockScreenIsBroughtUpAgainUntilTheDeviceIsUnlocked) {
    bootLockedNeverUnlocked();
    ASSERT_TRUE(apps::installStandInApp(WRIST_ALTERNATE_APP_STANDIN, "com.tamsor.Foreshell", "Foreshell",
                                        {"exit 1", "exit 0", "wait-unlock"}));
    PendingRequest migration = startRequest(msg(PivrantorRequest::Migrate));

    // A failing exit, then a clean exit while still locked: both bring it up again.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return apps::launches("Foreshell").size() == 3; }));
    EXPECT_TRUE(device_->waitForLogLine(daemonLog(), "Unlock screen exited with code 1. Bringing it up again."));
    EXPECT_TRUE(device_->waitForLogLine(daemonLog(), "Unlock screen exited with code 0, but we're still not unlocked!"));
    auto phase = request(msg(PivrantorRequest::MigrationPhaseDescription), kPlainClient);
    ASSERT_TRUE(phase);
    EXPECT_EQ(*phase->stringAt(kDescriptionKey), "Waiting for user unlock");
    EXPECT_TRUE(runs().empty());

    ASSERT_TRUE(device_->simulator().unlock(std::string(kPasscode)));
    auto reply = finish(migration);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->int64At(kMigrationResultKey), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    EXPECT_THAT(runs(), ElementsAre("TestSucceedMigrator.migrator 100000"));
    EXPECT_EQ(apps::launches("Foreshell").size(), 3u);
    // The monitor app ran for the length of the run and was asked to end.
    EXPECT_THAT(apps::launches("PivrantMonitor"), ElementsAre("wait-notification com.tamsor.PivrantMonitor.terminate"));
    EXPECT_TRUE(device_->waitForLogLine(daemonLog(), "Monitor exited with status 0."));
}

TEST_F(PivrantorUnlockTest, AnUnlockScreenThatCannotBeStartedGivesTheRunUpWithoutRecordingTheBuild) {
    bootLockedNeverUnlocked();  // and no unlock screen installed
    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedWithFailure));
    EXPECT_EQ(logCount("Unlock screen app com.tamsor.Foreshell failed to launch"), 5u);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(MigrationEnvironment::open()->lastBuildVersion(), kBuildA);
    auto needed = request(msg(PivrantorRequest::IsMigrationNeeded), kPlainClient);
    ASSERT_TRUE(needed);
    EXPECT_EQ(needed->boolAt(kIsMigrationNeededKey), true);
}

}  // namespace
}  // namespace pivrantor
