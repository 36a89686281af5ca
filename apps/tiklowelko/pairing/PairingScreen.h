#pragma once
// The pairing screen: the wrist waits here for the phone while the pairing film with its pattern
// plays beneath (the setup controller runs it). Over it only an info button, which opens the PIN
// path, as does the phone asking for a passcode; the internal "Automation" button opens the
// manual path. When pairing begins an open path closes and the lock-on animation is asked for,
// once. It hands the paired device to the setup controller and the app delegate. Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "apps/tiklowelko/pairing/AlternatePaths.h"
#include "apps/tiklowelko/pairing/OutOfBandKeyManager.h"
#include "apps/tiklowelko/screens/CenteredTextViewController.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/GestureRecognizer.h"

namespace platform::companion {
class RegistryDevice;
}

namespace tiklowelko {

inline constexpr std::uint32_t kTracePairingBegan = 0x2BBA000C;
inline constexpr std::uint32_t kTraceActivationBegan = 0x2BBA0010;
inline constexpr std::uint32_t kTraceShowLockOn = 0x2BBA0020;
inline constexpr std::uint32_t kTracePinPathShown = 0x2BBA00D0;
inline constexpr std::uint32_t kTraceAlternatePathHidden = 0x2BBA00D4;

class OYMagnetViewController : public OYCenteredTextViewController,
                               public OYAlternatePathViewControllerDelegate,
                               public OYOOBKeyObserver {
    WRIST_RUNTIME_CLASS(OYMagnetViewController, OYCenteredTextViewController)
public:
    OYMagnetViewController();
    ~OYMagnetViewController() override;
    static void registerScreen();
    // A passcode request that came before the PIN path could show (the next pairing screen takes it).
    static void setPopIntoUHPWithPin(std::optional<std::int64_t> pin, std::shared_ptr<platform::companion::RegistryDevice> device);
    static bool hasPendingPin();

    bool controllerAllowsNavigatingBack() const override { return false; }
    std::optional<std::string> titleString() override { return std::string(); }
    std::optional<std::string> buttonTitle() override;
    void buttonPressed(platform::ui::Control& sender) override;
    void updateLayout() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {}) override;

    void showHelp() { enterPinFlow(); }
    void enterPinFlow();
    void hideAlternatePath() override { dismissViewControllerAnimated(true); }
    std::string setupIdentifier() override;
    bool isInUHPFlow() const { return manualPathController_ || pinPathController_; }
    void showLockOn();
    void showLockOnIfMagicPair();
    void oobKeyDidChange(const std::optional<common::Bytes>& key) override;

    const std::shared_ptr<platform::ui::Button>& securePairingButton() const { return securePairingButton_; }
    const std::shared_ptr<OYPinPathViewController>& pinPathController() const { return pinPathController_; }
    const std::shared_ptr<OYManualPathViewController>& manualPathController() const { return manualPathController_; }
    bool alreadyShowedLockOn() const { return alreadyShowedLockOn_; }
    const std::shared_ptr<platform::companion::RegistryDevice>& activationDevice() const { return activationDevice_; }

private:
    void observe(const char* name, void (OYMagnetViewController::*handler)(const platform::Notification&));
    void incomingPairingRequest(const platform::Notification& notice);
    void didPair(const platform::Notification& notice);
    void tikloRegistryStatusChanged(const platform::Notification& notice);
    void deviceDidBeginActivation(const platform::Notification& notice);
    void generatedName(const platform::Notification& notice);
    void gotPinAndDevice(const platform::Notification& notice);
    void pairingStarted(const platform::Notification&) { showLockOnIfMagicPair(); }
    void refreshSecurePairingButton(const char* when);
    void checkIfShouldNotifyAutomationReadyToPair();
    void toggleMagicCodeType();
    std::weak_ptr<OYMagnetViewController> weakSelf();

    std::shared_ptr<platform::ui::TapGestureRecognizer> magicCodeToggle_;
    std::shared_ptr<OYManualPathViewController> manualPathController_;
    std::shared_ptr<OYPinPathViewController> pinPathController_;
    std::shared_ptr<platform::ui::Button> securePairingButton_;
    bool alreadyShowedLockOn_ = false;
    std::shared_ptr<platform::companion::RegistryDevice> activationDevice_;
    std::vector<platform::NotificationCenter::Observation> observations_;
    platform::NotificationCenter::Observation passcodeObservation_;
    std::shared_ptr<OYMagnetViewController*> self_ = std::make_shared<OYMagnetViewController*>(this);
};

}  // namespace tiklowelko
