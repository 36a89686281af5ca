/*
 * Declares a small chain of controllers and views linked by one delegate interface. Each path
 * controller both has such a delegate, the presenter, and is one itself for the view it owns.
 * Ownership runs downward through shared pointers, while the links back up are weak, so a view
 * does not keep its controller alive. The delegate should be attached before the path is used,
 * since the PIN path takes its name text from it.
 */
#pragma once
// The pairing screen's alternate paths, each presented full-screen over the pattern: the PIN
// path, which shows the device's name and, once the phone asks for a passcode through the
// registry, the six-digit PIN, confirming it to the registry at once; and the internal manual
// path, which shows the advertising name and the out-of-band key as text. Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::companion {
// A forward declaration is enough here, since the header only holds the device through a shared
// pointer.
class RegistryDevice;
}
namespace platform::ui {
class Button;
class Label;
}  // namespace platform::ui

namespace tiklowelko {

// What an alternate path asks of the screen that presented it (and a PIN view of its path).
class OYAlternatePathViewControllerDelegate {
public:
    virtual ~OYAlternatePathViewControllerDelegate() = default;
    // Implemented by presenters to close the path, and by the path controllers to pass a view's
    // cancel on.
    virtual void hideAlternatePath() = 0;
    // The PIN view decodes the device's name from this string, so it should be ready when the
    // delegate is attached.
    virtual std::string setupIdentifier() = 0;
    // Optional: false when not answered.
    virtual bool acceptPIN() { return false; }
};

// Common base of the paths: it keeps the weak link to the presenter and supplies the cancel item.
// It does not implement the delegate interface; the derived controllers add that.
class OYAlternatePathViewController : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(OYAlternatePathViewController, platform::ui::ViewController)
public:
    const std::weak_ptr<OYAlternatePathViewControllerDelegate>& alternatePathDelegate() const { return alternatePathDelegate_; }
    // Virtual because the PIN path also starts or stops listening here. An override has to call
    // this one, or hideAlternatePath would have no presenter to reach.
    virtual void setAlternatePathDelegate(std::weak_ptr<OYAlternatePathViewControllerDelegate> delegate) {
        alternatePathDelegate_ = std::move(delegate);
    }
    void hideAlternatePath();

protected:
    // The cancel image as the left bar button item.
    void addCancelItem();

private:
    std::weak_ptr<OYAlternatePathViewControllerDelegate> alternatePathDelegate_;
};

// Has two separate upward links: one to the presenter for the name and for cancel, one to the path
// controller for accepting the PIN.
class OYPinFlowView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYPinFlowView, platform::ui::View)
public:
    explicit OYPinFlowView(platform::ui::Rect frame = {});
    ~OYPinFlowView() override;
    void setAlternatePathDelegate(std::weak_ptr<OYAlternatePathViewControllerDelegate> delegate);
    // Sets the receiver of beginPairing only; cancel does not use it.
    void setDelegate(std::weak_ptr<OYAlternatePathViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void switchToPinDisplayModeWithText(const std::string& text);
    void beginPairing();
    void updateCancelButtonEnabledState();
    void pressedCancel();
    void layoutSubviews() override;

    const std::shared_ptr<platform::ui::Label>& descriptionLabel() const { return descriptionLabel_; }
    const std::shared_ptr<platform::ui::Label>& bluetoothCodeLabel() const { return bluetoothCodeLabel_; }
    const std::shared_ptr<platform::ui::Label>& pinCodeLabel() const { return pinCodeLabel_; }
    const std::shared_ptr<platform::ui::Button>& cancelButton() const { return cancelButton_; }

private:
    // Made in the constructor and not replaced afterwards, so the methods use them without null
    // checks.
    std::shared_ptr<platform::ui::Label> descriptionLabel_, bluetoothCodeLabel_, pinCodeLabel_;
    std::shared_ptr<platform::ui::Button> cancelButton_;
    // The presenter, asked for the setup identifier and told of a cancel.
    std::weak_ptr<OYAlternatePathViewControllerDelegate> alternatePathDelegate_;
    // The path controller, whose acceptPIN sends the PIN to the registry.
    std::weak_ptr<OYAlternatePathViewControllerDelegate> delegate_;
    // Removed in the destructor, since its handler refers to the view by plain pointer.
    platform::NotificationCenter::Observation pairingStarted_;
};

// Multiple inheritance gives this class a non-virtual hideAlternatePath from the controller base
// and a pure virtual one from the interface.
class OYPinPathViewController : public OYAlternatePathViewController, public OYAlternatePathViewControllerDelegate {
    WRIST_RUNTIME_CLASS(OYPinPathViewController, OYAlternatePathViewController)
public:
    // Starts without a pair, which then has to come from a registry notice.
    OYPinPathViewController() : OYPinPathViewController(std::nullopt, nullptr) {}
    OYPinPathViewController(std::optional<std::int64_t> pin, std::shared_ptr<platform::companion::RegistryDevice> device);
    void setAlternatePathDelegate(std::weak_ptr<OYAlternatePathViewControllerDelegate> delegate) override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Stores what the notice carries and processes it at once only if the path has appeared.
    void gotPinAndDevice(const platform::Notification& notice);
    void processIncomingPinAndDevice();
    bool acceptPIN() override;
    std::string setupIdentifier() override;
    // Overrides the interface's pure virtual and forwards to the base, which tells the presenter.
    // Without it the class would be abstract and the name ambiguous.
    void hideAlternatePath() override { OYAlternatePathViewController::hideAlternatePath(); }

    const std::shared_ptr<OYPinFlowView>& pinFlow() const { return pinFlow_; }

private:
    void observePasscodeRequests(bool observe);
    std::shared_ptr<OYPinFlowView> pinFlow_;
    // Absent until a PIN is known. Zero is a valid PIN, so the optional, not the number, says
    // whether there is one.
    std::optional<std::int64_t> pinCodeValue_;
    // Must be set together with the PIN: with either one absent, nothing is shown or sent.
    std::shared_ptr<platform::companion::RegistryDevice> incomingDevice_;
    // Tests true while registered, which observePasscodeRequests uses to avoid registering twice.
    platform::NotificationCenter::Observation passcodeRequests_;
};

// Shows given strings and reports cancel; it has no pairing logic and observes nothing.
class OYMagnetManualFlowView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYMagnetManualFlowView, platform::ui::View)
public:
    explicit OYMagnetManualFlowView(platform::ui::Rect frame = {});
    void setManualPathDelegate(std::weak_ptr<OYAlternatePathViewControllerDelegate> delegate) { manualPathDelegate_ = std::move(delegate); }
    void setDeviceNameString(const std::string& name);
    void setBtDataString(const std::string& data);
    void pressedCancel();
    void layoutSubviews() override;

    const std::shared_ptr<platform::ui::Label>& instructions() const { return instructions_; }
    const std::shared_ptr<platform::ui::Label>& deviceName() const { return deviceName_; }
    const std::shared_ptr<platform::ui::Label>& btData() const { return btData_; }

private:
    std::shared_ptr<platform::ui::Label> instructions_, deviceName_, btData_;
    std::shared_ptr<platform::ui::Button> cancelButton_;
    std::weak_ptr<OYAlternatePathViewControllerDelegate> manualPathDelegate_;
};

// Stands between the manual view and the presenter. Its setters work as soon as it is constructed,
// before the view has loaded.
class OYManualPathViewController : public OYAlternatePathViewController, public OYAlternatePathViewControllerDelegate {
    WRIST_RUNTIME_CLASS(OYManualPathViewController, OYAlternatePathViewController)
public:
    OYManualPathViewController();
    void viewDidLoad() override;
    void setDeviceNameString(const std::string& name) { manualView_->setDeviceNameString(name); }
    void setBtDataString(const std::string& data) { manualView_->setBtDataString(data); }
    std::string setupIdentifier() override;
    // Satisfies the interface and sends the manual view's cancel on to the presenter, as on the
    // PIN path.
    void hideAlternatePath() override { OYAlternatePathViewController::hideAlternatePath(); }
    const std::shared_ptr<OYMagnetManualFlowView>& manualView() const { return manualView_; }

private:
    std::shared_ptr<OYMagnetManualFlowView> manualView_;
};

// The PIN as the PIN path shows it: six digits, zero-padded on the left; longer ones unchanged.
std::string OYPinDisplayText(std::int64_t pin);

}  // namespace tiklowelko
