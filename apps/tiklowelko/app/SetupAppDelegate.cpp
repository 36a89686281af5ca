#include "apps/tiklowelko/app/SetupAppDelegate.h"

#include <chrono>

#include "apps/tiklowelko/app/ButtonOverride.h"
#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/RegistryDevice.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/AudioSession.h"
#include "platform/notify/Notify.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace tiklowelko {

namespace companion = platform::companion;
namespace cs = platform::companionsetup;
namespace ui = platform::ui;

namespace {

SetupAppDelegate*& installed() {
    static SetupAppDelegate* delegate = nullptr;
    return delegate;
}

struct AssertionReason {
    const char* name;
    double timeout;
};
AssertionReason assertionReason(std::int64_t reason) {
    switch (reason) {
        case kAssertionPairing: return {"Pairing", 300};
        case kAssertionLaunch: return {"Launch", 60};
        case kAssertionSyncTrap: return {"SyncTrap", 60};
        default: return {"Normal", 60};
    }
}

struct AbortText {
    const char* log;
    const char* reason;
};
AbortText abortText(std::int64_t reason) {
    const char* user = companion::YEPairedDeviceRegistryAbortPairingUserRequested;
    switch (reason) {
        case kAbortMessageSendFailed: return {"Message Send Failed", "MessageSendFailed"};
        case kAbortPairingTimeout: return {"Pairing Time Out", "PairingTimeout"};
        case kAbortPairingFailure: return {"Pairing Failure", "PairingFailure"};
        case kAbortBackgroundAssertionExpired: return {"Background Assertion Expired", "BackgroundAssertionExpired"};
        case kAbortCancelledPinPath: return {"Cancelled Pin Path", user};
        case kAbortUserResetDeadTransport: return {"User Reset Dead Transport", "UserResetDeadTransport"};
        case kAbortUserResetWelko: return {"User Reset Welko", user};
        case kAbortUserDismissedPairingController: return {"User Dismissed Pairing Controller", user};
        default: return {"Unknown Reason", "UnknownReason"};
    }
}

std::optional<common::prefs::Preferences> appDefaults() {
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    if (!prefs) return std::nullopt;
    return std::move(*prefs);
}

bool appBool(const char* key) {
    auto prefs = appDefaults();
    auto value = prefs ? prefs->copyValue(key) : std::nullopt;
    return value && value->asBool().value_or(false);
}

void storeConnectionCode(const char* key, std::int64_t code) {
    auto prefs = common::prefs::Preferences::forDomain(cs::OYCalvrenConnectionIdentifier);
    if (!prefs || !prefs->setValue(key, code)) OYSetupLog("Cannot store %{public}s", key);
}

SetupController& setup() { return *SetupController::sharedSetupController(); }

}  // namespace

SetupAppDelegate::SetupAppDelegate() = default;

SetupAppDelegate::~SetupAppDelegate() {
    if (installed() == this) installed() = nullptr;
}

SetupAppDelegate* SetupAppDelegate::current() { return installed(); }

std::vector<std::string> SetupAppDelegate::allowedAlertServices() {
    return {kSetupAlertServiceIdentifier,
            cs::OYCalvrenBraskReachabilityAlertService,
            "com.tamsor.mirrel.shutdown",
            "com.tamsor.shellui.passcode-alert",
            "com.tamsor.qrnd.charge.alert",
            "com.tamsor.Horwick.chargingalert",
            "com.tamsor.nimbra.zolvardeviced.postWipeAlert",
            "com.tamsor.tiklophone.emergencyAlert"};
}

void SetupAppDelegate::observe(const char* name, std::function<void(const platform::Notification&)> handler) {
    observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, std::nullopt, std::move(handler)));
}

void SetupAppDelegate::applicationDidFinishLaunching(ui::Application& app) {
    installed() = this;
    if (cs::OYIsInternalInstall())
        cs::kCompanionLog.log("OYCalvrenVersion: %{public}s", cs::OYCalvrenSupportVersion().value_or("(null)"));
    alertAssertion_ = platform::shell::Assertion::alertSuppression(allowedAlertServices());
    // The films' sound mixes with whatever else plays; a refusal changes nothing here.
    (void)platform::media::AudioSession::sharedInstance().setCategory(platform::media::AudioSessionCategory::Playback,
                                                                       platform::media::kAudioSessionMixWithOthers);
    loadForcedSUState();
    initialLaunch_ = true;
    app.setStatusBarHidden(true);
    app.setStatusBarHidden(true, 0);
    OYSetupLog("PSTikloSetupAssistantWantToRun() %d", platform::setupsupport::PSTikloSetupAssistantWantToRun() ? 1 : 0);
    OYSetupLog("OYTikloRegistryWantsWelko() %d", platform::setupsupport::OYTikloRegistryWantsWelko() ? 1 : 0);
    OYButtonEventOverrideController::sharedController().beginOverridingEventTypes(kAllButSideButtonHeld);

    std::weak_ptr<SetupAppDelegate*> weak = self_;
    auto on = [weak](auto member) {
        return [weak, member](const platform::Notification& notice) {
            if (auto self = weak.lock()) member(**self, notice);
        };
    };
    observe(cs::OYNotifyClientOfActivityNotification, on([](SetupAppDelegate& d, const platform::Notification&) { d.updateForRemoteActivity(); }));
    observe(OYAdvertisingControllerUnpairingStarted, on([](SetupAppDelegate& d, const platform::Notification& n) { d.deviceUnpaired(n); }));
    observe(OYAdvertisingControllerPairingFailed, on([](SetupAppDelegate& d, const platform::Notification& n) { d.pairingFailed(n); }));
    observe("OYMagicCodePairingFailed", on([](SetupAppDelegate& d, const platform::Notification&) { d.pairingTimeout(); }));
    observe(cs::OYCalvrenMessageFailedToSend, on([](SetupAppDelegate& d, const platform::Notification& n) { d.messageSendFailed(n); }));
    for (const char* tap : {OYCrownButtonTappedEventNotification, OYCrownButtonDoubleTappedEventNotification,
                            OYSideButtonTappedEventNotification, OYSideButtonButtonDoubleTappedEventNotification})
        observe(tap, on([](SetupAppDelegate& d, const platform::Notification&) { d.userTappedButton(); }));
    observe(OYCrownButtonHeldEventNotification, on([](SetupAppDelegate& d, const platform::Notification&) { d.userHeldButton(); }));
    observe(companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification,
            on([](SetupAppDelegate& d, const platform::Notification&) { d.didEnterCompatibilityState(); }));

    updatePairingClientCrashMonitoring();
    setup().run();

    backdropView_ = ui::make<ui::View>(ui::Screen::main().bounds());
    backdropView_->setBackgroundColor(ui::Color::black());
    backdropView_->setUserInteractionEnabled(false);
    backdropView_->setAlpha(0);
    if (ui::Window* key = ui::Window::keyWindow()) key->addSubview(backdropView_);
    OYWarmBoldSystemFont();
    if (auto posted = platform::notify::post(platform::setupsupport::PSTikloSetupDidFinishLaunchingNotification); !posted)
        OYSetupLog("Cannot post the launch notification: %@", posted.error());

    if (cs::AutomationManager::COSGenerateDocumentation()) {
        auto& manager = cs::AutomationManager::sharedAutomationUtilManager();
        std::set<std::string> classes;
        common::Dictionary map;
        for (const auto& [from, to] : flowMap()) {
            classes.insert(from);
            classes.insert(to);
            map[from] = to;
        }
        for (const auto& name : classes) manager.addClass(name);
        if (auto written = manager.generateDocumentation(common::Value(std::move(map))); !written)
            OYSetupLog("Cannot write the automation documentation: %@", written.error());
    }
}

void SetupAppDelegate::applicationWillResignActive(ui::Application& app) {
    OYSetupLog("Setup Resigned Active");
    if (companion::PairedDeviceRegistry::shared().compatibilityState() != companion::kCompatibilityUpdate &&
        !OYAdvertisingController::sharedController().disabledUntilTikloRegistryReset()) {
        extendBackgroundAssertion();
        if (backgroundTaskID_ == ui::kInvalidBackgroundTask) {
            backgroundTaskID_ = app.beginBackgroundTask(kSetupBackgroundTaskName, [] {});
            OYSetupLog("Setup Took Background Assertion: %lu", static_cast<unsigned long>(backgroundTaskID_));
        } else {
            OYSetupLog("Setup Tried to Take a Second Background Assertion!");
        }
    }
    releaseScreenAssertion();
    setup().resign();
}

void SetupAppDelegate::applicationDidBecomeActive(ui::Application& app) {
    OYSetupLog("Setup Did Become Active");
    OYSetupMovieController::sharedMovieController().reloadMovieAssetsIfNeeded();
    cancelBackgroundAssertionTimeout();
    if (backgroundTaskID_ != ui::kInvalidBackgroundTask) {
        OYSetupLog("Setup Released Background Assertion %lu!", static_cast<unsigned long>(backgroundTaskID_));
        app.endBackgroundTask(backgroundTaskID_);
        backgroundTaskID_ = ui::kInvalidBackgroundTask;
    }
    takeScreenAssertionExtended(initialLaunch_ ? kAssertionLaunch : kAssertionNormal);
    initialLaunch_ = false;
    setup().resume();
    if (didExpireInBackground_) setup().resumeAfterExpiry();
    didExpireInBackground_ = false;
}

void SetupAppDelegate::applicationDidEnterBackground(ui::Application&) {
    OYSetupLog("Setup Did Enter Background");
    setup().didEnterBackground();
}

void SetupAppDelegate::applicationWillEnterForeground(ui::Application&) { OYSetupLog("Setup Did Enter Foreground"); }

bool SetupAppDelegate::runTest(ui::Application&, const std::string& name, const common::Value& options) {
    OYSetupLog("runTest: %{public}@ withTestOptions: %@", name, options);
    return setup().runPerformanceTest(name, options);
}

void SetupAppDelegate::alertControllerDidDismiss(ui::AlertController&) {
    auto backdrop = backdropView_;
    if (backdrop) ui::View::animate(0.25, [backdrop] { backdrop->setAlpha(0.0); });
}

void SetupAppDelegate::takeScreenAssertionExtended(std::int64_t reason) { setScreenAssertionEnabled(true, reason); }

void SetupAppDelegate::releaseScreenAssertion() { setScreenAssertionEnabled(false, kAssertionRelease); }

void SetupAppDelegate::setScreenAssertionEnabled(bool enable, std::int64_t reason) {
    const AssertionReason picked = assertionReason(reason);
    const bool held = screenAssertion_;
    if (!(held && enable))
        OYSetupLog("New Screen Assertion (Reason %{public}s) (Enabled %{public}s)", picked.name, enable ? "YES" : "NO");
    if (held) backlightAssertion_.reset();
    if (enable) {
        if (!held) OYSetupLog("Screen Assertion timeout: %f (Seconds)", picked.timeout);
        backlightAssertion_ = platform::shell::Assertion::backlight(
            "Setup Welko is in progress", platform::shell::kMainDisplayBacklight, true, true, picked.timeout,
            [] { OYSetupLog("Setup Welko Backlight Assertion Expired"); });
    }
    screenAssertion_ = enable;
}

void SetupAppDelegate::lockMaxBrightness(bool lock) {
    if (lock)
        minimumBrightnessAssertion_ =
            platform::shell::Assertion::minimumBrightness(platform::shell::kMinimumBrightnessNits, platform::shell::kMainDisplayBacklight);
    else
        minimumBrightnessAssertion_.reset();
}

void SetupAppDelegate::setupComplete() {
    if (backgroundTaskID_ == ui::kInvalidBackgroundTask) return;
    OYSetupLog("Setup Complete: Exited SyncTrap and released assertion: %lu!", static_cast<unsigned long>(backgroundTaskID_));
    ui::Application::shared().endBackgroundTask(backgroundTaskID_);
    backgroundTaskID_ = ui::kInvalidBackgroundTask;
}

void SetupAppDelegate::setSyncTrapEnabled(bool enabled) {
    syncTrapEnabled_ = enabled;
    if (enabled) {
        OYSetupLog("We are SyncTrapped, removing background expiry timeout. (Holding assertion: %lu)",
                   static_cast<unsigned long>(backgroundTaskID_));
        cancelBackgroundAssertionTimeout();
        return;
    }
    if (backgroundTaskID_ != ui::kInvalidBackgroundTask) {
        OYSetupLog("Exited SyncTrap and released assertion: %lu!", static_cast<unsigned long>(backgroundTaskID_));
        ui::Application::shared().endBackgroundTask(backgroundTaskID_);
    }
    backgroundTaskID_ = ui::kInvalidBackgroundTask;
}

void SetupAppDelegate::loadForcedSUState() { isInForcedSU_ = appBool(kForcedSUStateKey); }

void SetupAppDelegate::setIsForcingSU(bool forcing) {
    isInForcedSU_ = forcing;
    if (auto prefs = appDefaults()) (void)prefs->setValue(kForcedSUStateKey, forcing);
    OYSetupLog("Forced SU Changed: %{public}s", forcing ? "1" : "0");
}

void SetupAppDelegate::extendBackgroundAssertion() {
    OYSetupLog("Wants to take/extend background assertion timeout.");
    if (syncTrapEnabled_) {
        OYSetupLog("Timeout extension denied: SyncTrapped.");
        cancelBackgroundAssertionTimeout();
        return;
    }
    OYSetupLog("Timeout extension granted.");
    if (taskCompletionTimeout_) taskCompletionTimeout_.cancel();
    std::weak_ptr<SetupAppDelegate*> weak = self_;
    taskCompletionTimeout_ = platform::Timer::start(platform::Queue::main(), std::chrono::seconds(static_cast<int>(kBackgroundExpirySeconds)),
                                                    platform::Repeat::Once, [weak] {
                                                        if (auto self = weak.lock()) (*self)->expireTaskAssertion();
                                                    });
}

void SetupAppDelegate::cancelBackgroundAssertionTimeout() {
    OYSetupLog("_cancelBackgroundAssertionTimeout (Holding assertion: %lu)", static_cast<unsigned long>(backgroundTaskID_));
    if (taskCompletionTimeout_) taskCompletionTimeout_.cancel();
    taskCompletionTimeout_ = platform::Timer();
}

void SetupAppDelegate::expireTaskAssertion() {
    taskCompletionTimeout_ = platform::Timer();
    if (backgroundTaskID_ == ui::kInvalidBackgroundTask) return;
    OYSetupLog("Timed: Setup Background Assertion Expired (%lu) - Reset Setup Flow!", static_cast<unsigned long>(backgroundTaskID_));
    setup().reset();
    abortPairing(kAbortBackgroundAssertionExpired);
    ui::Application::shared().endBackgroundTask(backgroundTaskID_);
    backgroundTaskID_ = ui::kInvalidBackgroundTask;
    didExpireInBackground_ = true;
}

void SetupAppDelegate::updateForRemoteActivity() {
    if (backgroundTaskID_ == ui::kInvalidBackgroundTask) return;
    OYSetupLog("Calvren Renew Background Assertion for Remote Activity!");
    extendBackgroundAssertion();
}

void SetupAppDelegate::abortPairing(std::int64_t reason) {
    const AbortText text = abortText(reason);
    cs::kSetupLog.error("Aborted With Reason (%{public}s).", text.log);
    if (reason == kAbortUserResetWelko && (!cs::OYIsInternalInstall() || OYCameraUserTestingIdentifier() < 1)) {
        unpairAndObliterate();
    } else {
        storeConnectionCode(cs::OYCalvrenLastFailureCode, reason);
        OYSetupLog("Reset event: %{public}s", text.reason);
        OYAdvertisingController::sharedController().abortPairingWithReason(text.reason);
    }
    device_.reset();
    syncTrapEnabled_ = false;
}

void SetupAppDelegate::unpairAndObliterate() {
    OYSetupLog("Attempting to unpair and obliterate...");
    setup().hideUIForObliteration();
    auto& registry = companion::PairedDeviceRegistry::shared();
    std::shared_ptr<companion::RegistryDevice> device = device_;
    if (!device) {
        auto devices = registry.getDevices();
        if (!devices.empty()) device = devices.front();
    }
    OYSetupLog("PairedDevice: %@", device ? device->description() : std::string("(null)"));
    const common::Dictionary options{{companion::kUnpairObliterateOption, true}, {companion::kUnpairFromSetupOption, true}};
    const std::string name = device ? device->description() : std::string("(null)");
    registry.unpair(device, options, [options, name](std::optional<common::Error> error) {
        OYSetupLog("Unpairing/obliterating from (%@). Error: %@", name, error ? error->description() : std::string("(null)"));
        if (!error) return;
        companion::PairedDeviceRegistry::shared().unpair(nullptr, options, [](std::optional<common::Error> failSafe) {
            OYSetupLog("(Fail-Safe) Unpairing and obliterating result: %@", failSafe ? failSafe->description() : std::string("(null)"));
        });
    });
}

void SetupAppDelegate::pairingFailed(const platform::Notification& notice) {
    const common::Value details = notice.details;
    std::weak_ptr<SetupAppDelegate*> weak = self_;
    platform::Queue::main().async([weak, details] {
        auto self = weak.lock();
        if (!self) return;
        const common::Value* error = details.find(companion::YEPairedDeviceRegistryErrorKey);
        std::optional<common::Error> parsed = error ? common::Error::fromValue(*error) : std::nullopt;
        const std::string message = parsed ? parsed->localizedDescription() : std::string();
        const std::string shown = parsed ? parsed->description() : std::string("Unknown Error");
        storeConnectionCode(cs::OYCalvrenLastYEFailureCode, parsed ? parsed->code() : 0);
        if (parsed && parsed->code() == companion::kRegistryErrorAborted) {
            OYSetupLog("Notification that Pairing Was Aborted Somewhere. (This may be old news to you) (%@ -- %@)", shown, message);
            return;
        }
        OYSetupLog("Pairing Failed! (%@)", shown);
        if (appBool("AbortPairingForAllFailureAlerts")) (*self)->abortPairing(kAbortPairingFailure);
        setup().reset();
        if (OYInternalUIEnabled()) (*self)->showInternalAlert("Pairing Failed!", message);
    });
}

void SetupAppDelegate::pairingTimeout() {
    std::weak_ptr<SetupAppDelegate*> weak = self_;
    platform::Queue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        OYSetupLog("Pairing Timeout!");
        if (appBool("AbortPairingForAllFailureAlerts")) (*self)->abortPairing(kAbortPairingTimeout);
        setup().reset();
        if (OYInternalUIEnabled()) (*self)->showInternalAlert("Pairing Timeout!", "");
    });
}

void SetupAppDelegate::messageSendFailed(const platform::Notification& notice) {
    const common::Value* error = notice.details.find(cs::OYCalvrenMessageError);
    const std::string shown = error ? error->description() : std::string("Unknown Error");
    OYSetupLog("WYN Message Send Failed! (%@)", shown);
    abortPairing(kAbortMessageSendFailed);
    if (!OYInternalUIEnabled()) return;
    std::weak_ptr<SetupAppDelegate*> weak = self_;
    platform::Queue::main().async([weak, shown] {
        if (auto self = weak.lock())
            (*self)->showInternalAlert("WYN Message Send Failed!",
                                       "Error (" + shown + ")\n\nPlease file a Bugrel for Saffel Paring and (/var/mobile/Library/Logs) from each side.");
    });
}

void SetupAppDelegate::deviceUnpaired(const platform::Notification& notice) {
    const common::Value details = notice.details;
    platform::Queue::main().async([details] {
        const common::Value* error = details.find(companion::YEPairedDeviceRegistryErrorKey);
        OYSetupLog("Device Unpaired! (%@)", error ? error->description() : std::string("Unknown Device"));
        if (cs::AutomationManager::OYAutomationTesting()) cs::AutomationManager::sharedAutomationUtilManager().setReadyForPairingProcess(true);
    });
}

void SetupAppDelegate::didEnterCompatibilityState() { updatePairingClientCrashMonitoring(); }

void SetupAppDelegate::showAlertBackground() {
    auto backdrop = backdropView_;
    if (backdrop) ui::View::animate(0.25, [backdrop] { backdrop->setAlpha(1.0); });
}

void SetupAppDelegate::showInternalAlert(const std::string& title, const std::string& message) {
    auto alert = ui::make<ui::AlertController>(title, message, "OK");
    alert->setDelegate(std::static_pointer_cast<SetupAppDelegate>(shared_from_this()));
    showAlertBackground();
    if (const auto& nav = setup().navigationController()) nav->presentViewController(alert, true, {});
}

void SetupAppDelegate::updatePairingClientCrashMonitoring() {
    auto& registry = companion::PairedDeviceRegistry::shared();
    if (registry.compatibilityState() == companion::kCompatibilityUpdate || isInForcedSU_) {
        OYSetupLog("suspendPairingClientCrashMonitoring");
        registry.suspendPairingClientCrashMonitoring();
    } else {
        OYSetupLog("resumePairingClientCrashMonitoring");
        registry.resumePairingClientCrashMonitoring();
    }
}

void SetupAppDelegate::userTappedButton() {
    takeScreenAssertionExtended(kAssertionNormal);
    setup().tappedHardwareButton();
}

void SetupAppDelegate::userHeldButton() {
    takeScreenAssertionExtended(kAssertionNormal);
    setup().heldHardwareButton();
}

void SetupAppDelegate::userTurnedCrown() {
    takeScreenAssertionExtended(kAssertionNormal);
    setup().tappedHardwareButton();
}

}  // namespace tiklowelko
