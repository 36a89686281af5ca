// The finish screen and the sync trap as the phone drives them: its push, the first sync's
// progress published by the paired sync framework, the completion sound (or its fallback), the
// reports at the end and the dismissal; the watchdog of a stalled sync; the attention rule; and
// the progress source on its own.
#include "apps/tiklowelko/screens/FinishedScreen.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/app/ButtonOverride.h"
#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "common/log/Capture.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companionsetup/ProgressView.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/media/SystemSound.h"
#include "platform/pairedsync/SyncState.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Button.h"

namespace tiklowelko {
namespace {

namespace ps = platform::pairedsync;
namespace ui = platform::ui;

class FinishedScreenTest : public testing::LaunchedSetupAppTest {
protected:
    void SetUp() override {
        LaunchedSetupAppTest::SetUp();
        // The chip without the guided tour, so tests on this fixture get the plain progress screen
        // and need no crown press. It is set before onFinishScreen() launches the app.
        ASSERT_TRUE(device_->setProperties({{"ChipID", 0x7002}}));
    }
    // The phone pushes the finish screen over a placeholder.
    OYWelkoFinishedViewController& onFinishScreen() {
        // Device properties and preferences that steer the screen must be set before this call. It
        // waits both for the screen to be on top and for the navigation to finish, so that a test
        // doesn't act in the middle of a push. EXPECT is used because a fatal assertion can't
        // stand in a function that returns a value.
        launch();
        setup().pushControllerType(3, 0);
        settle();
        setup().pushControllerType(10, 0);
        EXPECT_TRUE(until([&] { return top<OYWelkoFinishedViewController>() != nullptr && setup().pendingNavigationOperations() == 0; }))
            << topClass();
        return *top<OYWelkoFinishedViewController>();
    }
    // Progress is given in percent, so 37 reaches the screen as 0.37. The last field is false
    // here; the migration test publishes its own state with true.
    void publish(std::int64_t progress, std::uint32_t state) { ASSERT_TRUE(ps::publishSyncState({"Syncing", progress, state, false})); }
    // Counts the dismissals the shell has recorded. A missing list reads as 0, so the tests can
    // ask before the first one.
    std::size_t dismissals() {
        const common::Value state = platform::shell::testing::shellStateForTesting();
        const common::Value* list = state.find("Dismissals");
        return list && list->array() ? list->array()->size() : 0;
    }
    // Gives nullopt both for a domain that can't be opened and for a missing key, so comparing
    // with a value simply fails in either case.
    std::optional<common::Value> appValue(const char* key) {
        auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
        return prefs ? prefs->copyValue(key) : std::nullopt;
    }
};

TEST_F(FinishedScreenTest, TheSyncTrapHoldsUntilTheSyncIsCompleteThenTheSoundEndsTheSetup) {
    auto& screen = onFinishScreen();
    EXPECT_FALSE(OYWelkoFinishedViewController::showGuidedTour());
    ASSERT_TRUE(screen.progressViewController());
    // The setup is already marked done when the screen arrives, while the sync is still to come;
    // the key for all steps finished is checked only after completion.
    EXPECT_EQ(appValue(platform::setupsupport::PSTikloSetupDoneKey), common::Value(true));
    EXPECT_TRUE(appValue(platform::setupsupport::PSTikloSetupVersionKey));
    EXPECT_TRUE(delegate_->syncTrapEnabled());
    EXPECT_TRUE(screen.watchdogRunning());

    publish(37, ps::kSyncProgressStateSyncing);
    // The published state arrives asynchronously, so the test waits for some progress first and
    // then checks the exact value.
    ASSERT_TRUE(until([&] { return screen.progressViewController()->progress() > 0; }));
    EXPECT_FLOAT_EQ(screen.progressViewController()->progress(), 0.37f);
    EXPECT_EQ(dismissals(), 0u);

    publish(100, ps::kSyncProgressStateComplete);
    ASSERT_TRUE(until([&] { return screen.hapticStarted(); }));
    // Comparing the whole list also proves that the sound was played once. 1488 is
    // kCompletionSound.
    EXPECT_EQ(platform::media::playedSystemSounds(), (std::vector<platform::media::SystemSoundID>{1488}));
    EXPECT_EQ(appValue(platform::setupsupport::PSSetupFinishedAllStepsKey), common::Value(true));
    // The sound's end (half a second) completes: the phone hears the first sync over, the trap
    // opens, and the shell gets the app's picture.
    ASSERT_TRUE(phoneHearsRegistry(platform::companion::protocol::kInitialLocalSyncCompletedNotice));
    // Counts the first dismissal. The advance of 5 s below passes the 3 s fallback, and a second
    // completion would raise the count to 2.
    ASSERT_TRUE(until([&] { return dismissals() == 1; }));
    EXPECT_FALSE(delegate_->syncTrapEnabled());
    advance(5);  // the fallback finds nothing left to do
    drain();
    EXPECT_EQ(dismissals(), 1u);
}

TEST_F(FinishedScreenTest, ASoundThatNeverEndsGivesWayToTheFallbackAfterThreeSeconds) {
    // A duration of -1 stands for a sound that never reports its end, which leaves the fallback
    // timer as the one way out.
    ASSERT_TRUE(device_->setProperties({{platform::media::kSystemSoundDurationProperty, -1}}));
    auto& screen = onFinishScreen();
    common::log::Capture capture;
    publish(100, ps::kSyncProgressStateComplete);
    ASSERT_TRUE(until([&] { return screen.hapticStarted(); }));
    // The two steps bracket the limit: 2.9 s is short of the 3 s fallback, and 3.1 s in total is
    // past it.
    advance(2.9);
    drain();
    EXPECT_EQ(dismissals(), 0u);
    advance(0.2);
    ASSERT_TRUE(until([&] { return dismissals() == 1; }));
    EXPECT_TRUE(capture.contains("hapticFallbackFired:"));
}

TEST_F(FinishedScreenTest, AStalledSyncReportsTheLinkLostAndProgressBringsItBack) {
    auto& screen = onFinishScreen();
    // One second short of the 480 s watchdog, so nothing may be presented yet; the next 1.5 s
    // bring the total to 480.5.
    advance(479);
    drain();
    EXPECT_EQ(setup().navigationController()->presentedViewController(), nullptr);
    advance(1.5);
    settle();
    // The cast gives null when nothing is presented or when it is another kind of controller, so
    // the assertion covers both.
    auto* sheet = dynamic_cast<ui::AlertSheetController*>(setup().navigationController()->presentedViewController());
    ASSERT_TRUE(sheet);
    // New progress must take the sheet down and leave the watchdog running. The second stall
    // therefore needs a full period again, hence the 481 s that follow.
    publish(40, ps::kSyncProgressStateSyncing);
    ASSERT_TRUE(until([&] { return setup().navigationController()->presentedViewController() == nullptr; }));
    EXPECT_TRUE(screen.watchdogRunning());

    // Stalled again; the wearer resets from the sheet inside the sync trap: the device is erased.
    advance(481);
    settle();
    sheet = dynamic_cast<ui::AlertSheetController*>(setup().navigationController()->presentedViewController());
    ASSERT_TRUE(sheet);
    common::log::Capture capture;
    // The first choice is the reset. What follows checks its effects in turn: the erase request to
    // the device, the log lines, the unpairing in the registry and the trap's release.
    ASSERT_TRUE(sheet->choose(0));
    ASSERT_TRUE(until([&] { return device_->powerChangeRequests() && !device_->powerChangeRequests()->empty(); }));
    const std::string* kind = (*device_->powerChangeRequests())[0].stringAt("Kind");
    EXPECT_EQ(kind ? *kind : "", "Erase");
    EXPECT_TRUE(capture.contains("Aborted With Reason (User Reset Welko)."));
    EXPECT_TRUE(capture.contains("Attempting to unpair and obliterate..."));
    // The registry was asked to unpair and obliterate.
    std::optional<common::Value> state;
    // The file is read afresh on each try, and one that is missing or can't be read counts as
    // empty, so the wait goes on. The value is kept outside the lambda because the options pointer
    // below points into it.
    ASSERT_TRUE(until([&] {
        state = common::plist::readFile(common::fs::hostPath(platform::companion::kRegistryStatePath)).value_or(common::Value());
        const common::Value* unpairs = state->find("Unpairs");
        return unpairs && unpairs->array() && !unpairs->array()->empty();
    }));
    const common::Value* options = state->find("Unpairs")->array()->front().find("Options");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->boolAt(platform::companion::kUnpairObliterateOption), true);
    EXPECT_FALSE(delegate_->syncTrapEnabled());
}

// Two limits are tested from both sides: 29 s away is too short and 30.5 s is enough; 1 s back is
// too short and 2.5 s is enough.
TEST_F(FinishedScreenTest, AttentionWandersAfterThirtySecondsAwayAndReturnsAfterTwoBack) {
    auto& screen = onFinishScreen();
    app_->setShellState(ui::ShellState::Background);
    // Draining between the state change and the advance lets the screen handle the change before
    // the clock moves.
    drain();
    advance(29);
    drain();
    EXPECT_FALSE(screen.userAttentionHasWandered());
    advance(1.5);
    drain();
    EXPECT_TRUE(screen.userAttentionHasWandered());
    // Back for less than two seconds, then away again: still wandered.
    app_->setShellState(ui::ShellState::Active);
    drain();
    advance(1);
    drain();
    app_->setShellState(ui::ShellState::Background);
    drain();
    // Five seconds are far below the 30 s limit, so the flag can be true here only because the
    // short return did not clear it.
    advance(5);
    drain();
    EXPECT_TRUE(screen.userAttentionHasWandered());
    app_->setShellState(ui::ShellState::Active);
    drain();
    advance(2.5);
    drain();
    EXPECT_FALSE(screen.userAttentionHasWandered());
}

// Keeps fractions and completions apart, so a test can see that a completion brings no fraction
// with it.
class ProgressRecorder : public OYInitialSyncProgressObserver {
public:
    void progressDidChange(float fraction) override { fractions.push_back(fraction); }
    void syncDidComplete() override { ++completions; }
    std::vector<float> fractions;
    int completions = 0;
};

// No filtering: every state goes on; complete goes on as completion only; a recorder added twice
// is told once; a recorder gone is no longer told.
TEST_F(FinishedScreenTest, TheProgressSourcePassesEveryChangeToTheObserversThatRemain) {
    // The controller is shared by the whole process, which is why the observers are removed at the
    // end of this part.
    auto& source = OYInitialSyncProgressController::sharedController();
    auto kept = std::make_shared<ProgressRecorder>();
    auto gone = std::make_shared<ProgressRecorder>();
    source.addObserver(kept);
    source.addObserver(kept);  // one entry: told once
    source.addObserver(gone);
    source.progressDidChange(37, ps::kSyncProgressStateSyncing);
    // Drops the only owner. The source must not keep the recorder alive, and the observer count of
    // 1 below shows that its entry is gone.
    gone.reset();
    // A step back from 37 to 20 is passed on as it is; the source doesn't force progress to rise.
    source.progressDidChange(20, ps::kSyncProgressStateSyncing);
    // The 50 given with the complete state never reaches the fractions, and repeating the state
    // counts as a second completion.
    source.progressDidChange(50, ps::kSyncProgressStateComplete);
    source.progressDidChange(50, ps::kSyncProgressStateComplete);
    EXPECT_THAT(kept->fractions, ::testing::ElementsAre(0.37f, 0.2f));
    EXPECT_EQ(kept->completions, 2);
    EXPECT_TRUE(source.complete());
    EXPECT_EQ(source.observerCount(), 1u);
    source.removeAllObservers();

    // A progress given before the screen's view exists shows once it is made.
    auto screen = ui::make<OYInitialSyncProgressViewController>();
    // Set while there is no view; the first call of view() below makes it, and the ring must start
    // at 0.6.
    screen->setProgress(0.6f);
    auto* ring = dynamic_cast<platform::companionsetup::OYCalvrenProgressView*>(&screen->view());
    ASSERT_TRUE(ring);
    EXPECT_FLOAT_EQ(static_cast<float>(ring->currentProgress()), 0.6f);
}

}  // namespace
}  // namespace tiklowelko

namespace tiklowelko {
namespace {

// The tour fills the wait on every chip but 0x7002: the end waits for the wearer.
class FinishedScreenTourTest : public FinishedScreenTest {
protected:
    void SetUp() override {
        FinishedScreenTest::SetUp();
        // Must follow the base SetUp(), which sets 0x7002; this later value replaces it before the
        // app is launched.
        ASSERT_TRUE(device_->setProperties({{"ChipID", 0x8010}}));
    }
};

// The crown is pressed twice, once before the sync is complete and once after, and only the second
// press may end the setup.
TEST_F(FinishedScreenTourTest, TheTourShowsTheProgressAndTheEndWaitsForACrownPressAfterCompletion) {
    auto& screen = onFinishScreen();
    ASSERT_TRUE(screen.tourViewController());
    EXPECT_FALSE(screen.progressViewController());
    auto& list = *screen.tourViewController()->exerciseCollectionView();
    // Variant 1: the exercises were pre-warmed when the screen's view loaded.
    ASSERT_TRUE(list.exercisePageControllersMapping());
    // The tour's own list shows the progress here, since this chip has no separate progress
    // screen.
    publish(37, ps::kSyncProgressStateSyncing);
    ASSERT_TRUE(until([&] { return list.progress() > 0; }));
    EXPECT_FLOAT_EQ(list.progress(), 0.37f);

    platform::NotificationCenter::defaultCenter().post(OYCrownButtonTappedEventNotification);  // too early: not kept
    drain();
    // Created before the state is published, so that the lines logged on completion fall within
    // the capture.
    common::log::Capture capture;
    publish(100, ps::kSyncProgressStateComplete);
    ASSERT_TRUE(until([&] { return screen.syncProgressComplete(); }));
    drain();
    EXPECT_TRUE(capture.contains("Still waiting for user to press crown..."));
    EXPECT_FALSE(screen.hapticStarted());
    // Shows that the early press left no trace; had it been remembered, the completion would have
    // started the haptic by itself.
    EXPECT_FALSE(screen.crownTapped());
    platform::NotificationCenter::defaultCenter().post(OYCrownButtonTappedEventNotification);
    ASSERT_TRUE(until([&] { return screen.hapticStarted(); }));
    EXPECT_TRUE(capture.contains("User pressed Crown let's exit!"));
    ASSERT_TRUE(until([&] { return dismissals() == 1; }));
}

// The wandering comes first and the completion second, with the app still in the background. No
// crown press is posted, so the lost attention alone must allow the exit.
TEST_F(FinishedScreenTourTest, ThirtySecondsAwayEndTheTourWithoutACrownPress) {
    auto& screen = onFinishScreen();
    app_->setShellState(ui::ShellState::Background);
    drain();
    // Half a second past the 30 s limit for wandering attention.
    advance(30.5);
    drain();
    ASSERT_TRUE(screen.userAttentionHasWandered());
    common::log::Capture capture;
    publish(100, ps::kSyncProgressStateComplete);
    ASSERT_TRUE(until([&] { return screen.hapticStarted(); }));
    EXPECT_TRUE(capture.contains("Sync Completed While User was Distracted."));
}

TEST_F(FinishedScreenTourTest, StartInTheToursAlertEndsTheSetup) {
    auto& screen = onFinishScreen();
    auto& list = *screen.tourViewController()->exerciseCollectionView();
    // Opens an exercise over the tour, so the completion arrives while the wearer is inside one.
    // The tour then shows an alert instead of ending.
    list.collectionView()->selectItemFromUser({1, 0});
    settle();
    ASSERT_TRUE(screen.tourViewController()->presentedViewController());
    publish(100, ps::kSyncProgressStateComplete);
    ASSERT_TRUE(until([&] { return list.syncCompleteController() != nullptr; }));
    settle();
    // The alert alone doesn't end the setup; the haptic starts only after its first choice is
    // taken.
    EXPECT_FALSE(screen.hapticStarted());
    ASSERT_TRUE(list.syncCompleteController()->choose(0));
    settle();
    ASSERT_TRUE(until([&] { return screen.hapticStarted(); }));
}

TEST_F(FinishedScreenTourTest, AMigrationSyncShowsThePlainProgressAndEndsWithoutWaiting) {
    // Published before the screen is pushed, because the screen picks its content as it is set up.
    // The chip would otherwise bring the tour, so the migration flag alone makes the difference.
    ASSERT_TRUE(ps::publishSyncState({"Migrating", 10, ps::kSyncProgressStateSyncing, true}));
    auto& screen = onFinishScreen();
    EXPECT_FALSE(screen.tourViewController());
    ASSERT_TRUE(screen.progressViewController());
    // This state no longer carries the migration flag, yet the screen still ends without a crown
    // press.
    publish(100, ps::kSyncProgressStateComplete);
    ASSERT_TRUE(until([&] { return screen.hapticStarted(); }));
}

}  // namespace
}  // namespace tiklowelko

namespace tiklowelko {
namespace {

// The exit rules once the first sync is complete (no tour on this chip): the automation run
// leaves at once, but only on an internal install; an internal install otherwise waits for the
// Carry/dev choice; anything else plays the sound and leaves.
struct ExitCase {
    const char* name;
    bool internal;
    bool automation;
    // Now means dismissed without the haptic, Sound means the haptic plays and the dismissal
    // follows, and Wait means held until a button is pressed, after which it goes as for Sound.
    enum { Now, Sound, Wait } outcome;
    // Lets the test framework name the case in a failure message instead of dumping the struct's
    // bytes.
    friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
};

class FinishedScreenExitTest : public FinishedScreenTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(FinishedScreenExitTest, TheCompletedSyncEndsAsTheRulesSay) {
    const ExitCase& c = GetParam();
    // Both settings are made before the launch, so the screen already finds them when it creates
    // its controls.
    ASSERT_TRUE(device_->setProperties({{"InternalBuild", c.internal}}));
    auto helper = common::prefs::Preferences::forDomain("com.tamsor.tiklowelko.automationhelper");
    ASSERT_TRUE(helper && helper->setValue("_ShowInternalAutomationUI", c.automation));
    auto& screen = onFinishScreen();
    publish(100, ps::kSyncProgressStateComplete);
    ASSERT_TRUE(until([&] { return screen.syncProgressComplete(); }));
    // Lets the exit run as far as it can without the clock being moved, so that the Now case can
    // check the dismissal directly.
    settle();
    switch (c.outcome) {
        case ExitCase::Now:
            EXPECT_EQ(dismissals(), 1u);
            // Rules out the ordinary path: the dismissal must have come without the sound and
            // haptic.
            EXPECT_FALSE(screen.hapticStarted());
            break;
        case ExitCase::Sound:
            EXPECT_TRUE(screen.hapticStarted());
            EXPECT_TRUE(until([&] { return dismissals() == 1; }));
            break;
        case ExitCase::Wait:
            // Well past the 3 s fallback, so a missing dismissal means the exit is held and not
            // just late.
            advance(10);
            drain();
            EXPECT_FALSE(screen.hapticStarted());
            EXPECT_EQ(dismissals(), 0u);
            ASSERT_TRUE(screen.carry());
            // Sends the event the button's target is registered for, so the press goes through
            // buttonPressed() as a real one would. The sync is already complete, so the choice was
            // the last thing holding the exit.
            screen.carry()->sendActions(ui::ControlEvent::TouchUpInside);
            settle();
            EXPECT_TRUE(screen.hapticStarted());
            EXPECT_TRUE(until([&] { return dismissals() == 1; }));
            break;
    }
}

// Covers all four combinations of the two flags. Automation changes the outcome only on an
// internal install: elsewhere the result is Sound with or without it. The generator uses the case
// names as test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rules, FinishedScreenExitTest,
                         ::testing::Values(ExitCase{"AutomationOnAnInternalInstall", true, true, ExitCase::Now},
                                           ExitCase{"AutomationElsewhere", false, true, ExitCase::Sound},
                                           ExitCase{"InternalWaitsForCarryOrDev", true, false, ExitCase::Wait},
                                           ExitCase{"Plain", false, false, ExitCase::Sound}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tiklowelko
