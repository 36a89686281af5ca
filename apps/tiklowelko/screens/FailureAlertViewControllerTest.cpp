// The failure alert: its layout per screen variant, and the wearer's choice reaching a delegate.
#include "apps/tiklowelko/screens/FailureAlertViewController.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/SideBySideButtonsView.h"
#include "platform/ui/Window.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

// Records who reported and which index, in order of arrival. The alert pointers are not owning and
// serve only for comparison.
class ChoiceListener : public platform::runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(ChoiceListener)
public:
    void failureAlertViewController(OYFailureAlertViewController& alert, std::int64_t index) {
        choices.emplace_back(&alert, index);
    }
    std::vector<std::pair<OYFailureAlertViewController*, std::int64_t>> choices;
};

// A delegate that does not answer the optional method.
class SilentListener : public platform::runtime::Object {
    // Nothing registers the selector on this class, so the alert's respondsTo check turns it away.
    WRIST_RUNTIME_ROOT_CLASS(SilentListener)
};

class FailureAlertViewControllerTest : public testing::SetupAppTest {
protected:
    // The method is added to the runtime class once for the suite, before any alert asks whether
    // its delegate responds to it.
    static void SetUpTestSuite() { adoptFailureAlertDelegate<ChoiceListener>(); }

    // Goes through a real window, so the view is loaded and laid out before the test looks at it.
    // The fixture's window replaces any earlier one and keeps the alert on screen after this
    // returns.
    std::shared_ptr<OYFailureAlertViewController> showAlert() {
        auto alert = ui::make<OYFailureAlertViewController>("Unlock Failed", "The phone could not unlock this device.",
                                                            "Try Again", "Cancel");
        window_ = ui::make<ui::Window>();
        window_->setRootViewController(alert);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
        return alert;
    }
    std::shared_ptr<ui::Window> window_;
};

TEST_F(FailureAlertViewControllerTest, LaysOutTitleTextAndButtonsPerVariant) {
    struct Case {
        unsigned variant;
        double fontSize, titleBaseline, textBaseline;
    };
    // Variant 0 is the one with its own numbers; 1 to 3 repeat the same values to show that they
    // share a layout.
    for (const Case& c : {Case{0, 15, 30, 63}, Case{1, 16, 34, 69}, Case{2, 16, 34, 69}, Case{3, 16, 34, 69}}) {
        SCOPED_TRACE(c.variant);
        // The variant has to be set before the alert is shown, because viewDidLoad reads it only
        // once.
        useVariant(c.variant);
        auto alert = showAlert();
        const ui::View& root = alert->view();
        const double w = root.bounds().width();
        EXPECT_EQ(root.backgroundColor(), ui::Color::black());

        const ui::Label& title = alert->titleLabel();
        EXPECT_EQ(title.text(), "Unlock Failed");
        EXPECT_EQ(title.font(), ui::Font::system(c.fontSize, ui::FontWeight::Medium));
        EXPECT_EQ(title.numberOfLines(), 2u);
        EXPECT_EQ(title.frame().x(), 3);
        EXPECT_EQ(title.frame().width(), w - 6);
        EXPECT_EQ(title.frame().height(), 30);
        // The position is computed from font metrics, so a tiny rounding difference is allowed
        // here, while the frame values are compared exactly.
        EXPECT_NEAR(title.firstLineBaselineY(), c.titleBaseline, 1e-9);

        const ui::Label& text = alert->textLabel();
        EXPECT_EQ(text.font(), ui::Font::system(c.fontSize));
        EXPECT_EQ(text.numberOfLines(), 6u);
        EXPECT_EQ(text.lineBreakMode(), ui::LineBreakMode::WordWrap);
        EXPECT_EQ(text.frame().height(), 110);
        EXPECT_NEAR(text.firstLineBaselineY(), c.textBaseline, 1e-9);
        EXPECT_EQ(text.textColor(), ui::Color::whiteColor());

        const ui::SideBySideButtonsView& buttons = *alert->buttonsView();
        EXPECT_EQ(buttons.style(), 2);
        // The bar must end exactly at the root's lower edge, whatever height it asked for.
        EXPECT_EQ(buttons.frame().maxY(), root.frame().height());
        EXPECT_EQ(buttons.frame().width(), root.frame().width());
        EXPECT_GT(buttons.frame().height(), 0);
        EXPECT_EQ(buttons.secondaryButton().title(0), "Cancel");
        EXPECT_EQ(buttons.primaryButton().title(0), "Try Again");
    }
}

TEST_F(FailureAlertViewControllerTest, ButtonsReportCancelAsZeroAndRetryAsOne) {
    auto alert = showAlert();
    auto listener = std::make_shared<ChoiceListener>();
    // The alert keeps its delegate weakly, so the local listener is what keeps it alive through
    // the taps.
    alert->setDelegate(listener);
    // The point 5, 5 inside the button is converted to window coordinates and tapped there, so the
    // press takes the route of a real touch instead of calling the action directly.
    EXPECT_TRUE(window_->tap(alert->buttonsView()->secondaryButton().convertPointTo({5, 5}, window_.get())));
    EXPECT_TRUE(window_->tap(alert->buttonsView()->primaryButton().convertPointTo({5, 5}, window_.get())));
    ASSERT_EQ(listener->choices.size(), 2u);
    // Both the order and the sender are checked: the first entry is cancel with 0, the second
    // retry with 1, each naming this very alert.
    EXPECT_EQ(listener->choices[0], std::make_pair(alert.get(), std::int64_t{0}));
    EXPECT_EQ(listener->choices[1], std::make_pair(alert.get(), std::int64_t{1}));

    // Switching off and then on again shows that both buttons follow the flag in either direction.
    setButtonsEnabled(*alert->buttonsView(), false);
    EXPECT_FALSE(alert->buttonsView()->isPrimaryButtonEnabled());
    EXPECT_FALSE(alert->buttonsView()->isSecondaryButtonEnabled());
    setButtonsEnabled(*alert->buttonsView(), true);
    EXPECT_TRUE(alert->buttonsView()->isPrimaryButtonEnabled());
    EXPECT_TRUE(alert->buttonsView()->isSecondaryButtonEnabled());
}

// Two separate ways to hear nothing: a live delegate that lacks the method, and an alert destroyed
// while its buttons still exist.
TEST_F(FailureAlertViewControllerTest, ADelegateWithoutTheMethodOrAGoneAlertHearsNothing) {
    auto alert = showAlert();
    auto silent = std::make_shared<SilentListener>();
    alert->setDelegate(silent);
    alert->buttonsView()->secondaryButton().handleTap();  // nothing to call, nothing fails
    // Calling the handler directly covers the retry index as well, without going through a button.
    alert->tappedRetry(1);

    auto listener = std::make_shared<ChoiceListener>();
    alert->setDelegate(listener);
    // Holding the button view on its own lets it outlive the alert, which leaves its actions with
    // a pointer to a destroyed object.
    std::shared_ptr<ui::SideBySideButtonsView> buttons = alert->buttonsView();
    // The window holds the alert as its root, so both references must go before the alert is
    // destroyed and its liveness token expires.
    window_.reset();
    alert.reset();
    buttons->secondaryButton().handleTap();
    buttons->primaryButton().handleTap();
    // The listener is still alive and does implement the method, so the empty list shows that the
    // actions stopped at the token.
    EXPECT_TRUE(listener->choices.empty());
}

}  // namespace
}  // namespace tiklowelko
