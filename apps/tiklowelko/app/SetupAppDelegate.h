#pragma once
// The setup app's application delegate. It owns what the process holds of the shell (the
// screen-on assertion with its reason and time-out, the minimum brightness while the pattern
// shows, the system-alert suppression, the background task with its 600-second expiry) and the
// black backdrop behind internal alerts, and turns process events (launch, activation, the
// background, hardware buttons, pairing failures, unpairing) into calls on the setup
// controller. (The runtime name "Application" is the toolkit's application class, so the
// delegate is named for its role.) Main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Timer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Application.h"

namespace platform::companion {
class RegistryDevice;
}
namespace platform::shell {
class Assertion;
}
namespace platform::ui {
class View;
}

namespace tiklowelko {

// Screen-assertion reasons.
enum ScreenAssertionReason : std::int64_t { kAssertionNormal = 0, kAssertionPairing = 1, kAssertionLaunch = 2, kAssertionSyncTrap = 3, kAssertionRelease = 4 };
// Abort reasons (also stored as the last failure code).
enum AbortReason : std::int64_t {
    kAbortMessageSendFailed = 0,
    kAbortPairingTimeout = 1,
    kAbortPairingFailure = 2,
    kAbortBackgroundAssertionExpired = 3,
    kAbortCancelledPinPath = 4,
    kAbortUserResetDeadTransport = 5,
    kAbortUserResetWelko = 6,
    kAbortUserDismissedPairingController = 8,
};

inline constexpr const char* kSetupBackgroundTaskName = "TikloSetup-Flow";
inline constexpr double kBackgroundExpirySeconds = 600;
inline constexpr const char* kForcedSUStateKey = "OYForcedSUState";
inline constexpr const char* kSetupAlertServiceIdentifier = "com.tamsor.tiklowelko-OYSetupAlertServiceIdentifier";

class SetupAppDelegate : public platform::runtime::Object,
                         public platform::ui::ApplicationDelegate,
                         public platform::ui::AlertControllerDelegate {
    WRIST_RUNTIME_ROOT_CLASS(SetupAppDelegate)
public:
    SetupAppDelegate();
    ~SetupAppDelegate() override;
    // The process's delegate; null before launch (and in tests that make none).
    static SetupAppDelegate* current();

    void applicationDidFinishLaunching(platform::ui::Application& app) override;
    void applicationWillResignActive(platform::ui::Application& app) override;
    void applicationDidBecomeActive(platform::ui::Application& app) override;
    void applicationDidEnterBackground(platform::ui::Application& app) override;
    void applicationWillEnterForeground(platform::ui::Application& app) override;
    void applicationDidChangeZoomLevel(platform::ui::Application&, double) override { userTurnedCrown(); }
    bool runTest(platform::ui::Application& app, const std::string& name, const common::Value& options) override;
    void alertControllerDidDismiss(platform::ui::AlertController& alert) override;

    void takeScreenAssertionExtended(std::int64_t reason);
    void releaseScreenAssertion();
    void lockMaxBrightness(bool lock);
    void setupComplete();
    void setSyncTrapEnabled(bool enabled);
    bool syncTrapEnabled() const { return syncTrapEnabled_; }
    void loadForcedSUState();
    void setIsForcingSU(bool forcing);
    bool isInForcedSU() const { return isInForcedSU_; }
    void abortPairing(std::int64_t reason);
    void showAlertBackground();
    void updatePairingClientCrashMonitoring();

    void userTappedButton();
    void userHeldButton();
    void userTurnedCrown();

    const std::shared_ptr<platform::companion::RegistryDevice>& device() const { return device_; }
    void setDevice(std::shared_ptr<platform::companion::RegistryDevice> device) { device_ = std::move(device); }
    bool screenAssertion() const { return screenAssertion_; }
    bool initialLaunch() const { return initialLaunch_; }
    bool didExpireInBackground() const { return didExpireInBackground_; }
    platform::ui::BackgroundTaskIdentifier backgroundTaskID() const { return backgroundTaskID_; }
    bool expiryTimerArmed() const { return static_cast<bool>(taskCompletionTimeout_); }
    const std::shared_ptr<platform::shell::Assertion>& backlightAssertion() const { return backlightAssertion_; }
    const std::shared_ptr<platform::shell::Assertion>& minimumBrightnessAssertion() const { return minimumBrightnessAssertion_; }
    const std::shared_ptr<platform::shell::Assertion>& alertAssertion() const { return alertAssertion_; }
    const std::shared_ptr<platform::ui::View>& backdropView() const { return backdropView_; }

    // The services that may still show alerts during setup.
    static std::vector<std::string> allowedAlertServices();

private:
    void setScreenAssertionEnabled(bool enable, std::int64_t reason);
    void extendBackgroundAssertion();
    void cancelBackgroundAssertionTimeout();
    void expireTaskAssertion();
    void updateForRemoteActivity();
    void pairingFailed(const platform::Notification& notice);
    void pairingTimeout();
    void messageSendFailed(const platform::Notification& notice);
    void deviceUnpaired(const platform::Notification& notice);
    void didEnterCompatibilityState();
    void showInternalAlert(const std::string& title, const std::string& message);
    void unpairAndObliterate();
    void observe(const char* name, std::function<void(const platform::Notification&)> handler);

    bool syncTrapEnabled_ = false;
    bool isInForcedSU_ = false;
    bool screenAssertion_ = false;
    bool initialLaunch_ = false;
    bool didExpireInBackground_ = false;
    std::shared_ptr<platform::companion::RegistryDevice> device_;
    std::shared_ptr<platform::ui::View> backdropView_;
    std::shared_ptr<platform::shell::Assertion> alertAssertion_;
    std::shared_ptr<platform::shell::Assertion> minimumBrightnessAssertion_;
    std::shared_ptr<platform::shell::Assertion> backlightAssertion_;
    platform::Timer taskCompletionTimeout_;
    platform::ui::BackgroundTaskIdentifier backgroundTaskID_ = platform::ui::kInvalidBackgroundTask;
    std::vector<platform::NotificationCenter::Observation> observations_;
    std::shared_ptr<SetupAppDelegate*> self_ = std::make_shared<SetupAppDelegate*>(this);
};

}  // namespace tiklowelko
