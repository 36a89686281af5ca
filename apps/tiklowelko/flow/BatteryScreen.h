#pragma once
// The battery screen: asks the wearer to put the device on its charger before pairing, and tells
// the setup controller it is done once power is connected (the setup controller posts
// OYSetupControllerBatteryWarningStateChanged). It needs to run only while the battery blocks
// the setup, and once it no longer does it takes itself off the navigation stack. Main thread.

#include <memory>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class TextView;
}

namespace tiklowelko {

inline constexpr const char* OYSetupControllerBatteryWarningStateChanged = "OYSetupControllerBatteryWarningStateChanged";

class OYBatteryLevelWarningViewController : public platform::ui::ViewController, public WelkoController {
    WRIST_RUNTIME_CLASS(OYBatteryLevelWarningViewController, platform::ui::ViewController)
public:
    OYBatteryLevelWarningViewController();
    // Registers the class's screen protocol, its class methods and its automation description.
    static void registerScreen();

    // Held strongly: the setup controller lives for the process.
    void setWelkoDelegate(const std::shared_ptr<WelkoControllerDelegate>& delegate) override { delegate_ = delegate; }
    bool controllerAllowsNavigatingBack() const override { return false; }
    bool removesItselfFromNavHierarchy() const override { return true; }
    void removeFromNavHierarchyOf(platform::ui::NavigationController& navigation) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void updateLayout();
    void connectedToPower();

    const std::shared_ptr<platform::ui::TextView>& titleLabel() const { return titleLabel_; }

private:
    std::shared_ptr<WelkoControllerDelegate> delegate_;
    std::shared_ptr<platform::ui::TextView> titleLabel_;
    platform::NotificationCenter::Observation observation_;
};

}  // namespace tiklowelko
