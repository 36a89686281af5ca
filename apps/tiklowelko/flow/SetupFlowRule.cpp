// The flow: the first screen's class, which screen follows a finished one, what "done" does and
// the holds of the phone's timed pushes. Screens are made by runtime class name, so one that is
// not registered (not built into this program) ends the flow there.
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "apps/tiklowelko/diagnostics/BugrelReporterScreen.h"
#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/BatteryScreen.h"
#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/locale/RegionScreen.h"
#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/BringDevicesNearScreen.h"
#include "apps/tiklowelko/pairing/CompanionHandOffScreens.h"
#include "apps/tiklowelko/pairing/PairingScreen.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/screens/FinishedScreen.h"
#include "apps/tiklowelko/screens/PasscodeScreens.h"
#include "apps/tiklowelko/screens/PlaceholderScreens.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/RegistryDevice.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/device/Device.h"
#include "platform/intlprefs/KeyboardPreferences.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"

namespace tiklowelko {

namespace companion = platform::companion;
namespace cs = platform::companionsetup;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

// One factory for the whole process, empty until someone sets it. As a static inside the function
// it is constructed on first use, whatever the order of start-up.
std::function<std::shared_ptr<PasscodeCreationManager>()>& passcodeFactory() {
    static std::function<std::shared_ptr<PasscodeCreationManager>()> factory;
    return factory;
}

// Compares the name of the object's own runtime class, so a subclass does not match. A null screen
// or one without a class gives false, which lets callers pass whatever they have.
bool isExactly(const ui::ViewController* screen, const char* className) {
    return screen && screen->objectClass() && screen->objectClass()->name() == className;
}

// The flow decides where a screen may lead back to, so both the standard button and its view are
// hidden; a screen that allows going back supplies its own control.
void hideBackButton(ui::ViewController& controller) {
    controller.navigationItem().setHidesBackButton(true);
    controller.navigationItem().setBackButtonViewHidden(true);
}

}  // namespace

// Must run before the flow looks up a screen: the flow makes screens by name, and a class that is
// not registered ends it there.
void SetupController::registerSetupScreens() {
    registerPlaceholderScreens();
    OYBatteryLevelWarningViewController::registerScreen();
    OYBugrelReporterController::registerScreen();
    OYBringDevicesNearViewController::registerScreen();
    OYLaunchCalvrenViewController::registerScreen();
    OYPasscodeController::registerScreens();
    OYWelkoFinishedViewController::registerScreen();
    // Only fills an empty slot, so a factory set earlier, by a test for example, is kept.
    if (!passcodeFactory()) setPasscodeCreationManagerFactory(&OYPasscodeCreationManager::make);
    OYMagnetViewController::registerScreen();
    WelkoLanguageController::registerScreen();
    WelkoLocaleController::registerScreen();
}

// Reads the field by name through the runtime, so it works for any screen without knowing its C++
// type. A missing class, a missing field or a value that is not a boolean counts as false.
bool SetupController::isInUHPFlow(const ui::ViewController& screen) {
    const runtime::Class* cls = screen.objectClass();
    const runtime::Field* field = cls ? cls->field("isInUHPFlow") : nullptr;
    return field && field->read(screen).asBool().value_or(false);
}

// Takes effect when the next manager is made; a manager the controller already holds stays in use.
void SetupController::setPasscodeCreationManagerFactory(std::function<std::shared_ptr<PasscodeCreationManager>()> factory) {
    passcodeFactory() = std::move(factory);
}

// Gives null when the registry makes nothing for the name and also when the object it makes is not
// a view controller. Callers treat both as "no such screen".
SetupController::ScreenPtr SetupController::screenNamed(const std::string& className) const {
    auto object = runtime::Registry::shared().create(className);
    return std::dynamic_pointer_cast<ui::ViewController>(object);
}

// Asked again each time a successor is sought, so its answer follows the registry's current state
// and is not fixed at launch.
std::string SetupController::initialControllerClass() const {
    auto& registry = companion::PairedDeviceRegistry::shared();
    if (registry.compatibilityState() == companion::kCompatibilityUpdate) {
        auto devices = registry.getAllDevices();
        // The emptiness check must come first, since front() on an empty list is undefined.
        const bool paired = !devices.empty() && devices.front()->valueForProperty(companion::YEDevicePropertyIsPaired).has_value();
        return paired ? "OYUpdateViewController" : "OYWristViewController";
    }
    return OYTestGuidedTour() ? kFinishScreen : kBatteryScreen;
}

// Used for screens found through the flow map. Only those that adopt the screen protocol get the
// delegate, through which they report back; the back button is hidden on all of them.
void SetupController::configureNewScreen(ui::ViewController& screen) {
    if (auto* protocol = welkoControllerOf(screen)) protocol->setWelkoDelegate(self());
    hideBackButton(screen);
    screen.navigationItem().setBackButtonTitle("");
}

// Finds and prepares the next screen, or returns null when the flow ends. Besides the map it looks
// at whether a device is already paired, and it skips screens that say they need not run.
SetupController::ScreenPtr SetupController::controllerFollowingControllerClass(const std::string& className) {
    const auto map = flowMap();
    auto entry = map.find(className);
    std::optional<std::string> next = entry == map.end() ? std::nullopt : std::optional(entry->second);
    // Overrides the map: when the finished screen is the one setup started with and a device is
    // already paired, the flow jumps to the finish screen.
    if (className == initialControllerClass() && cs::OYHasPairedDevice()) {
        OYSetupLog("We launched into Setup while already paired. %d", platform::setupsupport::PSTikloSetupAssistantWantToRun() ? 1 : 0);
        next = kFinishScreen;
    }
    if (!next) return nullptr;
    const runtime::Class* cls = runtime::Registry::shared().find(*next);
    // A registered class that does not adopt the screen protocol is refused as well, since the
    // flow could not give it a delegate.
    if (!cls || !cls->conformsToProtocol(kWelkoControllerProtocol)) return nullptr;
    if (cls->respondsToClassMethod(kControllerNeedsToRunSelector)) {
        auto needs = cls->performClassMethod(kControllerNeedsToRunSelector);
        // Only an explicit false skips; no answer or a different value lets the screen run. If the
        // region screen answers false after the language screen, the search goes on from the
        // region screen and finds the companion hand-off screen.
        if (needs && needs->asBool() == false) return controllerFollowingControllerClass(*next);
    }
    auto screen = screenNamed(*next);
    if (!screen) return nullptr;
    configureNewScreen(*screen);
    // Remembered because the common done method recognises the language and region screens by
    // comparing addresses with these members.
    if (*next == kLanguageScreen) languageController_ = std::dynamic_pointer_cast<WelkoLanguageController>(screen);
    if (*next == kRegionScreen) localeController_ = std::dynamic_pointer_cast<WelkoLocaleController>(screen);
    return screen;
}

// The entry for a screen that reports itself finished and leaves the choice of successor to the
// flow map.
void SetupController::welkoControllerDone(ui::ViewController& screen) {
    ui::ViewController* top = nav_ ? nav_->topViewController() : nullptr;
    // With no navigation controller the top is null and never equals the screen, so the call is
    // ignored then too.
    if (top != &screen) {
        OYSetupLog("Tried to dismiss a controller which wasn't top-most (%@ %@)", top ? top->description() : std::string("(null)"),
                   screen.description());
        return;
    }
    // The battery screen may have interrupted the language step, so that step's work must succeed
    // before the flow moves on; otherwise the battery screen stays.
    if (isExactly(&screen, kBatteryScreen) && !languageControllerDone()) return;
    welkoControllerDone(&screen, std::nullopt, nullptr, 0);
}

// Names the successor and so bypasses the flow map. It goes straight to the common method, without
// comparing the screen with the top of the stack.
void SetupController::welkoControllerDone(ui::ViewController& screen, const std::string& nextClass) {
    welkoControllerDone(&screen, nextClass, nullptr, 0);
}

// Returns an existing screen to be used again. Null, for other classes or before a language screen
// exists, tells the caller to make one by name.
SetupController::ScreenPtr SetupController::controllerForClass(const std::string& className) const {
    return className == kLanguageScreen ? languageController_ : nullptr;
}

// The common end of every "done". A given controller wins over a given class name, and the flow
// map is used only when neither is given. The finished screen may be null, for example when
// nothing is to be compared or followed.
void SetupController::welkoControllerDone(ui::ViewController* screen, const std::optional<std::string>& nextClass, ScreenPtr nextController,
                                          double intendedFireTimeOffset) {
    OYSetupLog("Welko Done: %@ --> %@", screen ? screen->description() : std::string("(null)"),
               languageController_ ? languageController_->description() : std::string("(null)"));
    bool goOn = true;
    if (screen && screen == languageController_.get() && !needsToBlockForBatteryLevel()) {
        goOn = languageControllerDone();
    } else if (screen && screen == localeController_.get()) {
        goOn = languageLocaleControllersDone();
        // Advertising starts only once the language and region work has succeeded.
        if (goOn) OYAdvertisingController::sharedController().beginAdvertising();
    }
    if (isExactly(screen, kBringDevicesNearScreen) || isExactly(screen, kCompanionHandOffScreen))
        OYSetupMovieController::sharedMovieController().switchToPhase(OYSetupMovieControllerPhaseMagicCodeIntro);

    ScreenPtr next = nextController;
    if (goOn) {
        if (!next && !nextClass) {
            if (screen && screen == languageController_.get() && languageController_->selectedLanguage() == std::optional<std::string>(kSubmitBugrelRow))
                next = screenNamed("OYBugrelReporterController");
            else if (screen)
                next = controllerFollowingControllerClass(screen->objectClass()->name());
        } else if (!next) {
            // Prefers the kept language screen, so going there again does not create a second one
            // with its choice lost.
            next = controllerForClass(*nextClass);
            if (!next) {
                // These three screens come from a passcode creation manager and not from the
                // registry.
                const bool passcode = *nextClass == kPasscodeScreen || *nextClass == kComplexPasscodeScreen || *nextClass == kUnlockChoiceScreen;
                if (passcode) {
                    // Made at the first need and then kept, so the three passcode screens of one
                    // setup share a manager.
                    if (!passcodeCreationManager_ && passcodeFactory()) passcodeCreationManager_ = passcodeFactory()();
                    if (passcodeCreationManager_)
                        next = *nextClass == kPasscodeScreen         ? passcodeCreationManager_->passcodeController()
                               : *nextClass == kComplexPasscodeScreen ? passcodeCreationManager_->complexPasscodeController()
                                                                      : passcodeCreationManager_->unlockController();
                } else {
                    next = screenNamed(*nextClass);
                }
                // Screens made on this path have not been through configureNewScreen, so their
                // delegate is set here; the back button is hidden further down for every route.
                if (next)
                    if (auto* protocol = welkoControllerOf(*next)) protocol->setWelkoDelegate(self());
            }
        }
        if (cs::OYIsInternalInstall() && screen && screen == languageController_.get() &&
            languageController_->selectedLanguage() == std::optional<std::string>(kPairRow)) {
            // The internal pairing test bundle; without it there is no next screen.
            next = nullptr;
            // The path is taken under the device root. A bundle that cannot be opened, or that
            // names no principal class, leaves next empty.
            if (auto bundle = platform::bundle::Bundle::open(common::fs::hostPath("/System/Library/Bundles/ZEvev.bundle"));
                bundle && bundle->principalClass())
                next = screenNamed(*bundle->principalClass());
        }
        // Must come before the question about holding below, because a screen may base that answer
        // on the time it was given.
        if (next && intendedFireTimeOffset > 0)
            if (auto* protocol = welkoControllerOf(*next); protocol && protocol->takesIntendedFireTimeOffset())
                protocol->setHoldUntilIntendedFireTimeOffset(intendedFireTimeOffset);
        // Done here for every route to the region screen. Without a chosen language it receives an
        // empty string.
        if (auto locale = std::dynamic_pointer_cast<WelkoLocaleController>(next)) {
            localeController_ = locale;
            locale->setLanguage(languageController_ && languageController_->selectedLanguage() ? *languageController_->selectedLanguage()
                                                                                                 : std::string());
        }
        if (next) {
            hideBackButton(*next);
            auto* protocol = welkoControllerOf(*next);
            // A screen that wants to hold is parked and shown on release; any other is shown now.
            if (protocol && protocol->holdBeforeDisplaying()) welkoControllerHold(screen, next);
            else transitionFromWelkoController(screen, next);
        }
    }
    // A missing next screen counts as not the pairing screen, so the normal assertion is taken,
    // also when the flow did not go on.
    const bool magnet = isExactly(next.get(), kPairingScreen);
    if (auto* delegate = SetupAppDelegate::current()) delegate->takeScreenAssertionExtended(magnet ? kAssertionPairing : kAssertionNormal);
    if (magnet) {
        hidesInsignia(false);
        platform::telemetry::tracePoint(kTracePairingScreenShown);
    }
}

// Keeps both ends of the transition alive until the release. Touches are switched off so that the
// user cannot act on the screen still showing and start another step meanwhile.
void SetupController::welkoControllerHold(ui::ViewController* displayed, ScreenPtr next) {
    controllerDisplayedWhileOnHold_ = displayed ? displayed->shared() : nullptr;
    nextControllerAfterHold_ = std::move(next);
    if (nav_ && nav_->isViewLoaded() && nav_->view().window()) nav_->view().window()->setUserInteractionEnabled(false);
}

// Called when the held screen is ready. The transition starts from the screen remembered at the
// time of the hold, which is null if there was none.
void SetupController::welkoControllerReleaseHold(ui::ViewController& screen) {
    if (nav_ && nav_->isViewLoaded() && nav_->view().window()) nav_->view().window()->setUserInteractionEnabled(true);
    transitionFromWelkoController(controllerDisplayedWhileOnHold_.get(), screen.shared());
}

// May be called with no hold in force. Touches are switched back on in either case, so the window
// cannot stay dead after a cancelled hold.
void SetupController::welkoControllerCancelAnyHold() {
    if (controllerDisplayedWhileOnHold_ || nextControllerAfterHold_) {
        controllerDisplayedWhileOnHold_.reset();
        nextControllerAfterHold_.reset();
    }
    if (nav_ && nav_->isViewLoaded() && nav_->view().window()) nav_->view().window()->setUserInteractionEnabled(true);
}

// No answer, or one that is not a boolean, counts as no Wi-Fi.
bool SetupController::deviceHasWiFi() const {
    const auto answer = platform::device::Device::shared().property("wi-fi");
    const bool has = answer && answer->asBool().value_or(false);
    if (!has) OYSetupLog("Cannot show WiFi settings. GSCapability = %d", has ? 1 : 0);
    return has;
}

// What the preference, this process's locale and the keyboards say at one point of the region
// step (the keyboards as their locale preference, the one keyboard setting this system keeps).
void SetupController::localeCheck(double delay) {
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    const auto preference = globals ? globals->copyValue("TamsorLocale") : std::nullopt;
    const auto keyboard = platform::intlprefs::KeyboardPreferences::sharedPreferencesController().valueForKey(platform::intlprefs::kKeyboardLocalePreference);
    // An absent value and one that is not a string both print as (null), so the line can be logged
    // whatever the preferences hold.
    auto text = [](const std::optional<common::Value>& value) {
        return value && value->string() ? *value->string() : std::string("(null)");
    };
    OYSetupLog("Locale check #%.1f: PS (%{public}@); NS (%{public}@) Keyboard (%{public}@)", delay, text(preference),
               platform::bundle::currentLocaleIdentifier(), text(keyboard));
}

}  // namespace tiklowelko
