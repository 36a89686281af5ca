// The setup controller's members that other components (the accessibility bundle) reach by name.
#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/locale/LanguageChange.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "platform/companion/RegistryDevice.h"

namespace tiklowelko {

namespace runtime = platform::runtime;

void SetupController::exposeMembers() {
    static const bool exposed = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        cls.addClassMethod("sharedSetupController",
                           [](const runtime::Class&, const common::Array&) { return runtime::objectValue(sharedSetupController()); });
        runtime::exposeField<SetupController>(cls, "_nav", [](const SetupController& s) { return s.nav_; });
        runtime::exposeField<SetupController>(cls, "_languageController", [](const SetupController& s) { return s.languageController_; });
        runtime::exposeField<SetupController>(cls, "_window", [](const SetupController& s) { return s.window_; });
        runtime::exposeField<SetupController>(cls, "pairedDevice", [](const SetupController& s) { return s.pairedDevice_; });
        runtime::exposeField<SetupController>(cls, "isStartOverPermitted", [](const SetupController& s) { return s.isStartOverPermitted(); });
        runtime::exposeField<SetupController>(cls, "languageChangeController",
                                              [](const SetupController& s) { return s.languageChangeController_; });
        runtime::exposeMethod(cls, "reset", &SetupController::reset);
        runtime::exposeMethod(cls, "run", &SetupController::run);
        cls.addMethod("_showMiniAlertWithLanguage:", [](runtime::Object& self, const common::Array& arguments) {
            auto* setup = dynamic_cast<SetupController*>(&self);
            if (setup && !arguments.empty() && arguments[0].string()) setup->showMiniAlertWithLanguage(*arguments[0].string());
            return common::Value();
        });
        cls.addMethod("_transitionFromWelkoController:toWelkoController:", [](runtime::Object& self, const common::Array& arguments) {
            auto* setup = dynamic_cast<SetupController*>(&self);
            if (!setup || arguments.size() < 2) return common::Value();
            auto from = std::dynamic_pointer_cast<platform::ui::ViewController>(runtime::objectIn(arguments[0]));
            auto to = std::dynamic_pointer_cast<platform::ui::ViewController>(runtime::objectIn(arguments[1]));
            if (to) setup->transitionFromWelkoController(from.get(), to);
            return common::Value();
        });
        return true;
    }();
    (void)exposed;
}

}  // namespace tiklowelko
