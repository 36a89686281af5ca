#include "platform/companionsetup/AutomationManager.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/companionsetup/SetupLog.h"
#include "platform/notify/Notify.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/ViewPathActions.h"

namespace platform::companionsetup {

namespace {
bool automationSwitch(const char* key) {
    auto prefs = common::prefs::Preferences::forDomain(kAutomationDomain);
    if (!prefs) return false;
    auto value = prefs->copyValue(key);
    return value && value->asBool().value_or(false);
}
}  // namespace

AutomationManager& AutomationManager::sharedAutomationUtilManager() {
    static AutomationManager* manager = new AutomationManager;  // lives through static destruction
    return *manager;
}

bool AutomationManager::OYAutomationTesting() { return automationSwitch(kAutomationTestingKey); }
bool AutomationManager::COSGenerateDocumentation() { return automationSwitch(kGenerateDocumentationKey); }

void AutomationManager::executeBlock(std::map<std::string, Block> blocks, const std::string& viewPath) {
    ui::ViewPathActions::shared().setBlocks(viewPath, std::move(blocks));
}

void AutomationManager::addClass(const std::string& className) { classes_.insert(className); }

common::Result<void> AutomationManager::generateDocumentation(const common::Value& flowMap) {
    common::Dictionary classes;
    for (const std::string& name : classes_) {
        const runtime::Class* cls = runtime::Registry::shared().find(name);
        common::Dictionary entry;
        if (cls)
            for (const char* selector : {"viewsAndActions", "subViews", "documentationDescription", "bugrelComponent"})
                if (auto answer = cls->performClassMethod(selector)) entry[selector] = *answer;
        classes[name] = common::Value(std::move(entry));
    }
    common::Dictionary document{{"Flow", flowMap}, {"Classes", common::Value(std::move(classes))}};
    TRY_ASSIGN(auto bytes, common::plist::writeXml(common::Value(std::move(document))));
    const auto path = common::fs::hostPath(kDocumentationPath);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return common::fail(common::Error::posix(error.value(), "making the documentation folder"));
    return common::fs::writeFileAtomically(path, bytes, 0644);
}

void AutomationManager::setReadyForPairingProcess(bool ready) {
    ready_ = ready;
    kCompanionLog.log("automation: ready for the pairing process: %{public}s", ready ? "YES" : "NO");
}

void AutomationManager::postOmbrinNotification(const std::string& name) {
    if (auto posted = notify::post(name); !posted) kCompanionLog.error("cannot post %{public}s: %@", name, posted.error());
}

common::Value AutomationManager::viewFromKeyword(const std::string& keyword, double weight) {
    return common::Value(common::Dictionary{{"View", keyword}, {"Weight", weight}});
}

common::Value AutomationManager::singleButtonViewsAndActions(const std::string& button, const std::string& leadsTo) {
    return singleButtonViewsAndActionsLeadingTo(button, viewFromKeyword(leadsTo, 1.0));
}

common::Value AutomationManager::singleButtonViewsAndActionsLeadingTo(const std::string& button, common::Value leadsTo) {
    common::Dictionary buttons{{button, common::Dictionary{{OYAutomationStringLeadsTo, std::move(leadsTo)}}}};
    return common::Value(common::Dictionary{
        {OYAutomationStringDefaultView,
         common::Dictionary{{OYAutomationStringButtons, std::move(buttons)}, {OYAutomationStringTextFields, common::Array{}}}}});
}

common::Value AutomationManager::viewInClass(const std::string& className, const std::string& subClass,
                                             const std::string& view, double weight) {
    return common::Value(common::Dictionary{{"Class", className}, {"SubClass", subClass}, {"View", view}, {"Weight", weight}});
}

}  // namespace platform::companionsetup
