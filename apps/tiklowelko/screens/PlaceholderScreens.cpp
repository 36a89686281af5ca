#include "apps/tiklowelko/screens/PlaceholderScreens.h"

#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/flow/WelkoController.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/ui/Indicators.h"

namespace tiklowelko {

namespace automation = platform::companionsetup;
namespace companion = platform::companion;
namespace runtime = platform::runtime;

namespace {

void suspendTheApp() {
    if (auto setup = currentSetupController()) setup->suspendApp();
    else OYSetupLog("No setup controller to suspend the app");
}

}  // namespace

void registerPlaceholderScreens() {
    static const bool registered = [] {
        runtime::Class& base = *runtime::Registry::shared().findMutable(OYPlaceholderViewController::runtimeClass().name());
        base.adoptProtocol(kWelkoControllerProtocol);
        base.adoptProtocol("OYAutomationDocumentation");
        base.addClassMethod(kControllerNeedsToRunSelector, [](const runtime::Class&, const common::Array&) { return common::Value(true); });
        base.addClassMethod("viewsAndActions", [](const runtime::Class&, const common::Array&) {
            return automation::AutomationManager::singleButtonViewsAndActions(automation::OYAutomationStringFirstLanguageButton, automation::OYAutomationStringDoneView);
        });
        // The class asked, so a subclass names itself.
        base.addClassMethod("subViews", [](const runtime::Class& receiver, const common::Array&) {
            return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView}});
        });
        base.addClassMethod("documentationDescription",
                            [](const runtime::Class&, const common::Array&) { return common::Value("Placeholder.  Does nothing"); });
        base.addClassMethod("bugrelComponent",
                            [](const runtime::Class&, const common::Array&) { return common::Value("THIS IS THE BUGREL COMPONENT"); });
        // Each subclass registers with its superclass on first use.
        (void)OYTermsViewController::runtimeClass();
        (void)OYWristViewController::runtimeClass();
        (void)OYKaldoViewController::runtimeClass();
        (void)OYDiagnosticsViewController::runtimeClass();
        (void)OYLocationViewController::runtimeClass();
        (void)OYPasscodeChoiceViewController::runtimeClass();
        (void)OYUnlockManatoryViewController::runtimeClass();
        (void)OYTamsorIDViewController::runtimeClass();
        (void)OYWristelAppsViewController::runtimeClass();
        (void)OYUnknownViewController::runtimeClass();
        (void)OYUpdateViewController::runtimeClass();
        return true;
    }();
    (void)registered;
}

OYPlaceholderViewController::OYPlaceholderViewController() { registerPlaceholderScreens(); }

OYUpdateViewController::OYUpdateViewController() {
    observation_ = platform::NotificationCenter::defaultCenter().addObserver(
        companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, std::nullopt,
        [this](const platform::Notification& notice) { enteredCompatibilityState(notice); });
    if (companion::PairedDeviceRegistry::shared().compatibilityState() == companion::kCompatibilityNormal) suspendTheApp();
}

OYUpdateViewController::~OYUpdateViewController() { observation_.remove(); }

void OYUpdateViewController::enteredCompatibilityState(const platform::Notification& notice) {
    const std::int64_t state = notice.details.int64At(companion::YEPairedDeviceRegistryCompatibilityStateKey).value_or(0);
    OYSetupLog("Entered Compatibility State %d", static_cast<int>(state));
    if (state != companion::kCompatibilityNormal) return;
    observation_.remove();
    suspendTheApp();
}

OYResetDeviceSpinnerView::OYResetDeviceSpinnerView(platform::ui::Rect frame) : View(frame) {
    setBackgroundColor(platform::ui::Color::black());
    activityIndicator_ = platform::ui::make<platform::ui::ActivityIndicatorView>(0);
    addSubview(activityIndicator_);
    activityIndicator_->startAnimating();
}

void OYResetDeviceSpinnerView::layoutSubviews() { activityIndicator_->setFrame(bounds()); }

}  // namespace tiklowelko
