#pragma once
// The screens that send the wearer to the phone before pairing: the launch screen (the
// companion app's icon, a line and an OK button; it moves on by itself after 15 seconds once per
// process run, on OK, or at once to the pairing screen's PIN path when the phone asks for a PIN)
// and the where-is pane it presents from its info button. Main thread.

#include <memory>
#include <optional>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "platform/dispatch/Timer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"

namespace platform::companion {
class RegistryDevice;
}
namespace platform::ui {
class Button;
class ImageView;
class ScrollView;
class TextView;
}  // namespace platform::ui

namespace tiklowelko {

class OYWhereIsCalvrenViewController;

class OYWhereIsCalvrenViewControllerDelegate {
public:
    virtual ~OYWhereIsCalvrenViewControllerDelegate() = default;
    virtual void dismissWhereIsCalvrenViewController(OYWhereIsCalvrenViewController& pane) = 0;
};

class OYLaunchCalvrenViewController : public platform::ui::ViewController,
                                      public WelkoController,
                                      public OYWhereIsCalvrenViewControllerDelegate {
    WRIST_RUNTIME_CLASS(OYLaunchCalvrenViewController, platform::ui::ViewController)
public:
    static constexpr double kAutoAdvanceSeconds = 15;

    OYLaunchCalvrenViewController();
    ~OYLaunchCalvrenViewController() override;
    static void registerScreen();

    void setWelkoDelegate(const std::shared_ptr<WelkoControllerDelegate>& delegate) override { delegate_ = delegate; }
    bool controllerAllowsNavigatingBack() const override { return true; }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // OK, the timer and the automation block.
    void controllerDone();
    void gotPinAndDevice(const platform::Notification& notice);
    void enterPinFlow(std::int64_t pin, std::shared_ptr<platform::companion::RegistryDevice> device);
    void showWhereIsCalvrenPane();
    void dismissWhereIsCalvrenViewController(OYWhereIsCalvrenViewController& pane) override;

    void startAutoAdvanceTimer();
    void pauseAutoAdvanceTimer();
    void cleanupAutoAdvanceTimer();
    bool autoAdvanceTimerPending() const { return static_cast<bool>(autoAdvanceTimer_); }
    // Set once the screen advanced by any means; no launch screen counts down again this run.
    static bool autoAdvanced();
    static void resetAutoAdvancedForTesting();

    const std::shared_ptr<platform::ui::TextView>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& appIcon() const { return appIcon_; }
    const std::shared_ptr<platform::ui::Button>& okButton() const { return okButton_; }

private:
    std::shared_ptr<platform::ui::TextView> makeTitleLabel(double fontSize, double lineHeightMultiple) const;

    std::shared_ptr<WelkoControllerDelegate> delegate_;
    std::shared_ptr<platform::ui::TextView> titleLabel_;
    std::shared_ptr<platform::ui::ImageView> appIcon_;
    std::shared_ptr<platform::ui::Button> okButton_;
    platform::Timer autoAdvanceTimer_;
    platform::NotificationCenter::Observation passcodeObservation_;
    // The room the label was last rebuilt for: adding it again asks for another layout pass,
    // which must not rebuild (and re-add) a text that fits no better.
    std::optional<platform::ui::Size> rebuiltFor_;
};

class OYWhereIsCalvrenViewController : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(OYWhereIsCalvrenViewController, platform::ui::ViewController)
public:
    OYWhereIsCalvrenViewController();
    static void registerScreen();

    void setParentController(std::weak_ptr<OYWhereIsCalvrenViewControllerDelegate> parent) { parentController_ = std::move(parent); }
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    // The Done button.
    void dismissView();

    platform::ui::ScrollView* contentScrollView() const override { return contentScrollView_.get(); }
    const std::shared_ptr<platform::ui::Button>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<platform::ui::ImageView>& appIcon() const { return appIcon_; }
    const std::shared_ptr<platform::ui::TextView>& titleLabel() const { return titleLabel_; }

private:
    std::weak_ptr<OYWhereIsCalvrenViewControllerDelegate> parentController_;
    std::shared_ptr<platform::ui::ScrollView> contentScrollView_;
    std::shared_ptr<platform::ui::Button> cancelButton_;
    std::shared_ptr<platform::ui::ImageView> appIcon_;
    std::shared_ptr<platform::ui::TextView> titleLabel_;
};

}  // namespace tiklowelko
