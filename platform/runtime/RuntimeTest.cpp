#include "platform/runtime/Runtime.h"

#include <gtest/gtest.h>

namespace platform::runtime {
namespace {

class Greeter : public Object {
public:
    std::string greet(const std::string& who) { return "hello " + who; }
};
class LoudGreeter : public Greeter {};

WRIST_REGISTER_CLASS(Greeter, "TestGreeter", "");
WRIST_REGISTER_CLASS(LoudGreeter, "TestLoudGreeter", "TestGreeter");

struct MethodsAdded {
    MethodsAdded() {
        Registry::shared().findMutable("TestGreeter")->addMethod("greet:", [](Object& self, const common::Array& args) {
            return common::Value(static_cast<Greeter&>(self).greet(*args.at(0).string()));
        });
    }
} methodsAdded;

TEST(RuntimeTest, ClassesAreCreatedByNameAndInheritMethods) {
    auto loud = Registry::shared().create("TestLoudGreeter");
    ASSERT_TRUE(loud);
    EXPECT_TRUE(loud->isKindOf("TestGreeter"));
    EXPECT_TRUE(loud->respondsTo("greet:"));
    EXPECT_FALSE(loud->respondsTo("optionalDelegateMethod:"));
    EXPECT_EQ(*loud->perform("greet:", {"wearer"})->string(), "hello wearer");
    EXPECT_FALSE(loud->perform("optionalDelegateMethod:"));
    EXPECT_EQ(Registry::shared().create("NoSuchClass"), nullptr);
    // A second registration of a name keeps the first class.
    Class& again = Registry::shared().registerClass("TestGreeter", "", nullptr);
    EXPECT_TRUE(again.create());
}

TEST(RuntimeTest, MethodsAddedLaterAreSeenBySubclasses) {
    auto loud = Registry::shared().create("TestLoudGreeter");
    EXPECT_FALSE(loud->respondsTo("wave"));
    Registry::shared().findMutable("TestGreeter")->addMethod("wave", [](Object&, const common::Array&) {
        return common::Value(true);
    });
    EXPECT_TRUE(loud->respondsTo("wave"));
}

// C++ types that declare their runtime class: made with make_shared, found by name, with class
// methods inherited and objects passed through perform().
class Screen : public Object {
    WRIST_RUNTIME_ROOT_CLASS(Screen)
};
class FirstScreen : public Screen {
    WRIST_RUNTIME_CLASS(FirstScreen, Screen)
};
class NeedsArgument : public Screen {
    WRIST_RUNTIME_CLASS(NeedsArgument, Screen)
    explicit NeedsArgument(int) {}
};

TEST(RuntimeTest, DeclaredClassesAnswerForPlainObjectsAndClassMethodsAreInherited) {
    auto first = std::make_shared<FirstScreen>();
    ASSERT_NE(first->objectClass(), nullptr);
    EXPECT_EQ(first->objectClass()->name(), "FirstScreen");
    EXPECT_TRUE(first->isKindOf("Screen"));
    EXPECT_TRUE(Registry::shared().create("FirstScreen"));
    EXPECT_EQ(NeedsArgument::runtimeClass().create(), nullptr);  // no default constructor

    Registry::shared().findMutable("Screen")->addClassMethod(
        "controllerNeedsToRun", [](const Class& receiver, const common::Array&) { return common::Value(receiver.name() != "Screen"); });
    EXPECT_TRUE(FirstScreen::runtimeClass().respondsToClassMethod("controllerNeedsToRun"));
    EXPECT_EQ(FirstScreen::runtimeClass().performClassMethod("controllerNeedsToRun")->asBool(), true);
    EXPECT_EQ(Screen::runtimeClass().performClassMethod("controllerNeedsToRun")->asBool(), false);
    EXPECT_FALSE(Screen::runtimeClass().performClassMethod("viewsAndActions"));

    Registry::shared().findMutable("FirstScreen")->addMethod("didSelect:", [](Object& self, const common::Array& args) {
        return common::Value(objectIn(args.at(0)).get() == &self);
    });
    EXPECT_EQ(first->perform("didSelect:", {objectValue(first)})->asBool(), true);
    EXPECT_EQ(objectIn(common::Value("text")), nullptr);
}

TEST(RuntimeTest, WeakReferencesAndAssociatedObjects) {
    static const char kKey = 0;
    WeakRef<Object> weak;
    {
        auto g = Registry::shared().create("TestGreeter");
        weak = g;
        g->setAssociated(&kKey, std::string("tag"));
        ASSERT_NE(g->associated(&kKey), nullptr);
        EXPECT_EQ(std::any_cast<std::string>(*g->associated(&kKey)), "tag");
        g->removeAssociated(&kKey);
        EXPECT_EQ(g->associated(&kKey), nullptr);
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
}

// A class whose fields another component reads by name.
class FieldScreen : public Object {
    WRIST_RUNTIME_ROOT_CLASS(FieldScreen)
public:
    bool playing = true;
    int index = 3;
    float offset = 1.5f;
    std::string language = "fr";
    std::vector<std::string> codes{"fr", "en"};
    std::shared_ptr<Object> child;
    std::weak_ptr<FieldScreen> parent;
};
class DerivedScreen : public FieldScreen {
    WRIST_RUNTIME_CLASS(DerivedScreen, FieldScreen)
};

TEST(RuntimeTest, FieldsAreReadByNameWithTheirTypeCheckedAndProtocolsAreInherited) {
    Class& screen = const_cast<Class&>(FieldScreen::runtimeClass());
    exposeField<FieldScreen>(screen, "_isPlaying", [](const FieldScreen& s) { return s.playing; });
    exposeField<FieldScreen>(screen, "_index", [](const FieldScreen& s) { return s.index; });
    exposeField<FieldScreen>(screen, "_offset", [](const FieldScreen& s) { return s.offset; });
    exposeField<FieldScreen>(screen, "language", [](const FieldScreen& s) { return s.language; });
    exposeField<FieldScreen>(screen, "languageCodes", [](const FieldScreen& s) { return s.codes; });
    exposeField<FieldScreen>(screen, "_child", [](const FieldScreen& s) { return s.child; });
    exposeField<FieldScreen>(screen, "_parent", [](const FieldScreen& s) { return s.parent; });
    screen.adoptProtocol("WelkoController");

    auto parent = std::make_shared<DerivedScreen>();
    auto derived = std::make_shared<DerivedScreen>();
    derived->child = Registry::shared().create("TestGreeter");
    derived->parent = parent;
    const Object& object = *derived;
    EXPECT_EQ(readField<bool>(object, "_isPlaying").value(), true);
    EXPECT_EQ(readField<std::int64_t>(object, "_index").value(), 3);
    EXPECT_EQ(readField<double>(object, "_offset").value(), 1.5);
    EXPECT_EQ(readField<std::string>(object, "language").value(), "fr");
    EXPECT_EQ(readField<std::vector<std::string>>(object, "languageCodes").value(), (std::vector<std::string>{"fr", "en"}));
    EXPECT_EQ(readField<std::shared_ptr<Object>>(object, "_child").value(), derived->child);
    EXPECT_EQ(readField<std::shared_ptr<Object>>(object, "_parent").value(), parent);
    EXPECT_EQ(objectIn(*object.valueForField("_child")), derived->child);
    derived->child.reset();
    EXPECT_EQ(readField<std::shared_ptr<Object>>(object, "_child").value(), nullptr);

    // A wrong type or an unknown name is an error, never a guess.
    EXPECT_FALSE(readField<std::string>(object, "_isPlaying"));
    EXPECT_FALSE(readField<bool>(object, "_noSuchField"));
    EXPECT_FALSE(object.valueForField("_noSuchField"));
    EXPECT_TRUE(object.conformsToProtocol("WelkoController"));
    EXPECT_TRUE(DerivedScreen::runtimeClass().conformsToProtocol("WelkoController"));
    EXPECT_FALSE(object.conformsToProtocol("OYAutomationDocumentation"));
    EXPECT_FALSE(Registry::shared().create("TestGreeter")->conformsToProtocol("WelkoController"));
}

}  // namespace
}  // namespace platform::runtime
