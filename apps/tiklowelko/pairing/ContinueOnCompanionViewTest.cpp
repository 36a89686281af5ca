// The continue-on-phone notice: its look, its fades and 2.5 s stay, and touches passing through.
#include "apps/tiklowelko/pairing/ContinueOnCompanionView.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Window.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

// Puts the notice over a whole window, with a clock the tests move by hand.
class ContinueOnCompanionViewTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        // Comes before the notice is made, because its constructor reads the text from the bundle.
        installAppBundle("<key>CONTINUE_ON_COMPANION</key><string>Continue on your phone</string>");
        window_ = ui::make<ui::Window>();
        notice_ = ui::make<OYContinueOnCompanionView>(window_->bounds());
        window_->addSubview(notice_);
        window_->layoutIfNeeded();
    }
    // The opacity on screen at this moment. In a running fade alpha() already gives the final
    // value, so only this shows the progress.
    double shownOpacity() const { return notice_->layer()->presentation().opacity; }

    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<OYContinueOnCompanionView> notice_;
};

TEST_F(ContinueOnCompanionViewTest, StartsHiddenWithItsMessageAndBackdropFillingTheScreen) {
    EXPECT_EQ(notice_->alpha(), 0);
    EXPECT_FALSE(notice_->isUserInteractionEnabled());
    EXPECT_TRUE(notice_->backdropView().isHidden());
    EXPECT_EQ(notice_->backdropView().backgroundColor(), ui::Color::black());
    const ui::Label& text = notice_->explanation();
    EXPECT_EQ(text.text(), "Continue on your phone");
    EXPECT_EQ(text.textColor(), OYMaterialKeyColor());
    EXPECT_EQ(text.font(), ui::Font::system(16));
    EXPECT_EQ(text.numberOfLines(), 0u);
    EXPECT_EQ(text.textAlignment(), ui::TextAlignment::Center);
    EXPECT_EQ(text.frame(), notice_->bounds());
    EXPECT_EQ(notice_->backdropView().frame(), notice_->bounds());
    EXPECT_EQ(notice_->subviews().back().get(), &text);  // above the backdrop
}

TEST_F(ContinueOnCompanionViewTest, FadesInStaysTwoAndAHalfSecondsAndFadesOut) {
    notice_->showViewAnimated(true);
    EXPECT_EQ(notice_->alpha(), 1);
    EXPECT_FALSE(notice_->backdropView().isHidden());
    // Half of the 0.25 s fade. The wide bounds hold for any usual easing curve.
    advance(0.125);
    EXPECT_GT(shownOpacity(), 0.1);
    EXPECT_LT(shownOpacity(), 0.9);
    advance(2.375);  // 2.5 s after the call: the fade-out begins, always animated
    EXPECT_EQ(notice_->alpha(), 0);
    EXPECT_FALSE(notice_->hasAutoHideTimer());
    advance(0.125);
    // Halfway through the fade-out the backdrop must still be there, or the screen below would
    // show through too early.
    EXPECT_GT(shownOpacity(), 0.1);
    EXPECT_FALSE(notice_->backdropView().isHidden());
    advance(0.125);
    // Lets the fade's completion run, which is what hides the backdrop.
    drain();
    EXPECT_TRUE(notice_->backdropView().isHidden());
}

TEST_F(ContinueOnCompanionViewTest, UnanimatedShowsAtOnceAndASecondShowRestartsTheStay) {
    notice_->showViewAnimated(false);
    EXPECT_EQ(shownOpacity(), 1);
    advance(2);
    notice_->showViewAnimated(false);
    advance(2.4);  // 4.4 s: the first call's time-out has passed
    EXPECT_EQ(notice_->alpha(), 1);
    EXPECT_EQ(shownOpacity(), 1);
    // Now 4.5 s after the first call and 2.5 s after the second, so the second one's time is up.
    advance(0.1);
    EXPECT_EQ(notice_->alpha(), 0);
    advance(0.3);
    EXPECT_TRUE(notice_->backdropView().isHidden());
}

TEST_F(ContinueOnCompanionViewTest, AShowDuringTheFadeOutKeepsTheBackdrop) {
    notice_->showViewAnimated(true);
    // The fade-out began at 2.5 s, so 0.1 s of its 0.25 s has passed.
    advance(2.6);  // fading out
    notice_->showViewAnimated(true);
    // Longer than either fade: the interrupted one has reported back by now and must not have
    // hidden the backdrop.
    advance(0.3);
    EXPECT_EQ(notice_->alpha(), 1);
    EXPECT_FALSE(notice_->backdropView().isHidden());
}

TEST_F(ContinueOnCompanionViewTest, TouchesPassThroughToTheViewsBelow) {
    int taps = 0;
    auto button = ui::make<ui::Button>(ui::ButtonType::Custom, ui::Rect{20, 20, 60, 40});
    button->addTarget([&](ui::Control&) { ++taps; }, ui::ControlEvent::TouchUpInside);
    // Index 0 puts the button under the notice, which covers it at full opacity. Only the notice's
    // disabled interaction lets the tap at (40, 40) reach it.
    window_->insertSubview(button, 0);
    notice_->showViewAnimated(false);
    EXPECT_TRUE(window_->tap({40, 40}));
    EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace tiklowelko
