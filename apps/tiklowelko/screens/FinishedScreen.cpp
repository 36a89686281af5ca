/*
 * Runs the last setup screen: it follows the initial sync, shows either a guided tour or a plain
 * progress view meanwhile, and decides when setup may end. Its start step can be triggered from
 * several entry points and takes effect once. Progress, crown presses, the tour's end and trips to
 * the background then change a few flags, and most of these events lead to one decision method.
 * From there the path is a sound with a fallback timer, then completion, which happens at most
 * once. A separate watchdog reports the connection as unreachable when progress stays away too
 * long.
 */
#include "apps/tiklowelko/screens/FinishedScreen.h"

#include <chrono>

#include "apps/tiklowelko/app/ButtonOverride.h"
#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/SystemSound.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"

namespace tiklowelko {

namespace automation = platform::companionsetup;
namespace companion = platform::companion;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

// A device whose ChipID equals this value gets the progress view in place of the tour.
constexpr std::int64_t kNoTourChip = 0x7002;
constexpr const char* kAutomationHelperDomain = "com.tamsor.tiklowelko.automationhelper";

// The result is dereferenced unchecked, so the shared controller must exist when this is called.
// The destructor does not rely on that and tests the pointer itself.
SetupController& setup() { return *SetupController::sharedSetupController(); }

}  // namespace

void OYWelkoFinishedViewController::registerScreen() {
    // A static local is initialised once, so the class is set up by the first screen made and the
    // later ones skip the work.
    static const bool registered = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        cls.adoptProtocol(kWelkoControllerProtocol);
        cls.addClassMethod(kControllerNeedsToRunSelector, [](const runtime::Class&, const common::Array&) { return common::Value(true); });
        // Makes the method callable by its name through the runtime; an object of another type is
        // ignored.
        cls.addMethod("continuePairedSync", [](runtime::Object& self, const common::Array&) {
            if (auto* screen = dynamic_cast<OYWelkoFinishedViewController*>(&self)) screen->continuePairedSync();
            return common::Value();
        });
        return true;
    }();
    (void)registered;
}

OYWelkoFinishedViewController::OYWelkoFinishedViewController() { registerScreen(); }

OYWelkoFinishedViewController::~OYWelkoFinishedViewController() {
    // A screen that goes away after starting but before completing may leave an unreachable report
    // standing, so the timer is dropped and the connection is reported reachable. A completed
    // screen needs neither.
    if (started_ && !completed_) {
        transportReachabilityTimer_ = {};
        if (auto controller = SetupController::sharedSetupController()) controller->transportBecameReachable();
    }
    OYInitialSyncProgressController::sharedController().removeObserver(this);
}

std::shared_ptr<OYWelkoFinishedViewController> OYWelkoFinishedViewController::self() {
    return std::dynamic_pointer_cast<OYWelkoFinishedViewController>(shared());
}

// The tour is the default: a missing ChipID also counts as yes.
bool OYWelkoFinishedViewController::showGuidedTour() {
    auto chip = platform::device::Device::shared().property("ChipID");
    return !(chip && chip->asInt64() == kNoTourChip);
}

bool OYWelkoFinishedViewController::isInMigrationSync() { return platform::pairedsync::currentSyncState().migrationSync; }

// Takes an internal install and a stored value that reads as true. A missing domain, a missing
// value or one that is not a boolean all give false.
bool OYWelkoFinishedViewController::isAutomationTesting() {
    auto prefs = common::prefs::Preferences::forDomain(kAutomationHelperDomain);
    auto value = prefs ? prefs->copyValue("_ShowInternalAutomationUI") : std::nullopt;
    return automation::OYIsInternalInstall() && value && value->asBool() == true;
}

// Runs the action once on the main queue, unless the screen is gone by then. The callers keep the
// timer in a member, which doubles as the sign that a wait is pending.
platform::Timer OYWelkoFinishedViewController::after(double seconds, std::function<void(OYWelkoFinishedViewController&)> action) {
    std::weak_ptr<ui::ViewController> weak = shared();
    return platform::Timer::start(platform::Queue::main(),
                                  std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)),
                                  platform::Repeat::Once, [weak, action] {
                                      if (auto screen = std::dynamic_pointer_cast<OYWelkoFinishedViewController>(weak.lock())) action(*screen);
                                  });
}

// These registrations are kept in the screen's list together. The compatibility one is held apart
// because it is dropped as soon as it has done its job.
void OYWelkoFinishedViewController::observe(const char* name, std::function<void(const platform::Notification&)> handler) {
    observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, platform::Queue::main(), std::move(handler)));
}

// What the Part calls init: made once the screen is in the runtime's hands.
void OYWelkoFinishedViewController::start() {
    // loadView, holdBeforeDisplaying and continuePairedSync all call this, in whatever order the
    // flow brings, so only the first call may act.
    if (started_) return;
    started_ = true;
    auto& controller = setup();
    controller.setSetupComplete(true);
    // When the trap is skipped, completion is announced right away; playHapticAndCompleteSetup
    // tests the same condition so as not to announce it twice.
    if (OYSkipSyncTrap()) {
        controller.notifyThatSetupIsComplete();
        controller.setWelkoInstanceComplete();
    }
    OYInitialSyncProgressController::sharedController().addObserver(self());
    beginMonitoringReachability();
    if (auto* delegate = SetupAppDelegate::current()) delegate->setSyncTrapEnabled(true);

    std::weak_ptr<ui::ViewController> weak = shared();
    // Wraps a handler so that it holds the screen weakly and does nothing once the screen is gone.
    auto with = [weak](auto action) {
        return [weak, action](const platform::Notification& notice) {
            if (auto screen = std::dynamic_pointer_cast<OYWelkoFinishedViewController>(weak.lock())) action(*screen, notice);
        };
    };
    makeInternalControls();
    const std::int64_t state = companion::PairedDeviceRegistry::shared().compatibilityState();
    OYSetupLog("Compatibility State %@", state == companion::kCompatibilityNormal ? "Normal" : "Not Yet Normal");
    // The present state is applied first and the observer after it handles a later change, so a
    // device that is already in the normal state needs no notification.
    if (doneButton_) doneButton_->setEnabled(state == companion::kCompatibilityNormal);
    compatibilityObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, platform::Queue::main(),
        with([](OYWelkoFinishedViewController& s, const platform::Notification& n) {
            s.enteredCompatibilityState(n.details.int64At(companion::YEPairedDeviceRegistryCompatibilityStateKey).value_or(0));
        }));
    observe(ui::kApplicationDidEnterBackgroundNotification, with([](OYWelkoFinishedViewController& s, const platform::Notification&) {
                s.didEnterBackground();
            }));
    observe(ui::kApplicationWillEnterForegroundNotification, with([](OYWelkoFinishedViewController& s, const platform::Notification&) {
                s.willEnterForeground();
            }));
    if (auto* delegate = SetupAppDelegate::current()) delegate->takeScreenAssertionExtended(kAssertionSyncTrap);
    // Exactly one of the two content controllers is made, and contentController depends on that.
    // The early return also means that crown presses are observed only with the tour.
    if (!showGuidedTour() || isInMigrationSync()) {
        progressViewController_ = ui::make<OYInitialSyncProgressViewController>();
        return;
    }
    tourViewController_ = OYGuidedTourViewController::create();
    tourViewController_->setTourDelegate(self());
    observe(OYCrownButtonTappedEventNotification, with([](OYWelkoFinishedViewController& s, const platform::Notification&) {
                s.userTappedCrown();
            }));
}

// Valid only after start, which creates one of the two; before that both pointers are null.
ui::ViewController& OYWelkoFinishedViewController::contentController() const {
    if (tourViewController_) return *tourViewController_;
    return *progressViewController_;
}

void OYWelkoFinishedViewController::loadView() {
    ViewController::loadView();
    // Must precede contentController, which has nothing to return until start has run.
    start();
    ui::ViewController& content = contentController();
    // The usual order for embedding a child: announce the move, add the controller, add its view,
    // then confirm the move.
    content.willMoveToParentViewController(this);
    addChildViewController(content.shared());
    view().addSubview(content.viewReference());
    content.didMoveToParentViewController(this);
}

void OYWelkoFinishedViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Preparing the tour early is limited to the variants for which OYScreenVariantAbove1 is
    // false.
    if (!OYScreenVariantAbove1() && tourViewController_) tourViewController_->prewarm();
    if (!automation::OYIsInternalInstall()) return;
    // The casts give the four controls a common type; a control that was not made stays null and
    // is skipped.
    for (const std::shared_ptr<ui::View>& control : {std::static_pointer_cast<ui::View>(doneButton_), std::static_pointer_cast<ui::View>(devButton_),
                                                    std::static_pointer_cast<ui::View>(carryExplanation_), std::static_pointer_cast<ui::View>(carry_)}) {
        if (control) view().addSubview(control);
    }
}

void OYWelkoFinishedViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Touches on the navigation bar are turned off, so it cannot be used to leave this screen.
    if (auto* navigation = navigationController()) navigation->navigationBar().setUserInteractionEnabled(false);
}

bool OYWelkoFinishedViewController::holdBeforeDisplaying() {
    // Starting here lets the screen follow the sync even while its display is being held back.
    start();
    const bool hold = intendedFireTimeOffset_ > 0;
    OYSetupLog("holdBeforeDisplaying (%@ %d)", objectClass()->name(), hold ? 1 : 0);
    return hold;
}

// Zero or less means no hold. Otherwise the wait counts from this call, not from the moment the
// screen would appear, and the release is sent only if both screen and delegate still exist.
void OYWelkoFinishedViewController::setHoldUntilIntendedFireTimeOffset(double seconds) {
    intendedFireTimeOffset_ = seconds;
    if (seconds <= 0) return;
    platform::Queue::main().after(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)),
                                  [weak = std::weak_ptr<ui::ViewController>(shared()), seconds] {
                                      auto screen = std::dynamic_pointer_cast<OYWelkoFinishedViewController>(weak.lock());
                                      if (!screen) return;
                                      OYSetupLog("Release Hold (%@ %f)", screen->objectClass()->name(), seconds);
                                      if (auto delegate = screen->delegate_.lock()) delegate->welkoControllerReleaseHold(*screen);
                                  });
}

void OYWelkoFinishedViewController::continuePairedSync() {
    start();
    // The global progress is a percentage while the views take a fraction, so 42 becomes 0.42.
    const double percentage = automation::OYPairingGlobalProgress();
    if (tourViewController_) tourViewController_->exerciseCollectionView()->setProgress(static_cast<float>(percentage / 100));
    if (progressViewController_) progressViewController_->setProgress(static_cast<float>(percentage / 100));
    OYSetupLog("Continuing Sync... Progress:%@ SyncComplete:%d", common::Value(percentage).description(), 0);
    // The sync may have finished before this call, in which case setup goes straight to its
    // ending; otherwise the watchdog is armed.
    if (automation::OYPairedSyncComplete()) playHapticAndCompleteSetup();
    else beginMonitoringReachability();
}

void OYWelkoFinishedViewController::progressDidChange(float fraction) {
    OYSetupLog("(Progress: %@)", common::Value(static_cast<double>(fraction)).description());
    // Any progress proves the connection works. The old timer has to be cleared first, because
    // beginMonitoringReachability leaves a pending one alone and the deadline would not move.
    transportReachabilityTimer_ = {};
    setup().transportBecameReachable();
    beginMonitoringReachability();
    if (tourViewController_) tourViewController_->exerciseCollectionView()->setProgress(fraction);
    if (progressViewController_) progressViewController_->setProgress(fraction);
}

void OYWelkoFinishedViewController::syncDidComplete() {
    OYSetupLog("syncDidComplete");
    // Set before the evaluation, which would otherwise stop at its first check.
    syncProgressComplete_ = true;
    if (tourViewController_) tourViewController_->exerciseCollectionView()->setProgress(1.0f);
    if (progressViewController_) progressViewController_->setProgress(1.0f);
    evaluateExitCriteria();
}

void OYWelkoFinishedViewController::userTappedCrown() {
    const bool requiresResponse = requiresTrindleResponse();
    if (requiresResponse) bounceButtons();
    OYSetupLog("userTappedCrown: (requiresTrindleResponse: %@ / _syncProgressComplete: %@", requiresResponse ? "YES" : "NO",
               syncProgressComplete_ ? "YES" : "NO");
    // A press counts only once the sync is done. An earlier one is not remembered, so the wearer
    // has to press again afterwards.
    if (syncProgressComplete_) crownTapped_ = true;
    evaluateExitCriteria();
}

// Finishing the tour leads directly to the sound and does not pass through evaluateExitCriteria.
void OYWelkoFinishedViewController::didCompleteTour() {
    OYSetupLog("didCompleteTour");
    playHapticAndCompleteSetup();
}

void OYWelkoFinishedViewController::enteredCompatibilityState(std::int64_t state) {
    OYSetupLog("Entered Compatibility State %d", static_cast<int>(state));
    // Other states leave the buttons and the observation as they are; the first normal state ends
    // the observation and enables both buttons.
    if (state != companion::kCompatibilityNormal) return;
    compatibilityObservation_ = {};
    if (devButton_) devButton_->setEnabled(true);
    if (doneButton_) doneButton_->setEnabled(true);
    OYSetupLog("Enabling Buttons");
}

void OYWelkoFinishedViewController::evaluateExitCriteria() {
    if (!syncProgressComplete_) {
        OYSetupLog("Sync Trap is on-going");
        return;
    }
    OYSetupLog("Clean Up Reachability Monitoring");
    // From here on the sync is complete, so silence on the connection no longer means trouble: the
    // watchdog stops and the timeout is suppressed.
    endMonitoringReachabilityAndNotify();
    setup().calvrenController().setShouldSuppressTransportReachabilityTimeout(true);
    enum class Outcome { Now, Haptic, Wait } outcome;
    // The order of these checks is their priority. Automation leaves even when a choice is still
    // owed, and an owed choice holds back all the later reasons to exit.
    if (isAutomationTesting()) {
        OYSetupLog("[Internal] Automation Run! Let's exit immediately.");
        outcome = Outcome::Now;
    } else if (requiresTrindleResponse()) {
        OYSetupLog("[Internal] Still waiting for user to pick Dev/Carry.");
        outcome = Outcome::Wait;
    } else if (OYSkipSyncTrap()) {
        OYSetupLog("[Internal] Skipping SyncTrap.");
        outcome = Outcome::Haptic;
    } else if (!tourViewController_) {
        // Without a tour there is no crown press to wait for, so the finished sync is enough.
        OYSetupLog("Legacy sync-trap- let's exit");
        outcome = Outcome::Haptic;
    } else if (userAttentionHasWandered_) {
        // A wearer who has turned away is not expected to press the crown; the sound is to tell
        // them that setup is done.
        OYSetupLog("Sync Completed While User was Distracted.");
        outcome = Outcome::Haptic;
    } else {
        OYSetupLog("Guided Tour!");
        OYSetupLog(crownTapped_ ? "User pressed Crown let's exit!" : "Still waiting for user to press crown...");
        outcome = crownTapped_ ? Outcome::Haptic : Outcome::Wait;
    }
    // A second reason to exit while the sound is already playing ends the wait. For example, a
    // crown press during the sound completes setup at once instead of starting the sound again.
    if (outcome == Outcome::Now || (outcome == Outcome::Haptic && hapticStarted_)) {
        OYSetupLog("[Conclusion: Exit Immediately!]");
        completeAndDismissSetup();
    } else if (outcome == Outcome::Haptic) {
        OYSetupLog("[Conclusion: Play Haptic...]");
        playHapticAndCompleteSetup();
    } else {
        OYSetupLog("[Conclusion: Still waiting...]");
    }
}

void OYWelkoFinishedViewController::stopObservingProgress() { OYInitialSyncProgressController::sharedController().removeObserver(this); }

void OYWelkoFinishedViewController::playHapticAndCompleteSetup() {
    OYSetupLog("Sync Did Complete! _hapticStarted: %d", hapticStarted_ ? 1 : 0);
    hapticStarted_ = true;
    // Progress no longer matters once the ending has begun, so this screen leaves the observers
    // before the sound starts.
    stopObservingProgress();
    std::weak_ptr<ui::ViewController> weak = shared();
    // The completion is registered before the sound is played, so its end cannot be missed.
    platform::media::AudioServicesAddSystemSoundCompletion(kCompletionSound, platform::Queue::main(), [weak](platform::media::SystemSoundID) {
        if (auto screen = std::dynamic_pointer_cast<OYWelkoFinishedViewController>(weak.lock())) screen->audioAndHapticHasCompletedPlaying();
    });
    platform::media::AudioServicesPlaySystemSound(kCompletionSound);
    // Ends the wait if the sound's completion does not arrive in time. The stored timer is also
    // what audioAndHapticHasCompletedPlaying tests to see whether the ending is still pending.
    hapticFallbackTimer_ = after(kHapticFallbackSeconds, [](OYWelkoFinishedViewController& screen) {
        OYSetupLog("hapticFallbackFired:");
        screen.audioAndHapticHasCompletedPlaying();
    });
    if (!OYSkipSyncTrap()) {
        if (auto* delegate = SetupAppDelegate::current()) delegate->takeScreenAssertionExtended(kAssertionSyncTrap);
        setup().notifyThatSetupIsComplete();
        setup().setWelkoInstanceComplete();
    }
}

void OYWelkoFinishedViewController::audioAndHapticHasCompletedPlaying() {
    OYSetupLog("_audioAndHapticHasCompletedPlaying");
    // The sound's end and the fallback: the first wins, the other finds nothing left to do.
    if (!hapticFallbackTimer_) return;
    hapticFallbackTimer_.cancel();
    hapticFallbackTimer_ = {};
    // The registration is removed so that a later play of the same sound does not call back here.
    platform::media::AudioServicesRemoveSystemSoundCompletion(kCompletionSound);
    completeAndDismissSetup();
}

void OYWelkoFinishedViewController::completeAndDismissSetup() {
    // Several paths can arrive here, and the flag lets one of them through. It also tells the
    // destructor that there is no unfinished sync to tidy up after.
    if (completed_) return;
    completed_ = true;
    OYSetupLog("_completeAndDismissSetup");
    // A failed report is only logged; the screen still goes on to end setup.
    if (auto reported = companion::initialLocalSyncCompletedForServices(std::nullopt); !reported)
        OYSetupLog("Cannot report the initial local sync complete: %@", reported.error());
    if (auto* delegate = SetupAppDelegate::current()) delegate->setSyncTrapEnabled(false);
    setup().suspendApp();
}

void OYWelkoFinishedViewController::beginMonitoringReachability() {
    OYSetupLog("_syncComplete? %d _syncProgressComplete %d", 0, syncProgressComplete_ ? 1 : 0);
    // A pending timer is kept and not extended, and after the sync has completed none is started.
    if (transportReachabilityTimer_ || syncProgressComplete_) return;
    transportReachabilityTimer_ = after(kWatchdogSeconds, [](OYWelkoFinishedViewController& screen) { screen.syncTrapBecameUnreachable(); });
}

void OYWelkoFinishedViewController::endMonitoringReachabilityAndNotify() {
    // The timer may already have fired or never been armed, so it is cancelled only when present;
    // the reachable report goes out either way.
    if (transportReachabilityTimer_) transportReachabilityTimer_.cancel();
    transportReachabilityTimer_ = {};
    setup().transportBecameReachable();
}

void OYWelkoFinishedViewController::syncTrapBecameUnreachable() {
    // The fired timer is cleared so that the next progress can arm a new one, after it has
    // reported the connection reachable again.
    transportReachabilityTimer_ = {};
    setup().transportBecameUnreachable();
}

void OYWelkoFinishedViewController::cleanupAttentionTimers() {
    OYSetupLog("_cleanupAttentionTimers");
    // The two timers belong to opposite directions, and clearing both on each change keeps a stale
    // one from firing after the app has moved the other way.
    userAttentionInactivityTimer_ = {};
    userAttentionActivityTimer_ = {};
}

void OYWelkoFinishedViewController::didEnterBackground() {
    OYSetupLog("didEnterBackground:");
    cleanupAttentionTimers();
    if (userAttentionHasWandered_) return;
    // Only a stay in the background of the full length counts as wandering. The exit is then
    // evaluated at once, because a sync that was waiting for the crown may now end without it.
    userAttentionInactivityTimer_ = after(kAttentionWanderSeconds, [](OYWelkoFinishedViewController& screen) {
        OYSetupLog("_userAttentionDidWander:");
        screen.cleanupAttentionTimers();
        screen.userAttentionHasWandered_ = true;
        screen.evaluateExitCriteria();
    });
}

void OYWelkoFinishedViewController::willEnterForeground() {
    OYSetupLog("willEnterForeground:");
    cleanupAttentionTimers();
    // A short absence needs nothing more, since the cleanup has already stopped the wander timer.
    // After a long one the flag falls only when the app stays in front for the whole return time;
    // going back earlier cancels that timer and the flag stays set.
    if (!userAttentionHasWandered_) return;
    userAttentionActivityTimer_ = after(kAttentionReturnSeconds, [](OYWelkoFinishedViewController& screen) {
        OYSetupLog("_userAttentionDidReturn:");
        screen.cleanupAttentionTimers();
        screen.userAttentionHasWandered_ = false;
    });
}

}  // namespace tiklowelko
