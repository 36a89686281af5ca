#include "apps/tiklowelko/screens/PasscodeScreens.h"

#include <chrono>

#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/screens/FailureAlertViewController.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/sharing/UnlockManager.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Indicators.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SideBySideButtonsView.h"

namespace tiklowelko {

namespace automation = platform::companionsetup;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

constexpr std::int64_t kValidatePasscodeTiming = 5, kSetPasscodeTiming = 6, kPairUnlockTiming = 7;
constexpr std::size_t kShortPasscodeLength = 4;

void wipe(std::optional<std::string>& secret) {
    if (!secret) return;
    volatile char* bytes = secret->data();
    for (std::size_t i = 0; i < secret->size(); ++i) bytes[i] = 0;
    secret.reset();
}

void document(runtime::Class& cls, const char* button, const char* target, const char* description, common::Array subViews = {}) {
    cls.adoptProtocol("OYAutomationDocumentation");
    cls.addClassMethod("viewsAndActions", [button, target](const runtime::Class&, const common::Array&) {
        return automation::AutomationManager::singleButtonViewsAndActions(button, target);
    });
    cls.addClassMethod("subViews", [subViews](const runtime::Class& receiver, const common::Array&) {
        if (!subViews.empty()) return common::Value(subViews);
        return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView}});
    });
    cls.addClassMethod("documentationDescription", [description](const runtime::Class&, const common::Array&) { return common::Value(description); });
    cls.addClassMethod("bugrelComponent", [](const runtime::Class&, const common::Array&) { return common::Value("THIS IS THE BUGREL COMPONENT"); });
}

automation::CalvrenBraskController& link() { return SetupController::sharedSetupController()->calvrenController(); }

}  // namespace

// The entry view's subclass.

void OYSnarfingPasscodeViewController::setChangingPasscode(const std::optional<std::string>& passcode) {
    MUISPasscodeViewController::setChangingPasscode(passcode);
    if (passcode) {
        forgetSnarfedPasscode();
        snarfedPasscode_ = passcode;
    }
}

void OYSnarfingPasscodeViewController::forgetSnarfedPasscode() { tiklowelko::wipe(snarfedPasscode_); }

bool OYSnarfingPasscodeViewController::validatePasscode(const std::string& passcode, std::string* error) {
    OYBeginMacroActivity("ValidatePasscodeActivity");
    const bool valid = MUISPasscodeViewController::validatePasscode(passcode, error);
    OYEndMacroActivity("ValidatePasscodeActivity", kValidatePasscodeTiming);
    return valid;
}

void OYSnarfingPasscodeViewController::passcodeEntered(const std::string& entry) {
    OYBeginMacroActivity("SetPasscodeActivity");
    MUISPasscodeViewController::passcodeEntered(entry);
    OYEndMacroActivity("SetPasscodeActivity", kSetPasscodeTiming);
}

// The passcode screens.

void OYPasscodeController::registerScreens() {
    static const bool registered = [] {
        auto& registry = runtime::Registry::shared();
        runtime::Class& simple = *registry.findMutable(runtimeClass().name());
        simple.adoptProtocol(kWelkoControllerProtocol);
        document(simple, automation::OYAutomationStringDummyButton, automation::OYAutomationStringDoneView,
                 "Passcode controller.  Possibly leads to unlock and complex?");
        runtime::Class& complex = *registry.findMutable(OYComplexPasscodeController::runtimeClass().name());
        document(complex, automation::OYAutomationStringDummyButton, automation::OYAutomationStringNextView, "Password.  not done");
        runtime::Class& unlock = *registry.findMutable(OYUnlockRidarChoiceViewController::runtimeClass().name());
        unlock.adoptProtocol(kWelkoControllerProtocol);
        document(unlock, automation::OYAutomationStringDummyButton, automation::OYAutomationStringNextView,
                 "OYUnlockRidarChoiceViewController idk tho");
        adoptFailureAlertDelegate<OYUnlockRidarChoiceViewController>();
        runtime::Class& manager = *registry.findMutable(OYPasscodeCreationManager::runtimeClass().name());
        const std::string view = automation::OYAutomationStringDefaultView;
        document(manager, automation::OYAutomationStringBackButton, automation::OYAutomationStringFailedView,
                 "Language controller.  This is the first screen where we choose what language to use",
                 common::Array{common::Array{std::string(manager.name()), view}, common::Array{std::string(simple.name()), view},
                               common::Array{std::string(complex.name()), view}, common::Array{std::string(unlock.name()), view}});
        return true;
    }();
    (void)registered;
}

OYPasscodeController::OYPasscodeController(std::weak_ptr<platform::shell::MUISPasscodeViewController> passcodeViewController)
    : passcodeViewController_(std::move(passcodeViewController)) {
    registerScreens();
}

void OYPasscodeController::viewWillAppear(bool) {
    if (auto entry = passcodeViewController()) view().addSubview(entry->view().shared());
}

void OYPasscodeController::viewDidAppear(bool animated) {
    OYCenteredTextViewController::viewDidAppear(animated);
    if (auto* navigation = navigationController()) navigation->navigationBar().setUserInteractionEnabled(false);
    if (platform::profiles::ProfileConnection::shared().isPasscodeSet()) link().tellCompanionThatBraskFinishedSettingPasscode(false, false);
    if (automation::AutomationManager::OYAutomationTesting())
        automation::AutomationManager::sharedAutomationUtilManager().executeBlock(
            {{automation::OYAutomationStringDummyButton, [] {}}},
            std::string(objectClass()->name()) + ":" + automation::OYAutomationStringDefaultView);
}

void OYPasscodeController::viewDidDisappear(bool) {
    if (auto* navigation = navigationController()) navigation->navigationBar().setUserInteractionEnabled(true);
}

bool OYPasscodeController::holdBeforeDisplaying() {
    const bool hold = intendedFireTimeOffset_ > 0;
    OYSetupLog("holdBeforeDisplaying (%@ %d)", objectClass()->name(), hold ? 1 : 0);
    return hold;
}

void OYPasscodeController::setHoldUntilIntendedFireTimeOffset(double seconds) {
    intendedFireTimeOffset_ = seconds;
    if (seconds <= 0) return;
    std::weak_ptr<ui::ViewController> weak = shared();
    platform::Queue::main().after(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)), [weak, seconds] {
        auto self = std::dynamic_pointer_cast<OYPasscodeController>(weak.lock());
        if (!self) return;
        OYSetupLog("Release Hold (%@ %f)", self->objectClass()->name(), seconds);
        if (auto delegate = self->delegate().lock()) delegate->welkoControllerReleaseHold(*self);
    });
}

// The unlock screen.

std::optional<std::string> OYUnlockRidarChoiceViewController::managerPasscode() const {
    auto manager = passcodeDelegate_.lock();
    return manager ? manager->passcode() : std::nullopt;
}

void OYUnlockRidarChoiceViewController::viewDidLoad() {
    OYCenteredTextViewController::viewDidLoad();
    spinner_ = ui::make<ui::ActivityIndicatorView>(ui::Size{50, 50});
    view().addSubview(spinner_);
    updateLayout();
    if (!managerPasscode()) OYSetupLog("Still waiting for passcode to be set.");
}

void OYUnlockRidarChoiceViewController::updateLayout() {
    OYCenteredTextViewController::updateLayout();
    if (spinner_) spinner_->setCenter({view().bounds().size.width / 2, view().bounds().size.height / 2});
}

void OYUnlockRidarChoiceViewController::viewWillAppear(bool) {
    if (spinner_) spinner_->startAnimating();
}

void OYUnlockRidarChoiceViewController::viewDidDisappear(bool) {
    if (spinner_) spinner_->stopAnimating();
}

void OYUnlockRidarChoiceViewController::passcodeChanged() {
    if (!managerPasscode()) {
        OYSetupLog("Passcode was still unset!!");
        return;
    }
    OYSetupLog("Passcode was set.");
    enableTwinUnlock();
}

void OYUnlockRidarChoiceViewController::enableTwinUnlock() {
    OYBeginMacroActivity("PairUnlockActivity");
    OYSetupLog("Pressed: Accept Unlock");
    link().tellCompanionThatBraskStartedUnlockPairing();
    auto self = std::dynamic_pointer_cast<OYUnlockRidarChoiceViewController>(shared());
    platform::sharing::UnlockManager::sharedUnlockManager().enableUnlockWithDevice(
        std::string(platform::companion::kDefaultPairedDevice), false, managerPasscode().value_or(std::string()),
        [self](bool success, std::optional<common::Error> error) {
            OYSetupLog("Finished unlock pairing with %@%@", success ? "SUCCESS" : "FAILURE: ", error ? error->description() : std::string());
            platform::Queue::main().async([self, success, error = std::move(error)] { self->unlockFinished(success, error); });
        });
}

void OYUnlockRidarChoiceViewController::unlockFinished(bool success, const std::optional<common::Error>& error) {
    OYEndMacroActivity("PairUnlockActivity", kPairUnlockTiming);
    if (success) {
        notifyFinishedWithSuccess(true);
        return;
    }
    const bool phoneLocked = error && error->code() == platform::sharing::kUnlockErrorPhoneLocked;
    auto buttons = ui::make<ui::SideBySideButtonsView>();
    buttons->setSecondaryButtonTitle(OYLocalizedString("EXIT"));
    buttons->setPrimaryButtonTitle(OYLocalizedString("RETRY"));
    buttons->setStyle(2);
    std::weak_ptr<ui::ViewController> weak = shared();
    buttons->setPrimaryButtonAction([weak] {
        auto self = std::dynamic_pointer_cast<OYUnlockRidarChoiceViewController>(weak.lock());
        if (!self) return;
        self->dismissViewControllerAnimated(true);
        self->enableTwinUnlock();
    });
    buttons->setSecondaryButtonAction([weak] {
        auto self = std::dynamic_pointer_cast<OYUnlockRidarChoiceViewController>(weak.lock());
        if (!self) return;
        self->dismissViewControllerAnimated(true);
        self->notifyFinishedWithSuccess(false);
    });
    presentViewController(ui::SideBySideButtonsAlertSheetController::sideBySideButtonsAlertWithTitle(
                              OYLocalizedString("UNLOCK_FAILED_TITLE"),
                              OYLocalizedString(phoneLocked ? "UNLOCK_FAILED_PHONE_LOCKED_TEXT" : "UNLOCK_FAILED_TEXT"), buttons),
                          true);
}

void OYUnlockRidarChoiceViewController::notifyFinishedWithSuccess(bool success) {
    platform::Queue::main().after(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kFinishReportDelay)),
                                       [success] { link().tellCompanionThatBraskFinishedUnlockPairing(success); });
}

void OYUnlockRidarChoiceViewController::failureAlertViewController(OYFailureAlertViewController&, std::int64_t index) {
    dismissViewControllerAnimated(true);
    if (index == 0) notifyFinishedWithSuccess(false);
    else enableTwinUnlock();
}

// The manager.

OYPasscodeCreationManager::OYPasscodeCreationManager() { OYPasscodeController::registerScreens(); }

OYPasscodeCreationManager::~OYPasscodeCreationManager() { clearPasscode(); }

std::shared_ptr<PasscodeCreationManager> OYPasscodeCreationManager::make() { return std::make_shared<OYPasscodeCreationManager>(); }

std::shared_ptr<OYPasscodeCreationManager> OYPasscodeCreationManager::self() {
    return std::static_pointer_cast<OYPasscodeCreationManager>(shared_from_this());
}

std::shared_ptr<OYSnarfingPasscodeViewController> OYPasscodeCreationManager::passcodeViewControllerForComplexPasscode(bool complex) {
    auto view = ui::make<OYSnarfingPasscodeViewController>(platform::shell::MUISPasscodeViewController::kModeSetPasscode, complex);
    view->setAsynchronousDelegate(self());
    currentPasscodeViewController_ = view;
    entryViews_.push_back(view);
    return view;
}

std::shared_ptr<ui::ViewController> OYPasscodeCreationManager::passcodeController() {
    passcodeController_ = ui::make<OYPasscodeController>(passcodeViewControllerForComplexPasscode(false));
    return passcodeController_;
}

std::shared_ptr<ui::ViewController> OYPasscodeCreationManager::complexPasscodeController() {
    complexPasscodeController_ = ui::make<OYComplexPasscodeController>(passcodeViewControllerForComplexPasscode(true));
    return complexPasscodeController_;
}

std::shared_ptr<OYUnlockRidarChoiceViewController> OYPasscodeCreationManager::unlockScreen() {
    if (!unlockController_) {
        unlockController_ = ui::make<OYUnlockRidarChoiceViewController>();
        unlockController_->setPasscodeDelegate(self());
    }
    return unlockController_;
}

std::shared_ptr<ui::ViewController> OYPasscodeCreationManager::unlockController() { return unlockScreen(); }

void OYPasscodeCreationManager::beginAsynchronouslyCreatingPasscode() {
    OYSetupLog("Began Setting Passcode");
    const auto& snarfed = currentPasscodeViewController_ ? currentPasscodeViewController_->snarfedPasscode() : std::nullopt;
    link().tellCompanionThatBraskFinishedSettingPasscode(true, snarfed && snarfed->size() > kShortPasscodeLength);
}

void OYPasscodeCreationManager::passcodeViewControllerAynchronouslyCreatingPasscodeDidComplete(platform::shell::MUISPasscodeViewController& view,
                                                                                               bool success) {
    auto manager = self();
    auto entry = std::dynamic_pointer_cast<OYSnarfingPasscodeViewController>(view.shared());
    platform::Queue::main().async([manager, entry, success] {
        if (entry) manager->passcodeSet(*entry, success);
    });
}

void OYPasscodeCreationManager::passcodeSet(OYSnarfingPasscodeViewController& view, bool success) {
    if (!success) {
        OYSetupLog("Passcode failed, try again.");
        return;
    }
    wipe(passcode_);
    passcode_ = view.snarfedPasscode();
    unlockScreen()->passcodeChanged();
    OYSetupLog("Set Passcode of length %d", passcode_ ? static_cast<int>(passcode_->size()) : 0);
}

bool OYPasscodeCreationManager::removePasscode() {
    OYSetupLog("Reset Passcode?");
    auto& profiles = platform::profiles::ProfileConnection::shared();
    if (!profiles.isPasscodeSet()) return true;
    OYSetupLog("Has Passcode.");
    if (auto removed = profiles.changePasscodeFrom(passcode_, std::nullopt); !removed) {
        OYSetupLog("Failed to remove passcode.");
        return false;
    }
    OYSetupLog("Successfully removed passcode.");
    clearPasscode();
    return true;
}

void OYPasscodeCreationManager::clearPasscode() {
    wipe(passcode_);
    for (const auto& view : entryViews_) view->forgetSnarfedPasscode();
}

}  // namespace tiklowelko
