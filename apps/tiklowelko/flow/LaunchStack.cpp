// The navigation stack built at launch and the first screen: the finish screen on a paired
// device, the phone's placeholder after a relaunch for the phone's language, bring-devices-near
// (with the language screen behind it, and after a restart for a language change the language
// and region screens again in fake mode), or the flow's first screen.
#include <chrono>

#include "apps/tiklowelko/app/Chrome.h"
#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/locale/RegionScreen.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/NavigationItem.h"

namespace tiklowelko {

namespace cs = platform::companionsetup;
namespace ui = platform::ui;

namespace {

inline constexpr const char* kRelaunchingForLanguageChangeKey = "WelkoRelaunchingForLanguageChangeKey";

// Gives null when the registry knows no device, which the log in createNavInAirplaneMode allows
// for.
std::shared_ptr<platform::companion::RegistryDevice> firstRegistryDevice() {
    auto devices = platform::companion::PairedDeviceRegistry::shared().getAllDevices();
    return devices.empty() ? nullptr : devices.front();
}

void takeNormalAssertion() {
    if (auto* delegate = SetupAppDelegate::current()) delegate->takeScreenAssertionExtended(kAssertionNormal);
}

}  // namespace

// Builds a fresh navigation controller, picks the root screen by the first branch that matches,
// pushes it, and leaves one step for 250 ms later. The argument is unused. Branches that replace
// the class name also decide whether that later step runs, because it looks at the name again.
void SetupController::createNavInAirplaneMode(bool) {
    refreshLanguage();
    welkoControllers_.clear();
    nav_ = ui::make<WelkoNavigationController>();
    nav_->setWelkoNavDelegate(self());
    nav_->setDelegate(self());
    auto bar = ui::make<OYUINavigationBar>();
    bar->setHidesShadow(true);
    bar->setBackgroundImage(OYTransparentImage(), 0);
    nav_->setNavigationBar(bar);

    std::string cls = initialControllerClass();
    // Read once up front, because a branch below clears the stored flag while the delayed block
    // still needs the old answer.
    const bool rebooting = OYAppBool(kRebootingForLanguageChangeKey);
    ScreenPtr root;
    auto& movie = OYSetupMovieController::sharedMovieController();
    // The delayed blocks hold the controller weakly, so they neither keep it alive nor run on it
    // once it is gone.
    std::weak_ptr<SetupController> weak = self();
    // A paired device is tested first, so it outranks a pending relaunch flag and whatever first
    // screen was worked out.
    if (cs::OYHasPairedDevice()) {
        OYSetupLog("Launch to finished page");
        cls = kFinishScreen;
        root = screenNamed(kFinishScreen);
        if (!cs::OYPairedSyncComplete()) {
            OYSetupLog("Continue Sync Trap");
            // The screen is created by name, so it is asked whether it has the method before the
            // call is made.
            if (root && root->respondsTo("continuePairedSync")) (void)root->perform("continuePairedSync");
        } else {
            OYSetupLog("Continued Sync Trap but it was Complete. Exiting...");
            // Half a second passes before the setup is marked complete and suspended, which lets
            // the rest of this method put the finish screen in place first.
            platform::Queue::main().after(std::chrono::milliseconds(500), [weak] {
                auto self = weak.lock();
                if (!self) return;
                self->setSetupComplete(true);
                self->suspendApp();
            });
        }
    } else if (OYAppBool(kRelaunchingForLanguageChangeKey)) {
        OYSetupLog("Launched after Language Inference");
        // Cleared as soon as it is seen, so the placeholder opens for one launch only.
        OYSetAppDefault(kRelaunchingForLanguageChangeKey, false);
        cls = "OYWristViewController";
        root = screenNamed(cls);
        // The device is set before the transaction begins, and the transaction before the status
        // is sent; the phone thus hears the beginning ahead of status 2, which marks a language
        // completed by a relaunch.
        setPairedDevice(firstRegistryDevice());
        calvrenController_->beginSetupTransaction();
        calvrenController_->tellCompanionThatLanguageAndLanguageCompletedWithStatus(2);
        // The movie may not be loaded yet, so changing its phase and showing its view wait until
        // it is.
        movie.runBlockOnMainQueueWhenLoaded([] {
            auto& movie = OYSetupMovieController::sharedMovieController();
            movie.switchToPhase(OYSetupMovieControllerPhaseMagicCodeDone);
            movie.movieView()->setAlpha(1.0);
            takeNormalAssertion();
        });
    } else if (cls == kLanguageScreen || cls == kBatteryScreen) {
        languageController_ = ui::make<WelkoLanguageController>(rebooting);
        languageController_->setWelkoDelegate(self());
        // The language controller is created here but, without a restart, not put on the stack:
        // the wearer first sees the bring-devices-near screen.
        root = screenNamed(kBringDevicesNearScreen);
        if (rebooting) {
            localeController_ = ui::make<WelkoLocaleController>(true);
            localeController_->setWelkoDelegate(self());
            std::vector<ScreenPtr> stack;
            if (root) stack.push_back(root);
            stack.push_back(languageController_);
            // Rebuilds the stack the wearer had left: bring-devices-near, then language. The
            // region screen becomes the root variable and is pushed by the common code below,
            // which makes it the third and visible one.
            nav_->setViewControllers(stack, false);
            // welkoControllers_ has to list the screens in the same order as the navigation stack,
            // so those placed directly are added by hand.
            if (root) welkoControllers_.push_back(root);
            welkoControllers_.push_back(languageController_);
            addCustomBackButtonToContoller(*languageController_);
            addCustomBackButtonToContoller(*localeController_);
            root = localeController_;
        }
        OYSetAppDefault(kRebootingForLanguageChangeKey, false);
    } else if (const auto* found = platform::runtime::Registry::shared().find(cls);
               found && found->respondsToClassMethod(kControllerNeedsToRunSelector) &&
               found->performClassMethod(kControllerNeedsToRunSelector).value_or(common::Value(true)).asBool() == false) {
        // Taken only when the class itself answers that it need not run. A class without that
        // method, or one whose call yields no value, is shown as usual.
        root = controllerFollowingControllerClass(cls);
    } else {
        root = screenNamed(cls);
        setPairedDevice(firstRegistryDevice());
        calvrenController_->beginSetupTransaction();
        OYSetupLog("device: %@", pairedDevice_ ? pairedDevice_->description() : std::string("(null)"));
        if (cls != kBatteryScreen)
            movie.runBlockOnMainQueueWhenLoaded([weak] {
                OYSetupMovieController::sharedMovieController().switchToPhase(OYSetupMovieControllerPhaseMagicCodeDone);
                // The movie can finish loading after this controller is gone; the phase still
                // changes then, but the insignia is left alone.
                if (auto self = weak.lock()) self->hidesInsignia(false);
            });
    }

    rootViewController_ = root;
    // Without a root nothing is pushed and the method still goes on to schedule the delayed step.
    if (!root) {
        OYSetupLog("No first screen for %{public}@", cls);
    } else {
        root->navigationItem().setBackButtonViewHidden(true);
        // Only screens that take part in the setup protocol have a delegate to set; others are
        // pushed without one.
        if (auto* protocol = welkoControllerOf(*root)) protocol->setWelkoDelegate(self());
        if (!OYRequireScreenVariant2Or3()) root->navigationItem().setBackButtonTitle(OYLocalizedString("BACK"));
        nav_->pushViewController(root, false);
        welkoControllers_.push_back(root);
        nav_->viewWillAppear(false);
    }

    platform::Queue::main().after(std::chrono::milliseconds(250), [weak, cls, rebooting] {
        auto self = weak.lock();
        // Runs only after a restart for a language change. A launch that went to the finish screen
        // or the placeholder has replaced cls by now and stops here.
        if (!self || !rebooting || (cls != kLanguageScreen && cls != kBatteryScreen)) return;
        // Continues where the restart interrupted the flow, by pushing whatever follows the region
        // screen on top of the rebuilt stack.
        if (auto next = self->controllerFollowingControllerClass(kRegionScreen)) {
            self->addCustomBackButtonToContoller(*next);
            self->pushWelkoController(next);
        }
        auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
        // Written through to storage at once, so that a later launch does not rebuild the language
        // screens a second time.
        if (prefs && prefs->setValue(kRebootingForLanguageChangeKey, false)) (void)prefs->synchronize();
    });
}

}  // namespace tiklowelko
