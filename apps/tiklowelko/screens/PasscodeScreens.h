#pragma once
// The passcode step the phone leads: the simple and complex passcode screens, each hosting the
// shell's passcode entry view (which owns the passcode's rules), the entry view's subclass that
// keeps a copy of the new passcode, the unlock screen that turns on unlocking with the phone, and
// the manager that owns them, keeps the passcode for the rest of the setup and removes it from
// the device on a reset. The passcode is never logged (only its length), sent over the link or
// written anywhere. Main thread; the entry view's and the unlock's completions hop to it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/screens/CenteredTextViewController.h"
#include "platform/shell/ui/PasscodeViewController.h"

namespace platform::ui {
class ActivityIndicatorView;
}

namespace tiklowelko {

class OYFailureAlertViewController;

class OYPasscodeCreationManagerDelegate {
public:
    virtual ~OYPasscodeCreationManagerDelegate() = default;
    virtual std::optional<std::string> passcode() const = 0;
};

class OYSnarfingPasscodeViewController : public platform::shell::MUISPasscodeViewController {
    WRIST_RUNTIME_CLASS(OYSnarfingPasscodeViewController, platform::shell::MUISPasscodeViewController)
public:
    using MUISPasscodeViewController::MUISPasscodeViewController;
    ~OYSnarfingPasscodeViewController() override { forgetSnarfedPasscode(); }
    void setChangingPasscode(const std::optional<std::string>& passcode) override;
    bool validatePasscode(const std::string& passcode, std::string* error) override;
    void passcodeEntered(const std::string& entry) override;
    const std::optional<std::string>& snarfedPasscode() const { return snarfedPasscode_; }
    // Wipes the kept copy.
    void forgetSnarfedPasscode();

private:
    std::optional<std::string> snarfedPasscode_;
};

class OYPasscodeController : public OYCenteredTextViewController {
    WRIST_RUNTIME_CLASS(OYPasscodeController, OYCenteredTextViewController)
public:
    explicit OYPasscodeController(std::weak_ptr<platform::shell::MUISPasscodeViewController> passcodeViewController = {});
    static void registerScreens();

    virtual bool isComplex() const { return false; }
    std::optional<std::string> titleString() override { return std::string(); }
    bool controllerAllowsNavigatingBack() const override { return false; }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool holdBeforeDisplaying() override;
    bool takesIntendedFireTimeOffset() const override { return true; }
    void setHoldUntilIntendedFireTimeOffset(double seconds) override;

    std::shared_ptr<platform::shell::MUISPasscodeViewController> passcodeViewController() const { return passcodeViewController_.lock(); }
    double intendedFireTimeOffset() const { return intendedFireTimeOffset_; }

private:
    std::weak_ptr<platform::shell::MUISPasscodeViewController> passcodeViewController_;
    double intendedFireTimeOffset_ = 0;
};

class OYComplexPasscodeController : public OYPasscodeController {
    WRIST_RUNTIME_CLASS(OYComplexPasscodeController, OYPasscodeController)
public:
    using OYPasscodeController::OYPasscodeController;
    bool isComplex() const override { return true; }
};

class OYUnlockRidarChoiceViewController : public OYCenteredTextViewController {
    WRIST_RUNTIME_CLASS(OYUnlockRidarChoiceViewController, OYCenteredTextViewController)
public:
    // After a finish report, before the phone hears it.
    static constexpr double kFinishReportDelay = 3;

    OYUnlockRidarChoiceViewController() = default;
    void setPasscodeDelegate(std::weak_ptr<OYPasscodeCreationManagerDelegate> delegate) { passcodeDelegate_ = std::move(delegate); }

    std::optional<std::string> titleString() override { return std::string(); }
    double textSidePadding() override { return 0.5; }
    void viewDidLoad() override;
    void updateLayout() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The manager's word that the passcode is set.
    void passcodeChanged();
    void enableTwinUnlock();
    void notifyFinishedWithSuccess(bool success);
    void failureAlertViewController(OYFailureAlertViewController& alert, std::int64_t index);

    const std::shared_ptr<platform::ui::ActivityIndicatorView>& spinner() const { return spinner_; }

private:
    std::optional<std::string> managerPasscode() const;
    void unlockFinished(bool success, const std::optional<common::Error>& error);

    std::weak_ptr<OYPasscodeCreationManagerDelegate> passcodeDelegate_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
};

class OYPasscodeCreationManager : public platform::runtime::Object,
                                  public PasscodeCreationManager,
                                  public OYPasscodeCreationManagerDelegate,
                                  public platform::shell::MUISSetupAsyncPasscodeCreationViewControllerDelegate {
    WRIST_RUNTIME_ROOT_CLASS(OYPasscodeCreationManager)
public:
    OYPasscodeCreationManager();
    ~OYPasscodeCreationManager() override;
    static std::shared_ptr<PasscodeCreationManager> make();

    std::shared_ptr<platform::ui::ViewController> passcodeController() override;
    std::shared_ptr<platform::ui::ViewController> complexPasscodeController() override;
    std::shared_ptr<platform::ui::ViewController> unlockController() override;
    std::shared_ptr<OYUnlockRidarChoiceViewController> unlockScreen();
    std::shared_ptr<OYSnarfingPasscodeViewController> passcodeViewControllerForComplexPasscode(bool complex);
    // True once no passcode is left on the device.
    bool removePasscode();
    void resetPasscode() override { (void)removePasscode(); }
    void clearPasscode() override;

    void beginAsynchronouslyCreatingPasscode() override;
    void passcodeViewControllerAynchronouslyCreatingPasscodeDidComplete(platform::shell::MUISPasscodeViewController& view,
                                                                        bool success) override;
    std::optional<std::string> passcode() const override { return passcode_; }

    const std::shared_ptr<OYSnarfingPasscodeViewController>& currentPasscodeViewController() const { return currentPasscodeViewController_; }
    const std::shared_ptr<OYPasscodeController>& lastPasscodeController() const { return passcodeController_; }
    const std::shared_ptr<OYComplexPasscodeController>& lastComplexPasscodeController() const { return complexPasscodeController_; }

private:
    std::shared_ptr<OYPasscodeCreationManager> self();
    void passcodeSet(OYSnarfingPasscodeViewController& view, bool success);
    std::optional<std::string> passcode_;
    std::shared_ptr<OYPasscodeController> passcodeController_;
    std::shared_ptr<OYComplexPasscodeController> complexPasscodeController_;
    std::shared_ptr<OYUnlockRidarChoiceViewController> unlockController_;
    std::shared_ptr<OYSnarfingPasscodeViewController> currentPasscodeViewController_;
    // Every entry view made, so that clearing wipes each one's copy.
    std::vector<std::shared_ptr<OYSnarfingPasscodeViewController>> entryViews_;
};

}  // namespace tiklowelko
