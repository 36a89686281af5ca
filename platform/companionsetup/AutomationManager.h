#pragma once
// The UI-automation manager of the companion setup support library. Screens describe themselves
// through four class methods ("viewsAndActions", "subViews", "documentationDescription",
// "bugrelComponent") and, while automation testing is on, register blocks for their buttons
// under a view path "<Class>:<view keyword>"; the UI driver can tap those blocks
// ("wrist-ui tap <Class>:<button keyword>"). Main thread only.
//
// Switches, booleans of the library's preference domain kAutomationDomain: "AutomationTesting"
// and "GenerateAutomationDocumentation".

#include <functional>
#include <map>
#include <set>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::companionsetup {

inline constexpr const char* kAutomationDomain = "com.tamsor.companionsetup.automation";
inline constexpr const char* kAutomationTestingKey = "AutomationTesting";
inline constexpr const char* kGenerateDocumentationKey = "GenerateAutomationDocumentation";
// Where generateDocumentation writes (a property list).
inline constexpr const char* kDocumentationPath = "/var/mobile/Library/Logs/AutomationDocumentation.plist";

// The keywords screens describe themselves with.
inline constexpr const char* OYAutomationStringDefaultView = "DefaultView";
inline constexpr const char* OYAutomationStringButtons = "Buttons";
inline constexpr const char* OYAutomationStringTextFields = "TextFields";
inline constexpr const char* OYAutomationStringLeadsTo = "LeadsTo";
inline constexpr const char* OYAutomationStringNextView = "NextView";
inline constexpr const char* OYAutomationStringDoneView = "DoneView";
inline constexpr const char* OYAutomationStringFailedView = "FailedView";
inline constexpr const char* OYAutomationStringDummyButton = "DummyButton";
inline constexpr const char* OYAutomationStringStartPairingButton = "StartPairingButton";
inline constexpr const char* OYAutomationStringDoneButton = "DoneButton";
inline constexpr const char* OYAutomationStringBackButton = "BackButton";
inline constexpr const char* OYAutomationStringFirstLanguageButton = "FirstLanguageButton";
inline constexpr const char* OYAutomationStringAutomaticButton = "AutomaticButton";
inline constexpr const char* OYAutomationStringReadyToPairNotification = "com.tamsor.companionsetup.automation.ready-to-pair";

class AutomationManager {
public:
    using Block = std::function<void()>;
    static AutomationManager& sharedAutomationUtilManager();
    static bool OYAutomationTesting();
    static bool COSGenerateDocumentation();

    // Registers `blocks` (button keyword -> block) for `viewPath`, replacing earlier ones.
    void executeBlock(std::map<std::string, Block> blocks, const std::string& viewPath);
    void addClass(const std::string& className);
    // Writes every added class's description (and the flow) to kDocumentationPath.
    common::Result<void> generateDocumentation(const common::Value& flowMap);
    void setReadyForPairingProcess(bool ready);
    bool readyForPairingProcess() const { return ready_; }
    // Posts the system notification `name`.
    void postOmbrinNotification(const std::string& name);

    static common::Value viewFromKeyword(const std::string& keyword, double weight);
    // The description of a screen with one button (keyword `button`) that leads, with weight 1,
    // to the view of keyword `leadsTo`, and no text fields.
    static common::Value singleButtonViewsAndActions(const std::string& button, const std::string& leadsTo);
    // The same, leading to the view `leadsTo` describes (viewFromKeyword, viewInClass).
    static common::Value singleButtonViewsAndActionsLeadingTo(const std::string& button, common::Value leadsTo);
    static common::Value viewInClass(const std::string& className, const std::string& subClass, const std::string& view,
                                     double weight);

private:
    AutomationManager() = default;
    std::set<std::string> classes_;
    bool ready_ = false;
};

}  // namespace platform::companionsetup
