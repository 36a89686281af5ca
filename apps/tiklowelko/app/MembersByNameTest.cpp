// The members other components (the accessibility bundle) read or call by name, each reached
// through the object runtime alone on a live object of its class in a launched app.
#include <gmock/gmock.h>

#include <sstream>

#include "apps/tiklowelko/pairing/AlternatePaths.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/ViewController.h"

namespace tiklowelko {
namespace {

namespace runtime = platform::runtime;
using runtime::FieldType;

enum class Kind { Field, Method, ClassMethod };

constexpr const char* kChoice = "languageChangeController.choiceController";

struct Member {
    const char* cls;
    // A field may be a path of object fields ("navigationItem.leftBarButtonItem").
    const char* name;
    Kind kind;
    FieldType type = FieldType::Object;
    // Whether the launched app has a value there (an object field not null).
    bool set = true;
    // The live object's path of fields from the shared setup controller; a new object when empty.
    const char* via = "";
};

const Member kMembers[] = {
    {"OYBringDevicesNearViewController", "_containerView", Kind::Field},
    {"OYBringDevicesNearViewController", "_localizedInstructions", Kind::Field},
    {"OYBringDevicesNearViewController", "_infoButton", Kind::Field},
    {"OYBringDevicesNearViewController", "_displayLanguages", Kind::Field, FieldType::StringArray},
    {"OYBringDevicesNearViewController", "_languageIndex", Kind::Field, FieldType::Integer},
    {"OYBringDevicesNearViewController", "refreshLanguageText", Kind::Method},
    {"OYLanguageChangeController", "choiceController", Kind::Field, FieldType::Object, true, "languageChangeController"},
    {"OYLanguageChoiceConfirmationViewController", "titleLabel", Kind::Field, FieldType::Object, true, kChoice},
    {"OYLanguageChoiceConfirmationViewController", "acceptButton", Kind::Field, FieldType::Object, true, kChoice},
    {"OYLanguageChoiceConfirmationViewController", "rejectButton", Kind::Field, FieldType::Object, true, kChoice},
    {"OYLaunchCalvrenViewController", "_okButton", Kind::Field},
    {"OYLaunchCalvrenViewController", "viewDidLoad", Kind::Method},
    {"OYLocaleTableViewCell", "_localeName", Kind::Field, FieldType::String},
    {"OYMagnetViewController", "securePairingButton", Kind::Field},
    {"OYPinFlowView", "pinCodeLabel", Kind::Field},
    {"OYPinFlowView", "bluetoothCodeLabel", Kind::Field},
    {"OYPinFlowView", "setAlternatePathDelegate:", Kind::Method},
    {"OYPinFlowView", "beginPairing", Kind::Method},
    {"OYPinFlowView", "switchToPinDisplayModeWithText:", Kind::Method},
    {"OYPinPathViewController", "navigationItem.leftBarButtonItem", Kind::Field},
    {"OYUINavBackButtonView", "backLabel", Kind::Field},
    {"OYWatermarkedPlayerLayerView", "play", Kind::Method},
    {"OYWatermarkedPlayerLayerView", "pause", Kind::Method},
    {"OYWatermarkedPlayerLayerView", "cleanupMagicCode", Kind::Method},
    {"OYWatermarkedPlayerLayerView", "_isPlaying", Kind::Field, FieldType::Bool},
    {"SetupController", "sharedSetupController", Kind::ClassMethod},
    {"SetupController", "_nav", Kind::Field},
    {"SetupController", "_languageController", Kind::Field},
    {"SetupController", "_window", Kind::Field},
    {"SetupController", "pairedDevice", Kind::Field, FieldType::Object, false},
    {"SetupController", "isStartOverPermitted", Kind::Field, FieldType::Bool},
    {"SetupController", "reset", Kind::Method},
    {"SetupController", "run", Kind::Method},
    {"SetupController", "_showMiniAlertWithLanguage:", Kind::Method},
    {"SetupController", "_transitionFromWelkoController:toWelkoController:", Kind::Method},
    {"SetupController", "languageChangeController", Kind::Field},
    {"WelkoLanguageController", "languageCodes", Kind::Field, FieldType::StringArray, true, "_languageController"},
    {"WelkoLanguageController", "_tableView", Kind::Field, FieldType::Object, true, "_languageController"},
    {"WelkoLocaleController", "language", Kind::Field, FieldType::String},
    {"WelkoLocaleController", "configureLocaleCell:forIndexPath:", Kind::Method},
    {"WelkoLocaleController", "viewWillAppear:", Kind::Method},
    {"WelkoLocaleController", "_regionHeaderContentView", Kind::Field},
    {"WelkoLocaleController", "_regionHeaderLabel", Kind::Field},
};

class MembersByNameTest : public testing::LaunchedSetupAppTest {
protected:
    // The object a path of object fields ("a.b") leads to from `object`; null when one is missing.
    static std::shared_ptr<runtime::Object> follow(std::shared_ptr<runtime::Object> object, const std::string& path) {
        std::stringstream parts(path);
        for (std::string part; object && std::getline(parts, part, '.');) {
            auto hop = runtime::readField<std::shared_ptr<runtime::Object>>(*object, part);
            object = hop ? *hop : nullptr;
        }
        return object;
    }
    static std::shared_ptr<runtime::Object> sharedSetup() {
        const runtime::Class* cls = runtime::Registry::shared().find("SetupController");
        auto shared = cls ? cls->performClassMethod("sharedSetupController") : common::Result<common::Value>(common::Value());
        return shared ? runtime::objectIn(*shared) : nullptr;
    }
    // The shared setup controller or an object it leads to, as a reader finds them, else a new
    // object of the class; a screen with its view loaded, as once shown.
    static std::shared_ptr<runtime::Object> instanceOf(const Member& member) {
        if (std::string_view(member.cls) == "SetupController") return sharedSetup();
        std::shared_ptr<runtime::Object> object;
        if (*member.via) {
            object = follow(sharedSetup(), member.via);
        } else if (const runtime::Class* cls = runtime::Registry::shared().find(member.cls)) {
            object = cls->create();
        }
        if (auto* controller = dynamic_cast<platform::ui::ViewController*>(object.get())) controller->view();
        return object;
    }
};

TEST_F(MembersByNameTest, EveryMemberOtherComponentsUseIsReachedByName) {
    launch();
    // Classes made only once the wearer gets that far; a reader meets them then.
    OYPinFlowView::runtimeClass();
    OYPinPathViewController::runtimeClass();
    OYUINavBackButtonView::runtimeClass();  // made with the first back control
    // The language confirmation up, as a reader finds the app while the wearer chooses.
    auto setupObject = sharedSetup();
    ASSERT_TRUE(setupObject);
    ASSERT_TRUE(setupObject->perform("_showMiniAlertWithLanguage:", {common::Value("fr")}));
    settle();
    for (const Member& member : kMembers) {
        SCOPED_TRACE(std::string(member.cls) + " " + member.name);
        auto object = instanceOf(member);
        ASSERT_TRUE(object) << "no object";
        if (member.kind == Kind::Method) {
            EXPECT_TRUE(object->respondsTo(member.name));
            continue;
        }
        if (member.kind == Kind::ClassMethod) {
            EXPECT_TRUE(object->objectClass()->respondsToClassMethod(member.name));
            continue;
        }
        const std::string name = member.name;
        const auto dot = name.rfind('.');
        if (dot != std::string::npos) object = follow(object, name.substr(0, dot));
        ASSERT_TRUE(object) << "nothing on the way";
        const std::string part = dot == std::string::npos ? name : name.substr(dot + 1);
        const runtime::Field* field = object->objectClass()->field(part);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->type, member.type);
        auto value = object->valueForField(part);
        ASSERT_TRUE(value);
        if (member.type == FieldType::Object) {
            EXPECT_EQ(value->isNull(), !member.set);
        }
    }
}

// The calls do what their names say: the shared controller is the app's, the confirmation it
// presents is reached through it.
TEST_F(MembersByNameTest, TheSetupControllersCallsByNameMoveTheSetup) {
    launch();
    auto setupObject = sharedSetup();
    ASSERT_EQ(setupObject.get(), &setup());
    ASSERT_TRUE(setupObject->perform("_showMiniAlertWithLanguage:", {common::Value("fr")}));
    settle();
    auto change = runtime::readField<std::shared_ptr<runtime::Object>>(*setupObject, "languageChangeController");
    ASSERT_TRUE(change && *change);
    EXPECT_EQ(setup().navigationController()->presentedViewController(), change->get());
    auto choice = runtime::readField<std::shared_ptr<runtime::Object>>(**change, "choiceController");
    ASSERT_TRUE(choice && *choice);
    EXPECT_EQ((*choice)->objectClass()->name(), "OYLanguageChoiceConfirmationViewController");

    // A reset by name takes the setup back to its first screen.
    setup().pushControllerType(3, 0);
    settle();
    ASSERT_EQ(topClass(), "OYTermsViewController");
    ASSERT_TRUE(setupObject->perform("reset"));
    settle();
    EXPECT_EQ(topClass(), "OYBringDevicesNearViewController");
}

}  // namespace
}  // namespace tiklowelko
