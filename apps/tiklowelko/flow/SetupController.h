#pragma once
// The one object that runs the setup: it owns the window, the navigation controller with its
// list of screens, the queue of the phone's pending push and pop commands, and the link to the
// phone. It is every screen's delegate (the flow: which screen follows which, holds), the
// navigation controller's delegate (pushes, pops, what happens once a screen shows, the pairing
// pattern behind the screens), the link's delegate (the phone's commands), the window's action
// delegate (the restart confirmation) and the owner of the stall view shown while the previous
// phone is being unpaired. Made once, on first use, and kept for the process. Main thread; the
// phone's push and pop commands hop to the main queue.
//
// Screens are found by their runtime class names (SetupFlow.h): a screen not registered in the
// object runtime is simply absent, and the flow then has no next screen there. The phone's later
// screens (hand-off, passcode, unlock, finish) join by registering their classes under the names
// of SetupFlow.h; the passcode screens come from a passcode creation manager registered with
// setPasscodeCreationManagerFactory.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/tiklowelko/app/Chrome.h"
#include "apps/tiklowelko/flow/WelkoController.h"
#include "platform/companionsetup/SetupLink.h"
#include "platform/dispatch/Timer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/Notify.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"

namespace platform::companion {
class RegistryDevice;
}
namespace platform::ui {
class AlertSheetController;
class Label;
class View;
}  // namespace platform::ui

namespace tiklowelko {

class OYContinueOnCompanionView;
class OYLanguageChangeController;
class SetupInactivityTimer;
class WelkoLanguageController;
class WelkoLocaleController;

// Told when the navigation controller pops a screen.
class OYWelkoNavigationControllerDelegate {
public:
    virtual ~OYWelkoNavigationControllerDelegate() = default;
    virtual void popViewController(platform::ui::ViewController* popped) = 0;
};

class WelkoNavigationController : public platform::ui::NavigationController {
    WRIST_RUNTIME_CLASS(WelkoNavigationController, platform::ui::NavigationController)
public:
    WelkoNavigationController() = default;
    void setWelkoNavDelegate(std::weak_ptr<OYWelkoNavigationControllerDelegate> delegate) { welkoNavDelegate_ = std::move(delegate); }
    unsigned supportedInterfaceOrientations() const { return 2; }
    std::shared_ptr<platform::ui::ViewController> popViewControllerAnimated(bool animated) override;

private:
    std::weak_ptr<OYWelkoNavigationControllerDelegate> welkoNavDelegate_;
};

// The owner of the passcode and unlock screens (made on demand, dropped by a reset).
class PasscodeCreationManager {
public:
    virtual ~PasscodeCreationManager() = default;
    virtual std::shared_ptr<platform::ui::ViewController> passcodeController() = 0;
    virtual std::shared_ptr<platform::ui::ViewController> complexPasscodeController() = 0;
    virtual std::shared_ptr<platform::ui::ViewController> unlockController() = 0;
    virtual void resetPasscode() = 0;
    // The setup is over: the passcode entered is forgotten.
    virtual void clearPasscode() = 0;
};

// Trace points of the flow and the navigation.
inline constexpr std::uint32_t kTracePairingScreenShown = 0x2BBA00CC;
inline constexpr std::uint32_t kTraceTransition = 0x2BBA0090;
inline constexpr std::uint32_t kTracePopped = 0x2BBA0094;

class SetupController : public platform::runtime::Object,
                        public WelkoControllerDelegate,
                        public SetupControllerServices,
                        public platform::companionsetup::CalvrenConnectionDelegate,
                        public OYActionControllerDelegate,
                        public OYWelkoNavigationControllerDelegate,
                        public platform::ui::NavigationControllerDelegate,
                        public platform::ui::GestureRecognizerDelegate {
    WRIST_RUNTIME_ROOT_CLASS(SetupController)
public:
    using ScreenPtr = std::shared_ptr<platform::ui::ViewController>;

    static const std::shared_ptr<SetupController>& sharedSetupController();
    SetupController();
    ~SetupController() override;
    // Observers and the link's delegate; sharedSetupController calls it once made.
    void init();

    // Life cycle (the app delegate calls these).
    void run();
    void reset();
    void resign();
    void resume();
    void resumeAfterExpiry();
    void didEnterBackground();

    // The stall view over the window while the previous phone is being unpaired.
    void createStallViewIfNeeded();
    void createStallView();
    void removeStallViewAndStartMovie();
    void animateAwayStallView();

    // The restart offer (firm press, held crown) and its confirmation.
    void offerToResetWelko();
    void actionControllerDidConfirm() override;
    void enteredCompatibilityState(const platform::Notification& notice);
    void countryScanUpdate();
    void refreshLanguage();

    // The flow.
    std::string initialControllerClass() const;
    ScreenPtr controllerFollowingControllerClass(const std::string& className);
    void welkoControllerDone(platform::ui::ViewController& screen) override;
    void welkoControllerDone(platform::ui::ViewController& screen, const std::string& nextClass) override;
    void welkoControllerDone(platform::ui::ViewController* screen, const std::optional<std::string>& nextClass,
                             ScreenPtr nextController, double intendedFireTimeOffset);
    void welkoControllerHold(platform::ui::ViewController* displayed, ScreenPtr next);
    void welkoControllerReleaseHold(platform::ui::ViewController& screen) override;
    void welkoControllerCancelAnyHold() override;
    ScreenPtr controllerForClass(const std::string& className) const;
    bool deviceHasWiFi() const;
    void localeCheck(double delay) override;
    // The language hand-over before the flow moves past the language or region screen.
    bool languageControllerDone();
    bool languageLocaleControllersDone();
    void showMiniAlertWithLanguage(const std::string& language);
    void languageControllerAlertDone();
    // Applies the language; true when no restart is needed.
    bool languageLocaleSelectionComplete(const std::optional<std::string>& selected, bool shouldGuessFallback);
    void languageChangeAlertDone();
    void ingestLocalePreferences(const common::Dictionary& preferences) override;
    void selectLanguageFromTamsorLanguages(const common::Value& languages, const common::Value& locale) override;
    const std::shared_ptr<OYLanguageChangeController>& languageChangeController() const { return languageChangeController_; }

    // Navigation.
    void pushWelkoController(const ScreenPtr& screen);
    // The view controller that shows `screen` (itself unless it names another), or null.
    static ScreenPtr viewControllerForWelkoController(const ScreenPtr& screen);
    void transitionFromWelkoController(platform::ui::ViewController* from, const ScreenPtr& to);
    void pushControllerType(std::uint64_t type, double intendedFireTime) override;
    void popToControllerType(std::uint64_t type, double intendedFireTime) override;
    platform::ui::ViewController* popToWelkoControllerWithClass(const std::string& className, bool animated) override;
    platform::ui::ViewController* topWelkoController() override;
    void popViewController(platform::ui::ViewController* popped) override;
    void goBack();
    void navigationControllerWillShow(platform::ui::NavigationController&, platform::ui::ViewController& shown, bool) override;
    void navigationControllerDidShow(platform::ui::NavigationController&, platform::ui::ViewController& shown, bool) override;
    void cleanupLatestNavOperationAndForceNextAction(bool force);
    void removeViewControllerFromNavHierarchy(const platform::ui::ViewController& controller);
    void removeViewControllerIndexesFromNavHierarchyOnNextPush(const std::set<std::size_t>& indexes);
    void hidesInsignia(bool hides);
    void showOrHideInsigniaForController(std::uint64_t type);
    void showLockedOnAnimation() override;
    // The back control of a screen that follows one the wearer may go back to.
    void addCustomBackButtonToContoller(platform::ui::ViewController& controller);

    // The launch stack.
    void createNavInAirplaneMode(bool airplaneMode);

    // The performance tests the harness names ("LanguageScrollFPS", "LocaleScrollFPS",
    // "MoviePlaybackFPS", "MagicCodeGeneration"); false for any other name.
    bool runPerformanceTest(const std::string& name, const common::Value& options);
    void pptPushController(const ScreenPtr& controller, bool animated, std::function<void()> completion);
    void startLanguageScrollTest(const common::Value& options);
    void startLocaleScrollTest(const common::Value& options);
    void startMoviePlaybackTest(const common::Value& options);
    void startMagicCodeTest(const common::Value& options);

    // The link's state (the phone's reachability).
    void remoteDidBecomeAvailable() override;
    void transportBecameReachable() override;
    void transportBecameUnreachable() override;
    bool needsToBlockForTikloRegistry() const;
    void hideUIForObliteration();
    void remindUserToContinueOnCompanion();
    // The window's tap reminds the wearer only over a placeholder or a pairing screen past its
    // outro.
    bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& recognizer) override;

    // The battery trap.
    double requiredBatteryLevel() const;
    double batteryLevel() const;
    bool connectedToPowerState() const;
    bool needsToBlockForBatteryLevel() const;
    void batteryStateChanged();
    void popToBatteryTrapIfNeeded();

    // Completion and suspension.
    void suspendApp() override;
    void setSetupComplete(bool done);
    void setWelkoInstanceComplete();
    void notifyThatSetupIsComplete();
    void welkoDoneCleanup();
    // The window's top-most view as PNG.
    std::optional<common::Bytes> dismissalScreenshot() const;
    void setSyncProgress(float progress, std::int64_t state) override;
    void prepareForInitialSync() override;
    void prepareForForcedSU() override;
    // Kept for the phone's account step; nothing here reads them.
    void setTamsorIDConfigured() { tamsorIDConfigured_ = true; }
    bool tamsorIDConfigured() const { return tamsorIDConfigured_; }
    common::Dictionary& accountInfo() { return accountInfo_; }

    // Hardware buttons and the crown's side.
    void tappedHardwareButton();
    void heldHardwareButton();
    // A tap on the screen keeps it lit.
    void userTapped();
    void setCrownOrientationRight(bool right) override;

    // Members by name and accessors.
    const std::shared_ptr<OYWindow>& window() const { return window_; }
    const std::shared_ptr<WelkoNavigationController>& navigationController() const { return nav_; }
    const std::vector<ScreenPtr>& welkoControllers() const { return welkoControllers_; }
    const std::shared_ptr<WelkoLanguageController>& languageController() const { return languageController_; }
    const std::shared_ptr<WelkoLocaleController>& localeController() const { return localeController_; }
    const ScreenPtr& rootViewController() const { return rootViewController_; }
    platform::companionsetup::CalvrenBraskController& calvrenController() { return *calvrenController_; }
    const std::shared_ptr<platform::companion::RegistryDevice>& pairedDevice() const { return pairedDevice_; }
    void setPairedDevice(std::shared_ptr<platform::companion::RegistryDevice> device) { pairedDevice_ = std::move(device); }
    bool isResetting() const { return isResetting_; }
    void setIsResetting(bool resetting) { isResetting_ = resetting; }
    bool waitingForTikloRegistry() const { return waitingForTikloRegistry_; }
    bool languageAlertShown() const { return languageAlertShown_; }
    void setLanguageAlertShown(bool shown) { languageAlertShown_ = shown; }
    const std::string& languageAtStartup() const { return languageAtStartup_; }
    bool isStartOverPermitted() const { return true; }
    bool welkoDone() const { return welkoDone_; }
    const std::shared_ptr<platform::ui::View>& stallView() const { return stallView_; }
    std::size_t pendingNavigationOperations() const { return navigationOperationQueue_.size(); }
    const ScreenPtr& controllerDisplayedWhileOnHold() const { return controllerDisplayedWhileOnHold_; }
    const ScreenPtr& nextControllerAfterHold() const { return nextControllerAfterHold_; }
    SetupInactivityTimer& inactivityTimer() { return *inactivityTimer_; }

    // Registers every screen class this program has with the object runtime.
    static void registerSetupScreens();
    // Whether a pairing screen shows its PIN or manual path (false for any other screen).
    static bool isInUHPFlow(const platform::ui::ViewController& screen);

    // The passcode screens' owner, made on the first push that needs it.
    static void setPasscodeCreationManagerFactory(std::function<std::shared_ptr<PasscodeCreationManager>()> factory);

private:
    using Operation = std::function<void()>;
    static void exposeMembers();
    std::shared_ptr<SetupController> self();
    ScreenPtr screenNamed(const std::string& className) const;
    void configureNewScreen(platform::ui::ViewController& screen);
    void runFirstOperation(const char* logLine);
    void firmPressed(platform::ui::GestureRecognizer& recognizer);
    void tikloregistryUnpairingFinished();
    void createMovieView();
    void convertMediaMarkers();
    void observe(const char* name, std::function<void(const platform::Notification&)> handler);
    void tick();

    std::shared_ptr<OYWindow> window_;
    std::vector<ScreenPtr> welkoControllers_;
    std::shared_ptr<WelkoNavigationController> nav_;
    std::string languageAtStartup_;
    std::string localizationAtStartup_;
    bool welkoDone_ = false;
    bool isResetting_ = false;
    bool waitingForTikloRegistry_ = false;
    bool languageAlertShown_ = false;
    std::shared_ptr<WelkoLanguageController> languageController_;
    std::shared_ptr<WelkoLocaleController> localeController_;
    std::unique_ptr<platform::companionsetup::CalvrenBraskController> calvrenController_;
    std::shared_ptr<platform::companion::RegistryDevice> pairedDevice_;
    std::set<std::size_t> viewControllerIndexesToRemoveOnPush_;
    std::weak_ptr<platform::ui::ViewController> topViewControllerForRemovingIndexes_;
    ScreenPtr rootViewController_;
    std::deque<Operation> navigationOperationQueue_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tapRecognizer_;
    std::shared_ptr<platform::ui::FirmPressGestureRecognizer> firmPressRecognizer_;
    std::shared_ptr<platform::ui::Label> debugLabel_;
    std::shared_ptr<OYLanguageChangeController> languageChangeController_;
    platform::Timer displayLink_;
    std::shared_ptr<platform::ui::AlertSheetController> reachabilityAlertController_;
    std::shared_ptr<OYContinueOnCompanionView> continueOnCompanionView_;
    std::vector<platform::notify::Registration> systemRegistrations_;
    std::shared_ptr<PasscodeCreationManager> passcodeCreationManager_;
    ScreenPtr controllerDisplayedWhileOnHold_;
    ScreenPtr nextControllerAfterHold_;
    std::shared_ptr<platform::ui::View> stallView_;
    std::unique_ptr<SetupInactivityTimer> inactivityTimer_;
    std::vector<platform::NotificationCenter::Observation> observations_;
    bool tamsorIDConfigured_ = false;
    common::Dictionary accountInfo_;
};

}  // namespace tiklowelko
