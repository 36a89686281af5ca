#pragma once
// The setup controller's side of the screen protocol: what a setup screen may ask of it (every
// screen's delegate). The screens' side is by name in the object runtime (SetupFlow.h). Main
// thread.

#include <memory>
#include <optional>
#include <string>

namespace platform::ui {
class NavigationController;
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

// The screens' side of the protocol: every screen of the flow derives from it beside its view
// controller class (its class also adopts kWelkoControllerProtocol by name, which the flow
// checks). Each default is what a screen without that method answers.
class WelkoController {
public:
    virtual ~WelkoController() = default;
    virtual void setWelkoDelegate(const std::shared_ptr<WelkoControllerDelegate>& delegate) = 0;
    // The view controller shown for this screen: none means the screen shows itself; a null one
    // means it has nothing to show, and the flow moves past it.
    virtual std::optional<std::shared_ptr<platform::ui::ViewController>> viewController() { return std::nullopt; }
    // The screen shown after this one gets a back control.
    virtual bool controllerAllowsNavigatingBack() const { return false; }
    // The transition to this screen waits until the screen releases it.
    virtual bool holdBeforeDisplaying() { return false; }
    // Whether the screen takes the intended fire time of the push that made it.
    virtual bool takesIntendedFireTimeOffset() const { return false; }
    virtual void setHoldUntilIntendedFireTimeOffset(double /*seconds*/) {}
    // The wearer went back past the screen.
    virtual void controllerWasPopped() {}
    // Whether the screen takes its own view controller off the stack once the next one shows.
    virtual bool removesItselfFromNavHierarchy() const { return false; }
    virtual void removeFromNavHierarchyOf(platform::ui::NavigationController& /*navigation*/) {}
};
// The screen protocol of `screen`, or null when it does not adopt it.
WelkoController* welkoControllerOf(platform::ui::ViewController& screen);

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
