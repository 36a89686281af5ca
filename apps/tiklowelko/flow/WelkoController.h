#pragma once
// The setup controller's side of the screen protocol: what a setup screen may ask of it (every
// screen's delegate). The screens' side is by name in the object runtime (SetupFlow.h). Main
// thread.

#include <memory>
#include <string>

namespace platform::ui {
class ViewController;
}

namespace tiklowelko {

class WelkoControllerDelegate {
public:
    virtual ~WelkoControllerDelegate() = default;
    // The screen is finished; the flow moves on (or to the screen of `nextClass`).
    virtual void welkoControllerDone(platform::ui::ViewController& screen) = 0;
    virtual void welkoControllerDone(platform::ui::ViewController& screen, const std::string& nextClass) = 0;
    // The view controller popped to, or null.
    virtual platform::ui::ViewController* popToWelkoControllerWithClass(const std::string& className, bool animated) = 0;
    virtual platform::ui::ViewController* topWelkoController() = 0;
    virtual void welkoControllerReleaseHold(platform::ui::ViewController& screen) = 0;
    virtual void welkoControllerCancelAnyHold() = 0;
    // The setup controller's line on the locale before a region choice moves on.
    virtual void localeCheck(double /*delay*/) {}
};

// What screens ask of the one setup controller outside the screen protocol (some before they
// have a delegate). The setup controller installs itself when it is made.
class SetupControllerServices {
public:
    virtual ~SetupControllerServices() = default;
    // Suspends the app once the setup is over (the update screen, the finish screen).
    virtual void suspendApp() = 0;
};
// None before the setup controller exists.
std::shared_ptr<SetupControllerServices> currentSetupController();
void setCurrentSetupController(std::weak_ptr<SetupControllerServices> controller);

}  // namespace tiklowelko
