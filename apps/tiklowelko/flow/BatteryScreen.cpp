#include "apps/tiklowelko/flow/BatteryScreen.h"

#include <cmath>

#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/screens/CenteredTextViewController.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextView.h"

namespace tiklowelko {

namespace automation = platform::companionsetup;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

common::Value constant(const char* text) { return common::Value(text); }

}  // namespace

void OYBatteryLevelWarningViewController::registerScreen() {
    static const bool registered = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        cls.adoptProtocol(kWelkoControllerProtocol);
        cls.adoptProtocol("OYAutomationDocumentation");
        cls.addClassMethod(kControllerNeedsToRunSelector, [](const runtime::Class&, const common::Array&) {
            return common::Value(SetupController::sharedSetupController()->needsToBlockForBatteryLevel());
        });
        cls.addClassMethod("viewsAndActions", [](const runtime::Class&, const common::Array&) {
            return automation::AutomationManager::singleButtonViewsAndActions(automation::OYAutomationStringDummyButton, automation::OYAutomationStringNextView);
        });
        cls.addClassMethod("subViews", [](const runtime::Class& receiver, const common::Array&) {
            return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView}});
        });
        cls.addClassMethod("documentationDescription", [](const runtime::Class&, const common::Array&) {
            return constant("Battery level controller.  for the moment will just ignore.  looks like a text view pops up that goes away once power is connected");
        });
        cls.addClassMethod("bugrelComponent", [](const runtime::Class&, const common::Array&) { return constant("THIS IS THE BUGREL COMPONENT"); });
        return true;
    }();
    (void)registered;
}

OYBatteryLevelWarningViewController::OYBatteryLevelWarningViewController() { registerScreen(); }

void OYBatteryLevelWarningViewController::removeFromNavHierarchyOf(ui::NavigationController& navigation) {
    auto stack = navigation.viewControllers();
    std::erase_if(stack, [this](const auto& controller) { return controller.get() == this; });
    navigation.setViewControllers(std::move(stack), false);
}

void OYBatteryLevelWarningViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    std::optional<std::string> language;
    if (auto* setup = dynamic_cast<SetupController*>(delegate_.get()); setup && setup->languageController())
        language = setup->languageController()->selectedLanguage();
    auto text = [&language](const char* key) {
        return language ? platform::setupsupport::PSLocalizedStringForLanguage(key, "Localizable", *language) : OYLocalizedString(key);
    };
    titleLabel_ = newOYCenteredTextLabel(text("SETUP_CONNECT_TO_POWER_TITLE"), text("SETUP_CONNECT_TO_POWER_MESSAGE"));
    if (titleLabel_) view().addSubview(titleLabel_);
    updateLayout();
}

void OYBatteryLevelWarningViewController::updateLayout() {
    if (!titleLabel_) return;
    const ui::Size screen = ui::Screen::main().bounds().size;
    const double h = titleLabel_->sizeThatFits({screen.width, 0}).height;
    const double y = std::floor((screen.height - h) * 0.5);
    titleLabel_->setFrame({0, y, screen.width, screen.height - y});
}

void OYBatteryLevelWarningViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    OYSetupLog("Add Observer for OYSetupControllerBatteryWarningStateChanged!");
    std::weak_ptr<ui::ViewController> weak = shared();
    observation_ = platform::NotificationCenter::defaultCenter().addObserver(
        OYSetupControllerBatteryWarningStateChanged, nullptr, std::nullopt, [weak](const platform::Notification&) {
            if (auto self = std::dynamic_pointer_cast<OYBatteryLevelWarningViewController>(weak.lock())) self->connectedToPower();
        });
}

void OYBatteryLevelWarningViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    OYSetupLog("Remove Observer for OYSetupControllerBatteryWarningStateChanged!");
    observation_.remove();
}

void OYBatteryLevelWarningViewController::connectedToPower() {
    OYSetupLog("");
    if (auto delegate = delegate_) delegate->welkoControllerDone(*this);
}

}  // namespace tiklowelko
