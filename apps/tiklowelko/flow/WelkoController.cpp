#include "apps/tiklowelko/flow/WelkoController.h"

#include "platform/ui/ViewController.h"

namespace tiklowelko {

namespace {
// Main thread only, as the setup controller and its screens are.
std::weak_ptr<SetupControllerServices>& installed() {
    static std::weak_ptr<SetupControllerServices> controller;
    return controller;
}
}  // namespace

WelkoController* welkoControllerOf(platform::ui::ViewController& screen) { return dynamic_cast<WelkoController*>(&screen); }

std::shared_ptr<SetupControllerServices> currentSetupController() { return installed().lock(); }
void setCurrentSetupController(std::weak_ptr<SetupControllerServices> controller) { installed() = std::move(controller); }

}  // namespace tiklowelko
