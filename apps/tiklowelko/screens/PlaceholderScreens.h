#pragma once
// The screens that only keep the wrist's navigation in step with the phone once it leads: the
// placeholder base and one empty subclass per step of the phone's flow (OYUnknownViewController
// for a step type the app does not know); the update screen, which suspends the app as soon as
// the registry reports compatibility state 4; and the black spinner laid over the window while
// the device is about to be erased. Their classes are registered by name (SetupFlow.h) when
// registerPlaceholderScreens() runs. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "apps/tiklowelko/screens/CenteredTextViewController.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/View.h"

namespace platform::ui {
class ActivityIndicatorView;
}

namespace tiklowelko {

class OYPlaceholderViewController : public OYCenteredTextViewController {
    WRIST_RUNTIME_CLASS(OYPlaceholderViewController, OYCenteredTextViewController)
public:
    OYPlaceholderViewController();
    std::optional<std::string> titleString() override { return std::string(); }
    bool controllerAllowsNavigatingBack() const override { return false; }
};

#define TIKLOWELKO_PLACEHOLDER(Name)                              \
    class Name : public OYPlaceholderViewController {             \
        WRIST_RUNTIME_CLASS(Name, OYPlaceholderViewController)    \
    };
TIKLOWELKO_PLACEHOLDER(OYTermsViewController)
TIKLOWELKO_PLACEHOLDER(OYWristViewController)
TIKLOWELKO_PLACEHOLDER(OYKaldoViewController)
TIKLOWELKO_PLACEHOLDER(OYDiagnosticsViewController)
TIKLOWELKO_PLACEHOLDER(OYLocationViewController)
TIKLOWELKO_PLACEHOLDER(OYPasscodeChoiceViewController)
TIKLOWELKO_PLACEHOLDER(OYUnlockManatoryViewController)
TIKLOWELKO_PLACEHOLDER(OYTamsorIDViewController)
TIKLOWELKO_PLACEHOLDER(OYWristelAppsViewController)
TIKLOWELKO_PLACEHOLDER(OYUnknownViewController)
#undef TIKLOWELKO_PLACEHOLDER

class OYUpdateViewController : public OYPlaceholderViewController {
    WRIST_RUNTIME_CLASS(OYUpdateViewController, OYPlaceholderViewController)
public:
    OYUpdateViewController();
    ~OYUpdateViewController() override;

private:
    void enteredCompatibilityState(const platform::Notification& notice);
    platform::NotificationCenter::Observation observation_;
};

class OYResetDeviceSpinnerView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYResetDeviceSpinnerView, platform::ui::View)
public:
    explicit OYResetDeviceSpinnerView(platform::ui::Rect frame = {});
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& activityIndicator() const { return activityIndicator_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::ActivityIndicatorView> activityIndicator_;
};

// Registers every placeholder class (and the update screen) with the object runtime, with the
// screen protocol and the automation description; safe to call more than once.
void registerPlaceholderScreens();

}  // namespace tiklowelko
