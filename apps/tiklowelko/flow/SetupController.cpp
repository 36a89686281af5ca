// The setup controller's own life cycle: creation, run, reset, resign and resume, the stall
// view, the restart offer, the registry's compatibility state, the phone link's state, the
// battery decision, completion and the hardware buttons. The flow is in SetupFlowRule.cpp, the
// navigation in SetupNavigation.cpp, the first screen in LaunchStack.cpp.
#include "apps/tiklowelko/flow/SetupController.h"

#include <cmath>
#include <filesystem>

#include "apps/tiklowelko/app/ButtonOverride.h"
#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/InactivityTimer.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/locale/LocationController.h"
#include "apps/tiklowelko/locale/RegionScreen.h"
#include "apps/tiklowelko/locale/SetupPreferences.h"
#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/ContinueOnCompanionView.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/pairing/OutOfBandKeyManager.h"
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "apps/tiklowelko/screens/PlaceholderScreens.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/ui/ActionController.h"
#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/PerformanceMonitor.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/device/SystemControls.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Application.h"
#include "platform/ui/CurrentDevice.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/Indicators.h"
#include "platform/ui/Label.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/wifi/WiFiManagerClient.h"
#include "common/core/Time.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"

namespace tiklowelko {

namespace companion = platform::companion;
namespace cs = platform::companionsetup;
namespace setupsupport = platform::setupsupport;
namespace ui = platform::ui;

namespace {

inline constexpr const char* kMediaControlFolder = "/var/mobile/Media/Melodra_Control/Melodra";
inline constexpr const char* kBatteryWarningStateChanged = "OYSetupControllerBatteryWarningStateChanged";
inline constexpr const char* kRelaunchingForLanguageChangeKey = "WelkoRelaunchingForLanguageChangeKey";

SetupAppDelegate* appDelegate() { return SetupAppDelegate::current(); }

std::optional<double> internalFloat(const char* key) {
    auto value = OYAppDefault(key);
    return value ? value->asDouble() : std::nullopt;
}

}  // namespace

std::shared_ptr<SetupController> SetupController::self() {
    return std::static_pointer_cast<SetupController>(shared_from_this());
}

const std::shared_ptr<SetupController>& SetupController::sharedSetupController() {
    static const std::shared_ptr<SetupController> shared = [] {
        auto made = std::make_shared<SetupController>();
        made->init();
        return made;
    }();
    return shared;
}

SetupController::SetupController() = default;

SetupController::~SetupController() {
    observations_.clear();
    if (calvrenController_) calvrenController_->setDelegate({});
    if (window_) {
        window_->setActionDelegate({});
        if (firmPressRecognizer_) window_->removeGestureRecognizer(*firmPressRecognizer_);
    }
}

void SetupController::observe(const char* name, std::function<void(const platform::Notification&)> handler) {
    observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, std::nullopt, std::move(handler)));
}

void SetupController::init() {
    registerSetupScreens();
    exposeMembers();
    setCurrentSetupController(self());
    calvrenController_ = std::make_unique<cs::CalvrenBraskController>();
    calvrenController_->setDelegate(self());
    inactivityTimer_ = std::make_unique<SetupInactivityTimer>([] {
        if (auto* delegate = appDelegate()) delegate->releaseScreenAssertion();
    });
    std::weak_ptr<SetupController> weak = self();
    auto on = [weak](auto member) {
        return [weak, member](const platform::Notification& notice) {
            if (auto self = weak.lock()) member(*self, notice);
        };
    };
    observe("OYMagicCodePairingDidShowUHP", on([](SetupController&, const platform::Notification&) {
                if (auto* delegate = appDelegate()) delegate->lockMaxBrightness(false);
                OYSetupMovieController::sharedMovieController().pauseExplicitly(true);
            }));
    observe("OYMagicCodePairingDidHideUHP", on([](SetupController&, const platform::Notification&) {
                if (OYAdvertisingController::sharedController().disabledUntilTikloRegistryReset()) return;
                if (auto* delegate = appDelegate()) delegate->lockMaxBrightness(true);
                OYSetupMovieController::sharedMovieController().play();
            }));
    observe(companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification,
            on([](SetupController& s, const platform::Notification& n) { s.enteredCompatibilityState(n); }));
    observe(OYAdvertisingControllerUnpairingFinished, on([](SetupController& s, const platform::Notification&) { s.tikloregistryUnpairingFinished(); }));
    observe(ui::kBatteryStateDidChangeNotification, on([](SetupController& s, const platform::Notification&) { s.batteryStateChanged(); }));
    observe(ui::kBatteryLevelDidChangeNotification, on([](SetupController& s, const platform::Notification&) { s.popToBatteryTrapIfNeeded(); }));
    OYAdvertisingController::sharedController().setSetupResetHandler([weak] {
        if (auto self = weak.lock()) self->reset();
    });
    // The shell's snapshot and the setup state are heard and need nothing more.
    for (const char* name : {"com.tamsor.homlet.setupsnapshotremoved", "com.tamsor.oberinwelko.SetupStateChanged"})
        if (auto registration = platform::notify::registerHandler(name, platform::Queue::main(), [] {}))
            systemRegistrations_.push_back(std::move(*registration));
    if (cs::OYIsInternalInstall()) {
        if (auto registration = platform::notify::registerHandler("TikloWelkoTestLockOnAnimation", platform::Queue::main(), [weak] {
                OYSetupLog("__TestLockedOnAnimation");
                if (auto self = weak.lock()) self->showLockedOnAnimation();
            }))
            systemRegistrations_.push_back(std::move(*registration));
        if (auto registration = platform::notify::registerHandler("TikloWelkoTestBatteryChangedNotification", platform::Queue::main(), [weak] {
                OYSetupLog("__TestBatteryStateChanged");
                if (auto self = weak.lock()) self->batteryStateChanged();
            }))
            systemRegistrations_.push_back(std::move(*registration));
    }
}

void SetupController::run() {
    OYApplyAppearanceDefaults();
    const bool airplaneMode = platform::device::airplaneMode();
    // Best effort: without the manager Wi-Fi stays as it is.
    if (auto wifi = platform::wifi::WiFiManagerClient::create(); wifi && !wifi->power()) {
        OYSetupLog(" Wifi is off ! turning it on!");
        if (auto on = wifi->setPower(true); !on) OYSetupLog("Cannot turn Wi-Fi on: %@", on.error());
    }
    window_ = ui::make<OYWindow>(ui::Screen::main().bounds());
    window_->setBackgroundColor(ui::Color::black());
    window_->setTintColor(OYMaterialKeyColor());
    window_->setActionDelegate(self());

    auto& movie = OYSetupMovieController::sharedMovieController();
    movie.movieView()->setFrame(ui::Screen::main().bounds());
    movie.movieView()->setAlpha(0);
    window_->addSubview(movie.movieView());
    OYOutOfBandKeyManager::sharedManager().addObserver(OYSetupMovieController::sharedPointer());

    createNavInAirplaneMode(airplaneMode);
    window_->makeKeyAndVisible();
    window_->setRootViewController(nav_);
    // The film fills the window behind the transparent screens; over them it would take their
    // touches (the pairing screen's info button among them).
    window_->insertSubview(movie.movieView(), 0);
    ui::CurrentDevice::current().setBatteryMonitoringEnabled(true);
    std::weak_ptr<SetupController> weak = self();
    observe(ui::kBatteryStateDidChangeNotification, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->inactivityTimer_->batteryStateDidChange();
    });
    observe(ui::kApplicationSignificantTimeChangeNotification, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->inactivityTimer_->significantTimeChange();
    });
    WelkoLocationController::sharedWelkoLocationController().setCountryScanUpdateHandler([weak] {
        if (auto self = weak.lock()) self->countryScanUpdate();
    });
    convertMediaMarkers();

    if (cs::OYIsInternalInstall() && OYAppBool("DisplayAbsoluteTime")) {
        debugLabel_ = ui::make<ui::Label>(ui::Rect{{0, 125}, {140, 25}});
        debugLabel_->setTextColor(ui::Color::whiteColor());
        debugLabel_->setBackgroundColor(ui::Color::white(0.1, 0.75));
        window_->addSubview(debugLabel_);
        displayLink_ = platform::Timer::start(platform::Queue::main(), std::chrono::milliseconds(16), platform::Repeat::Repeating, [weak] {
            if (auto self = weak.lock()) self->tick();
        });
    }

    tapRecognizer_ = ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock()) self->remindUserToContinueOnCompanion();
    });
    tapRecognizer_->setDelegate(self());
    window_->addGestureRecognizer(tapRecognizer_);
    firmPressRecognizer_ = ui::make<ui::FirmPressGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock()) self->firmPressed(recognizer);
    });
    window_->addGestureRecognizer(firmPressRecognizer_);
}

void SetupController::tick() {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", common::now().seconds);
    if (debugLabel_) debugLabel_->setText(text);
}

void SetupController::convertMediaMarkers() {
    namespace fs = std::filesystem;
    const fs::path folder = common::fs::hostPath(kMediaControlFolder);
    std::error_code error;
    if (!fs::exists(folder / "FirstTime", error)) return;
    const char* shows[] = {"ShowRegistration", "ShowLicense", "ShowMarketing"};
    bool ok = true;
    for (const char* name : shows) {
        if (!ok) break;
        auto written = common::fs::writeFileAtomically(folder / name, std::string_view(), 0644);
        ok = static_cast<bool>(written);
    }
    if (ok) ok = fs::remove(folder / "FirstTime", error) && !error;
    if (ok) return;
    for (const char* name : shows) fs::remove(folder / name, error);
}

void SetupController::reset() {
    const ui::ViewController* top = nav_ ? nav_->topViewController() : nullptr;
    const bool busyScreen = top && ((top->isKindOf(kPairingScreen) && !isInUHPFlow(*top)) || top->isKindOf(kPlaceholderScreen));
    if (needsToBlockForTikloRegistry() && busyScreen) {
        waitingForTikloRegistry_ = true;
        OYSetupLog("Wanted to reset but waiting for YE to be ready.");
        return;
    }
    if (auto* delegate = appDelegate()) delegate->setIsForcingSU(false);
    waitingForTikloRegistry_ = false;
    if (stallView_) {
        animateAwayStallView();
        return;
    }
    OYSetAppDefault(setupsupport::PSTikloSetupDoneKey, false);
    OYRemoveAppDefault(setupsupport::PSTikloSetupVersionKey);
    OYSetAppDefault(setupsupport::PSSetupFinishedAllStepsKey, false);
    navigationOperationQueue_.clear();
    if (passcodeCreationManager_) passcodeCreationManager_->resetPasscode();
    passcodeCreationManager_.reset();
    if (auto* delegate = appDelegate()) delegate->lockMaxBrightness(false);
    OYSetupLog("Reset: Device, Transaction, Orientation, Insignia, Language, Nav Stack");
    isResetting_ = true;
    pairedDevice_.reset();
    calvrenController_->endSetupTransaction();
    OYSetupOrientationController::sharedOrientationController().clearOrientation();
    WelkoLanguageController::resetRebootingForLanguageChange();
    if (rootViewController_ && nav_ && !(nav_->topViewController() && nav_->topViewController()->isKindOf("OYBugrelReporterController"))) {
        if (nav_->presentedViewController()) nav_->dismissViewControllerAnimated(true);
        const auto& stack = nav_->viewControllers();
        const auto root = viewControllerForWelkoController(rootViewController_);
        // A battery trap popped the first screen away; the bottom of the stack stands for it.
        if (root && std::find(stack.begin(), stack.end(), root) != stack.end()) nav_->popToViewController(*root, true);
        else nav_->popToRootViewControllerAnimated(true);
    }
    OYAdvertisingController::sharedController().setSecurePairingEnabled(false);
    auto& movie = OYSetupMovieController::sharedMovieController();
    movie.pause();
    movie.switchToPhase(OYSetupMovieControllerPhasePrePlay);
    auto view = movie.movieView();
    ui::View::animate(0.25, [view] { view->setAlpha(0); });
}

void SetupController::resign() {
    OYSetupMovieController::sharedMovieController().pause();
}

void SetupController::resume() {
    if (nav_ && languageController_ && nav_->topViewController() == languageController_.get()) inactivityTimer_->stopInactivityTimer();
    if (!OYAdvertisingController::sharedController().securePairingEnabled() && !stallView_) {
        if (auto* delegate = appDelegate()) delegate->lockMaxBrightness(true);
        OYSetupMovieController::sharedMovieController().play();
    }
}

void SetupController::resumeAfterExpiry() {
    OYSetupLog("resumeAfterExpiry");
    OYAdvertisingController::sharedController().beginAdvertising();
}

void SetupController::createStallViewIfNeeded() {
    OYSetupLog("Creating stall view if needed");
    if (OYAdvertisingController::sharedController().unpairingInProgress() && !stallView_) createStallView();
}

void SetupController::createStallView() {
    OYSetupLog("Creating stall view");
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.size.width, H = screen.size.height;
    auto view = ui::make<ui::View>(screen);
    view->setBackgroundColor(ui::Color::black());
    view->setUserInteractionEnabled(true);
    view->setAlpha(0);

    auto label = ui::make<ui::Label>();
    ui::ParagraphStyle paragraph;
    paragraph.hyphenationFactor = 0.55;
    paragraph.alignment = ui::TextAlignment::Center;
    paragraph.lineBreakMode = ui::LineBreakMode::WordWrap;
    ui::TextAttributes attributes;
    attributes.font = ui::Font::boldSystem(OYScreenMetric(17, 20, 20, 22));
    attributes.foreground = ui::Color::whiteColor();
    attributes.background = ui::Color::clear();
    attributes.paragraph = paragraph;
    label->setAttributedText(ui::AttributedString(OYLocalizedString("UNPAIRING"), attributes));
    label->setNumberOfLines(0);
    label->setBackgroundColor(ui::Color::clear());
    const double margin = std::floor(W * 0.1);
    const double h = label->sizeThatFits({W - 2 * margin, 0}).height;
    label->setFrame({{0, 0}, {W - 2 * margin, h}});

    auto spinner = ui::make<ui::ActivityIndicatorView>(0);
    spinner->sizeToFit();
    spinner->startAnimating();
    view->addSubview(spinner);

    const double top = std::floor((H - h) * 0.5);
    const double gap = std::floor(H * 0.05);
    const ui::Size spin = spinner->frame().size;
    if (top < 2 * gap + spin.height) {
        spinner->setFrame({{std::floor((W - spin.width) * 0.5), gap}, spin});
        const double below = spinner->frame().maxY() + gap;
        auto scroll = ui::make<ui::ScrollView>(ui::Rect{{0, below}, {W, H - below}});
        scroll->setCrownInputScrollDirection(ui::CrownScrollDirection::Vertical);
        scroll->setShowsVerticalScrollIndicator(true);
        label->setFrame({{margin + screen.minX(), 0}, label->frame().size});
        scroll->addSubview(label);
        scroll->setContentSize({screen.maxX(), h});
        view->addSubview(scroll);
    } else {
        spinner->setCenter({std::floor(W * 0.5), std::floor(top * 0.5)});
        label->setFrame({{margin + screen.minX(), top}, label->frame().size});
        view->addSubview(label);
    }
    window_->addSubview(view);
    OYSetupMovieController::sharedMovieController().movieView()->setAlpha(0);
    stallView_ = view;
    ui::View::animate(0.25, 0.25, 0x10000, [view] { view->setAlpha(1); }, {});
}

void SetupController::removeStallViewAndStartMovie() {
    OYSetupLog("Updating stall view");
    if (!OYAdvertisingController::sharedController().unpairingInProgress()) animateAwayStallView();
}

void SetupController::animateAwayStallView() {
    auto finish = [] {
        if (auto* delegate = appDelegate()) delegate->lockMaxBrightness(true);
        auto& movie = OYSetupMovieController::sharedMovieController();
        movie.play();
        auto view = movie.movieView();
        ui::View::animate(0.25, [view] { view->setAlpha(1); });
    };
    if (!stallView_) {
        finish();
        return;
    }
    OYSetupLog("Animating away stall view");
    OYAdvertisingController::sharedController().setSecurePairingEnabled(false);
    auto view = std::move(stallView_);
    stallView_.reset();
    ui::View::animate(0.25, 0, 0x20000, [view] { view->setAlpha(0); }, [view, finish](bool) {
        view->removeFromSuperview();
        OYSetupMovieController::sharedMovieController().switchToPhase(OYSetupMovieControllerPhaseMagicCodeIntro);
        finish();
    });
}

void SetupController::firmPressed(ui::GestureRecognizer& recognizer) {
    if (recognizer.state() == ui::GestureState::Ended) offerToResetWelko();
}

void SetupController::offerToResetWelko() {
    if (!nav_ || !window_) return;
    ui::ViewController* top = nav_->topViewController();
    auto action = window_->actionController();
    if (!action || action->isVisible()) return;
    if (top && top->objectClass() == &WelkoLanguageController::runtimeClass()) return;
    action->present();
}

void SetupController::actionControllerDidConfirm() {
    std::weak_ptr<SetupController> weak = self();
    platform::Queue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto prefs = common::prefs::Preferences::forDomain(setupsupport::PSTikloWelkoIdentifier);
        if (prefs && prefs->setValue(setupsupport::PSTikloSetupDoneKey, false)) (void)prefs->synchronize();
        if (auto* delegate = appDelegate()) delegate->abortPairing(kAbortUserResetWelko);
        self->reset();
    });
}

void SetupController::enteredCompatibilityState(const platform::Notification& notice) {
    const std::int64_t state = notice.details.int64At(companion::YEPairedDeviceRegistryCompatibilityStateKey).value_or(0);
    OYSetupLog("Entered Compatibility State %d", static_cast<int>(state));
    if (state == companion::kCompatibilityConfigure) {
        calvrenController_->setShouldSuppressTransportReachabilityTimeout(false);
    } else if (state == companion::kCompatibilityUpdate) {
        calvrenController_->setShouldSuppressTransportReachabilityTimeout(true);
        inactivityTimer_->stopInactivityTimer();
    }
}

void SetupController::countryScanUpdate() {
    if (languageController_) languageController_->countryScanComplete();
}

void SetupController::refreshLanguage() {
    const auto preferred = platform::bundle::preferredLanguages();
    languageAtStartup_ = preferred.empty() ? std::string("en") : preferred.front();
    // The localization the app runs in: a language change shows only after a restart.
    const auto* main = platform::bundle::Bundle::main();
    const auto localizations = main ? main->preferredLocalizations() : std::vector<std::string>{};
    localizationAtStartup_ = localizations.empty() ? std::string() : localizations.front();
}

// The phone link.

void SetupController::remoteDidBecomeAvailable() {
    std::weak_ptr<SetupController> weak = self();
    platform::Queue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->calvrenController_->updateLanguageIdentifierWithCompletion([] {});
        self->calvrenController_->updateRegionIdentifierWithCompletion([] {});
    });
}

void SetupController::transportBecameUnreachable() {
    OYSetupLog("Transport Became Unreachable!");
    const auto& advertising = OYAdvertisingController::sharedController();
    if (advertising.pairingFailed() || advertising.pairingAborted()) return;
    if (reachabilityAlertController_) {
        OYSetupLog("Reachability alert already presented, not presenting twice");
        return;
    }
    std::weak_ptr<SetupController> weak = self();
    std::vector<ui::AlertSheetItem> actions{
        ui::AlertSheetItem::action(OYLocalizedString("RESET_PAIRING_BUTTON"), 1,
                                   [weak] {
                                       auto self = weak.lock();
                                       if (self) self->reachabilityAlertController_.reset();
                                       auto* delegate = appDelegate();
                                       if (delegate && delegate->syncTrapEnabled()) {
                                           delegate->abortPairing(kAbortUserResetWelko);
                                           return;
                                       }
                                       OYSetupLog("User reset the Setup flow.");
                                       if (delegate) delegate->abortPairing(kAbortUserResetDeadTransport);
                                       if (self) self->reset();
                                   }),
        ui::AlertSheetItem::action(OYLocalizedString("TRY_AGAIN_BUTTON"), 0, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->reachabilityAlertController_.reset();
            self->calvrenController_->resetTransportReachabilityTimer();
        })};
    reachabilityAlertController_ = ui::AlertSheetController::alertSheetControllerWithActions(
        std::move(actions), OYLocalizedString("TROUBLE_CONNECTING_MESSAGE"), 0);
    if (nav_) nav_->presentViewController(reachabilityAlertController_, true, [] {});
}

void SetupController::transportBecameReachable() {
    if (!reachabilityAlertController_ || !nav_ || nav_->presentedViewController() != reachabilityAlertController_.get()) return;
    OYSetupLog("Transport Became Reachable.");
    std::weak_ptr<SetupController> weak = self();
    nav_->dismissViewControllerAnimated(true, [weak] {
        if (auto self = weak.lock()) self->reachabilityAlertController_.reset();
    });
}

bool SetupController::needsToBlockForTikloRegistry() const {
    const auto& advertising = OYAdvertisingController::sharedController();
    const bool notReady = advertising.unpairingInProgress() || advertising.pairingAborted() || advertising.pairingFailed();
    const ui::ViewController* top = nav_ ? nav_->topViewController() : nullptr;
    OYSetupLog("TikloRegistry is %{public}s topController=%{public}@", notReady ? "NOT READY" : "READY",
               top ? top->objectClass()->name() : std::string("(null)"));
    return notReady;
}

void SetupController::tikloregistryUnpairingFinished() {
    OYSetupLog("Was waiting for YE to be ready. Setup-Reset can continue!");
    reset();
}

void SetupController::hideUIForObliteration() {
    if (!window_) return;
    window_->addSubview(ui::make<OYResetDeviceSpinnerView>(window_->bounds()));
}

void SetupController::remindUserToContinueOnCompanion() {
    if (!continueOnCompanionView_) {
        continueOnCompanionView_ = ui::make<OYContinueOnCompanionView>(window_->frame());
        window_->addSubview(continueOnCompanionView_);
    }
    OYSetupLog("remindUserToContinueOnCompanion");
    continueOnCompanionView_->showViewAnimated(true);
}

bool SetupController::gestureRecognizerShouldBegin(ui::GestureRecognizer&) {
    const ui::ViewController* top = nav_ ? nav_->topViewController() : nullptr;
    if (!top) return false;
    if (top->isKindOf(kPlaceholderScreen)) return true;
    return top->isKindOf(kPairingScreen) && OYSetupMovieController::sharedMovieController().phase() > OYSetupMovieControllerPhaseMagicCodeOutro;
}

// The battery trap.

double SetupController::requiredBatteryLevel() const {
    if (cs::OYIsInternalInstall())
        if (auto fake = internalFloat("OYSetupFakeRequiredBatteryLevel")) {
            OYSetupLog("You are faking Required Battery Level %f!!!!", *fake);
            return *fake;
        }
    return 0.5;
}

double SetupController::batteryLevel() const {
    const auto fake = internalFloat("OYSetupFakeBatteryLevel");
    if (cs::OYIsInternalInstall()) {
        if (fake) {
            OYSetupLog("You are faking Battery Level %f!!!!", *fake);
            return *fake;
        }
        if (OYCameraUserTestingIdentifier() != 0) return 1.0;
    }
    return ui::CurrentDevice::current().batteryLevel();
}

bool SetupController::connectedToPowerState() const {
    if (cs::OYIsInternalInstall())
        if (auto fake = OYAppDefault("OYSetupFakePowerConnectedState")) {
            const bool connected = fake->asBool().value_or(false);
            OYSetupLog("You are faking Battery State!!!! %{public}s", connected ? "YES" : "NO");
            return connected;
        }
    const auto state = ui::CurrentDevice::current().batteryState();
    return state == ui::BatteryState::Charging || state == ui::BatteryState::Full;
}

bool SetupController::needsToBlockForBatteryLevel() const {
    const double level = batteryLevel();
    const bool connected = connectedToPowerState();
    const double required = requiredBatteryLevel();
    const char* stateNames[] = {"UIDeviceBatteryStateUnknown", "UIDeviceBatteryStateUnplugged", "UIDeviceBatteryStateCharging",
                                "UIDeviceBatteryStateFull"};
    const auto state = static_cast<std::size_t>(ui::CurrentDevice::current().batteryState());
    OYSetupLog("Connected To Power: %d / Battery State: %{public}s / Battery Level: %f / %f", connected ? 1 : 0,
               state < 4 ? stateNames[state] : "Invalid Battery State", level, required);
    if (!(level >= 0) || connected || !(level < required)) return false;
    OYSetupLog("We Need Trap For Battery!");
    return true;
}

void SetupController::batteryStateChanged() {
    if (connectedToPowerState()) {
        OYSetupLog("Notify That We Can Untrap For Battery!");
        platform::NotificationCenter::defaultCenter().post(kBatteryWarningStateChanged);
        return;
    }
    popToBatteryTrapIfNeeded();
}

void SetupController::popToBatteryTrapIfNeeded() {
    if (!nav_) return;
    const bool need = needsToBlockForBatteryLevel();
    ui::ViewController* top = nav_->topViewController();
    const bool beforePairing = top && preMagicCodeScreenClass(top->objectClass()->name());
    if (!need) return;
    OYSetupLog("Looks like we need to BatteryTrap...");
    if (!beforePairing) {
        OYSetupLog("...and we're in the middle of pairing (%{public}@)!", top ? top->description() : std::string("(null)"));
        return;
    }
    OYSetupLog("...and we're prior to pairing, pop back to BatteryTrap.");
    auto stack = nav_->viewControllers();
    if (stack.empty() || !stack.front()->isKindOf(kBatteryScreen)) {
        if (auto battery = screenNamed(kBatteryScreen)) {
            if (auto* screen = welkoControllerOf(*battery)) screen->setWelkoDelegate(self());
            stack.insert(stack.begin(), battery);
            nav_->setViewControllers(stack, false);
            // In the flow's list too, so that the screens popped above it leave the list and the
            // screen removes itself once the flow has gone on past it.
            welkoControllers_.insert(welkoControllers_.begin(), battery);
        }
    }
    popToWelkoControllerWithClass(kBatteryScreen, true);
}

// Completion.

void SetupController::setSetupComplete(bool done) {
    OYSetupLog("setSetupComplete: %d", done ? 1 : 0);
    if (auto* delegate = appDelegate()) delegate->setIsForcingSU(false);
    WelkoPreferencesController::welkoPreferences().persist();
    WelkoLanguageController::resetRebootingForLanguageChange();
    OYSetAppDefault(setupsupport::PSTikloSetupDoneKey, done);
    OYSetAppDefault(setupsupport::PSTikloSetupVersionKey, setupsupport::PSTikloSetupCurrentVersion);
    OYSetAppDefault(setupsupport::PSSetupFinishedAllStepsKey, done);
    OYSetAppDefault(kRelaunchingForLanguageChangeKey, false);
    OYSetAppDefault("TamsorIDForceUpgrade", false);
    OYSetAppDefault(kRebootingForLanguageChangeKey, false);
    auto notBackedUp = common::prefs::Preferences::forDomain("com.tamsor.oberinwelko.notbackedup");
    if (!notBackedUp || !notBackedUp->setValue("CloudConfigPresented", true)) OYSetupLog("Cannot mark the cloud configuration presented");
}

void SetupController::setWelkoInstanceComplete() {
    OYFixupTextSize();
    if (!cs::OYLogPerformanceMetrics()) {
        calvrenController_->endSetupTransaction();
        return;
    }
    calvrenController_->sendCompanionPerformanceResults();
    cs::ResponsePerformanceMonitor::shareMonitor().endMonitorTransaction();
    std::weak_ptr<SetupController> weak = self();
    platform::Queue::main().after(std::chrono::seconds(2), [weak] {
        if (auto self = weak.lock()) self->calvrenController_->endSetupTransaction();
    });
}

void SetupController::notifyThatSetupIsComplete() {
    if (auto posted = platform::notify::post(setupsupport::PSTikloSetupFinishedNotification); !posted)
        OYSetupLog("Cannot post the setup's end: %@", posted.error());
}

void SetupController::welkoDoneCleanup() {
    OYSetupLog("Welko Done; cleaning up...");
    if (passcodeCreationManager_) passcodeCreationManager_->clearPasscode();
    if (auto* delegate = appDelegate()) {
        delegate->releaseScreenAssertion();
        delegate->setupComplete();
    }
    welkoDone_ = true;
    systemRegistrations_.clear();
}

std::optional<common::Bytes> SetupController::dismissalScreenshot() const {
    if (!window_ || window_->subviews().empty()) return std::nullopt;
    const auto& top = window_->subviews().back();
    auto png = ui::renderViewPng(*top);
    if (!png) return std::nullopt;
    return std::move(*png);
}

void SetupController::suspendApp() {
    welkoDoneCleanup();
    if (ui::Application::exists()) {
        const auto state = ui::Application::shared().applicationState();
        if (state == ui::ApplicationState::Inactive || state == ui::ApplicationState::Background) {
            OYSetupLog("Not active. terminateWithSuccess!");
            ui::Application::shared().terminateWithSuccess();
            return;
        }
    }
    OYSetupLog("Suspending!");
    platform::shell::dismissSetupWithImageData(dismissalScreenshot().value_or(common::Bytes{}));
}

void SetupController::didEnterBackground() {
    if (welkoDone_) {
        OYSetupLog("didEnterBackground and done: terminateWithSuccess!");
        if (ui::Application::exists()) ui::Application::shared().terminateWithSuccess();
        return;
    }
    inactivityTimer_->checkAndStartInactivityTimer();
}

void SetupController::setSyncProgress(float progress, std::int64_t state) {
    OYSetupLog("Calvren Reported: Progress %f with State: %ld", static_cast<double>(progress), static_cast<long>(state));
}

void SetupController::prepareForInitialSync() {
    OYSetupLog("WYNInitialLocalSyncStartedForServices()");
    if (auto started = companion::initialLocalSyncStartedForServices(std::nullopt); !started)
        OYSetupLog("Cannot start the initial sync: %@", started.error());
}

void SetupController::prepareForForcedSU() {
    OYSetupLog("%{public}s", "-[SetupController prepareForForcedSU]");
    if (auto* delegate = appDelegate()) delegate->setIsForcingSU(true);
    companion::PairedDeviceRegistry::shared().suspendPairingClientCrashMonitoring();
}

// Hardware buttons.

void SetupController::tappedHardwareButton() {
    if (nav_ && languageController_ && nav_->topViewController() == languageController_.get()) languageController_->crownPressed();
}

void SetupController::heldHardwareButton() { offerToResetWelko(); }

void SetupController::userTapped() {
    if (auto* delegate = appDelegate()) delegate->takeScreenAssertionExtended(0);
}

void SetupController::setCrownOrientationRight(bool right) {
    OYSetupLog("Telling Brask To Set Crown Orientation: %{public}s", right ? "On Right" : "On Left");
    OYSetupOrientationController::sharedOrientationController().setCrownOrientationRight(right);
}

}  // namespace tiklowelko
