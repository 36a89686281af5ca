// The centred-text screen base and the screens built on it: the placeholders, the update screen
// and the erase spinner.
#include "apps/tiklowelko/screens/PlaceholderScreens.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/log/Capture.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/ui/Button.h"
#include "platform/ui/Indicators.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"
#include "tests/peers/phone/InProcessLink.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
namespace companion = platform::companion;

class Greeting : public OYCenteredTextViewController {
public:
    std::optional<std::string> titleString() override { return "Hello there"; }
    std::optional<std::string> buttonTitle() override { return "Go"; }
    void buttonPressed(ui::Control&) override { ++presses; }
    double textSidePadding() override { return 10; }
    int presses = 0;
};

class SuspendRecorder : public SetupControllerServices {
public:
    void suspendApp() override { ++suspends; }
    int suspends = 0;
};

class PlaceholderScreensTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        setCurrentSetupController(setup_);
    }
    void TearDown() override {
        setCurrentSetupController({});
        SetupAppTest::TearDown();
    }
    void show(const std::shared_ptr<ui::ViewController>& controller) {
        window_ = ui::make<ui::Window>();
        window_->setRootViewController(controller);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
    }
    static const platform::runtime::Class& classNamed(const char* name) {
        const platform::runtime::Class* found = platform::runtime::Registry::shared().find(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    std::shared_ptr<SuspendRecorder> setup_ = std::make_shared<SuspendRecorder>();
    std::shared_ptr<ui::Window> window_;
};

TEST_F(PlaceholderScreensTest, TheTextIsCentredOnTheScreenWithItsButtonTenPointsBelow) {
    auto screen = ui::make<Greeting>();
    show(screen);
    const ui::Size size = ui::Screen::main().bounds().size;
    const ui::Rect title = screen->titleLabel()->frame();
    EXPECT_EQ(screen->titleLabel()->text(), "Hello there");
    EXPECT_EQ(title.x(), 10);
    EXPECT_EQ(title.width(), size.width - 20);
    EXPECT_EQ(title.y(), std::floor((size.height - title.height()) / 2));
    ASSERT_TRUE(screen->button());
    EXPECT_EQ(screen->button()->frame().y(), title.y() + title.height() + 10);
    screen->view().setNeedsLayout();
    window_->layoutIfNeeded();
    screen->button()->handleTap();
    EXPECT_EQ(screen->presses, 1);  // one target however often it is laid out
    EXPECT_EQ(screen->subtitleLabel(), nullptr);

    common::log::Capture capture;
    auto base = ui::make<OYCenteredTextViewController>();
    show(base);
    EXPECT_EQ(base->button(), nullptr);
    EXPECT_EQ(base->titleLabel()->text(), "");
    EXPECT_TRUE(capture.contains("-[OYCenteredTextViewController titleString] should be overridden by subclasses"));
}

TEST_F(PlaceholderScreensTest, CentredTextViewsAreReadOnlyAndNeedTheirText) {
    EXPECT_EQ(newOYCenteredTextLabel(std::nullopt, 15, 1, {}), nullptr);
    EXPECT_EQ(newOYCenteredTextLabel("Title", std::nullopt), nullptr);
    auto text = newOYCenteredTextLabel(std::string("Plain"), 15, 1.2, {1, 2, 3, 4});
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->isEditable());
    EXPECT_FALSE(text->isSelectable());
    EXPECT_EQ(text->textContainerInset(), (ui::EdgeInsets{1, 2, 3, 4}));
    auto titled = newOYCenteredTextLabel("Title", "Body");
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->attributedText().string(), "Title\nBody");
    EXPECT_TRUE(titled->attributedText().attributesAt(0).font->isBold());
    EXPECT_FALSE(titled->attributedText().attributesAt(7).font->isBold());
    EXPECT_EQ(titled->attributedText().attributesAt(7).paragraph->paragraphSpacing, 1.2);
    EXPECT_EQ(titled->textContainerInset(), (ui::EdgeInsets{2, 4, 0, 4}));
}

TEST_F(PlaceholderScreensTest, PlaceholdersShowNothingAndDescribeThemselvesByTheClassAsked) {
    auto terms = ui::make<OYTermsViewController>();
    show(terms);
    EXPECT_EQ(terms->titleLabel()->text(), "");
    EXPECT_FALSE(terms->controllerAllowsNavigatingBack());
    EXPECT_TRUE(terms->conformsToProtocol("WelkoController"));
    const auto& termsClass = classNamed("OYTermsViewController");
    auto subViews = termsClass.performClassMethod("subViews");
    ASSERT_TRUE(subViews && subViews->array());
    EXPECT_EQ(*subViews->array()->front().array()->front().string(), "OYTermsViewController");
    EXPECT_EQ(*termsClass.performClassMethod("documentationDescription"), common::Value("Placeholder.  Does nothing"));
    EXPECT_EQ(*termsClass.performClassMethod("controllerNeedsToRun"), common::Value(true));
    for (const char* name : {"OYWristViewController", "OYKaldoViewController", "OYDiagnosticsViewController",
                             "OYLocationViewController", "OYPasscodeChoiceViewController", "OYUnlockManatoryViewController",
                             "OYTamsorIDViewController", "OYWristelAppsViewController", "OYUnknownViewController",
                             "OYUpdateViewController"}) {
        const auto& cls = classNamed(name);
        EXPECT_TRUE(cls.isSubclassOf(OYPlaceholderViewController::runtimeClass())) << name;
        EXPECT_TRUE(cls.create()) << name;
    }
}

TEST_F(PlaceholderScreensTest, TheUpdateScreenSuspendsTheAppOnceTheRegistryIsNormal) {
    common::log::Capture capture;
    auto update = ui::make<OYUpdateViewController>();
    EXPECT_EQ(setup_->suspends, 0);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
                common::Dictionary{{companion::YEPairedDeviceRegistryCompatibilityStateKey, 3}});
    center.post(companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification);
    EXPECT_EQ(setup_->suspends, 0);
    EXPECT_TRUE(capture.contains("Entered Compatibility State 3"));
    EXPECT_TRUE(capture.contains("Entered Compatibility State 0"));
    for (int i = 0; i < 2; ++i)
        center.post(companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
                    common::Dictionary{{companion::YEPairedDeviceRegistryCompatibilityStateKey, 4}});
    EXPECT_EQ(setup_->suspends, 1);  // it stopped listening
}

TEST_F(PlaceholderScreensTest, AnUpdateScreenMadeWhileTheRegistryIsNormalSuspendsAtOnce) {
    auto link = peers::phone::InProcessLink::start();
    ASSERT_TRUE(link) << link.error().description();
    auto phone = (*link)->connectPhone("com.tamsor.companionsetup.link");
    ASSERT_TRUE(phone) << phone.error().description();
    ASSERT_TRUE((*phone)->setCompatibilityState(companion::kCompatibilityNormal));
    auto update = ui::make<OYUpdateViewController>();
    EXPECT_EQ(setup_->suspends, 1);
}

TEST_F(PlaceholderScreensTest, TheEraseSpinnerSpinsCentredOnBlack) {
    auto spinner = ui::make<OYResetDeviceSpinnerView>(ui::Rect{0, 0, 156, 195});
    spinner->layoutIfNeeded();
    EXPECT_EQ(spinner->backgroundColor(), ui::Color::black());
    EXPECT_EQ(spinner->activityIndicator()->style(), 0);
    EXPECT_TRUE(spinner->activityIndicator()->isAnimating());
    EXPECT_EQ(spinner->activityIndicator()->frame(), spinner->bounds());
}

}  // namespace
}  // namespace tiklowelko
