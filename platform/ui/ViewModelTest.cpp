// The retained model: layout timing, hit testing, animations and layer time, the main-thread check.
#include <thread>

#include <gmock/gmock.h>

#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/Layer.h"
#include "platform/ui/UiTestSupport.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

// Counts its layout passes without calling the base class, so a test can tell when a pass ran and
// that none ran twice.
class CountingView : public View {
public:
    using View::View;
    void layoutSubviews() override { ++layouts; }
    int layouts = 0;
};

using ViewModelTest = testing::UiTest;

TEST_F(ViewModelTest, LayoutRunsAfterASizeChangeOnALaterTurnOrBeforeInspection) {
    auto window = make<Window>();
    auto view = make<CountingView>(Rect{0, 0, 10, 10});
    window->addSubview(view);
    // Being added to the window is enough to ask for the first pass, which runs when the queue is
    // drained.
    drain();
    EXPECT_EQ(view->layouts, 1);
    view->setFrame({5, 5, 10, 10});  // moved, same size: no layout
    drain();
    EXPECT_EQ(view->layouts, 1);
    view->setFrame({5, 5, 20, 10});
    // The new size only marks the view as needing layout; the count stays at 1 until something
    // asks for the pass or a later turn comes.
    EXPECT_EQ(view->layouts, 1);
    window->layoutIfNeeded();  // what rendering and the driver do first
    EXPECT_EQ(view->layouts, 2);
    // The forced pass used up the pending one, so the later turn has nothing left to lay out.
    drain();
    EXPECT_EQ(view->layouts, 2);
}

// Walks one tap at the same point through the states that decide hit testing: covered, uncovered,
// hidden and almost transparent. The count ends at 1, so only the uncovered button was pressed.
TEST_F(ViewModelTest, TapsReachTheButtonUnderAnOverlayWithoutInteractionAndNothingWhenItIsHidden) {
    auto window = make<Window>();
    window->makeKeyAndVisible();
    auto button = make<Button>(ButtonType::System, Rect{20, 20, 60, 30});
    int pressed = 0;
    button->addTarget([&](Control&) { ++pressed; }, ControlEvent::TouchUpInside);
    auto overlay = make<View>(window->bounds());
    window->addSubview(button);
    window->addSubview(overlay);

    // Window::tap climbs from the hit view to its superviews and never tries siblings. The overlay
    // leads to the window, so the button beneath it is not reached.
    EXPECT_FALSE(window->tap({30, 30}));  // the overlay takes it and does nothing
    overlay->setUserInteractionEnabled(false);
    EXPECT_TRUE(window->tap({30, 30}));
    EXPECT_EQ(pressed, 1);
    button->setHidden(true);
    EXPECT_FALSE(window->tap({30, 30}));
    button->setHidden(false);
    // An alpha this close to 0 takes the button out of hit testing just as hiding does, although
    // it is not hidden.
    button->setAlpha(0.005);
    EXPECT_FALSE(window->tap({30, 30}));
    EXPECT_EQ(pressed, 1);
}

TEST_F(ViewModelTest, AnimationsSetTheModelAtOnceAndCompleteOrAreSuperseded) {
    auto window = make<Window>();
    auto view = make<View>(Rect{0, 0, 10, 10});
    window->addSubview(view);
    std::vector<bool> completions;
    // The first two arguments are the duration and the delay: the change lasts 0.25 s and starts
    // after 0.5 s, so it runs from 0.5 to 0.75 on the test's clock.
    View::animate(0.25, 0.5, 0, [&] { view->setAlpha(0); }, [&](bool finished) { completions.push_back(finished); });
    EXPECT_EQ(view->alpha(), 0);  // the model changes at once
    advance(0.25);
    EXPECT_DOUBLE_EQ(view->layer()->presentation().opacity, 1.0);  // still in its delay
    // The clock is now at 0.25 + 0.375 = 0.625, which is 0.125 s into a 0.25 s animation. The
    // ease-in-out curve is symmetric, so half the time gives half the opacity.
    advance(0.375);
    EXPECT_NEAR(view->layer()->presentation().opacity, 0.5, 1e-6);  // half way, on the ease-in-out curve
    EXPECT_TRUE(completions.empty());
    advance(0.125);
    EXPECT_THAT(completions, ::testing::ElementsAre(true));
    EXPECT_DOUBLE_EQ(view->layer()->presentation().opacity, 0.0);

    View::animate(1.0, [&] { view->setAlpha(1); }, [&](bool finished) { completions.push_back(finished); });
    advance(0.5);
    // Animating the same property half way through the 1 s animation supersedes it. Its completion
    // gets false after a drain, without waiting for its planned end.
    View::animate(0.25, [&] { view->setAlpha(0.5); }, [&](bool finished) { completions.push_back(finished); });
    drain();
    EXPECT_THAT(completions, ::testing::ElementsAre(true, false));
    advance(0.25);
    EXPECT_THAT(completions, ::testing::ElementsAre(true, false, true));
    // Runs past the moment the superseded animation would have ended, to show that its completion
    // is not called a second time.
    advance(1);
    EXPECT_EQ(completions.size(), 3u);
}

// The order matters here: the model is at 1 and the screen part of the way there when the
// zero-length change to 0.25 arrives. The presentation must jump to 0.25 rather than go on with
// the older animation.
TEST_F(ViewModelTest, AZeroLengthAnimationShowsItsEndAtOnceOverARunningOne) {
    auto view = make<View>(Rect{0, 0, 10, 10});
    view->setAlpha(0);
    std::vector<bool> completions;
    View::animate(1.0, [&] { view->setAlpha(1); }, [&](bool finished) { completions.push_back(finished); });
    advance(0.5);
    View::animate(0, 0, View::kBeginFromCurrentState, [&] { view->setAlpha(0.25); },
                  [&](bool finished) { completions.push_back(finished); });
    EXPECT_DOUBLE_EQ(view->layer()->presentation().opacity, 0.25);
    // No keys means that the running animation was taken off the layer and that the zero-length
    // one added none.
    EXPECT_TRUE(view->layer()->animationKeys().empty());
    drain();
    // Both completions wait for the drain, the superseded animation's first.
    EXPECT_THAT(completions, ::testing::ElementsAre(false, true));
}

TEST_F(ViewModelTest, InstantAnimationsCompleteOnTheNextTurn) {
    setInstantAnimationsForTesting(true);
    auto view = make<View>(Rect{0, 0, 10, 10});
    bool finished = false;
    // The 10 s duration is never waited for: no animation is attached to the layer, and one drain
    // delivers the completion.
    View::animate(10, [&] { view->setAlpha(0); }, [&](bool f) { finished = f; });
    EXPECT_TRUE(view->layer()->animationKeys().empty());
    drain();
    EXPECT_TRUE(finished);
    // The switch does not belong to the view or the layer, so it is turned off again here rather
    // than left on for tests that step through time.
    setInstantAnimationsForTesting(false);
}

TEST_F(ViewModelTest, DiscreteKeyFramesFollowLayerTimeAndPause) {
    auto layer = Layer::make();
    auto animation = std::make_shared<KeyframeAnimation>();
    animation->keyPath = "position";
    animation->calculationMode = CalculationMode::Discrete;
    animation->values = {Point{0, 0}, Point{10, 0}, Point{20, 0}, Point{30, 0}};
    // Four values over 4/60 s give each one 1/60 s. The first step of 1.5/60 lands in the middle
    // of a frame, so the checks stay clear of the frame boundaries: 1.5 shows 10, 2.5 shows 20,
    // and 4.5 is 0.5 into the second pass and shows 0 again.
    animation->duration = 4.0 / 60;
    animation->repeatCount = kRepeatForever;
    layer->addAnimation(animation, "frames");
    auto x = [&] { return layer->presentation().position.x; };
    EXPECT_EQ(x(), 0);
    advance(1.5 / 60);
    EXPECT_EQ(x(), 10);
    advance(1.0 / 60);
    EXPECT_EQ(x(), 20);
    advance(2.0 / 60);  // a second pass
    EXPECT_EQ(x(), 0 + 10 * 0);
    ASSERT_NE(layer->animationForKey("frames"), nullptr);

    // Paused: speed 0 and the local time kept as the offset; resumed where it stood.
    const double paused = layer->convertTime(currentMediaTime(), nullptr);
    // The local time was read before this line, because at speed 0 the clock no longer contributes
    // and the local time is just the offset. Setting the offset to that reading holds the layer on
    // its frame.
    layer->setSpeed(0);
    layer->setTimeOffset(paused);
    const double before = x();
    advance(1.0 / 60);
    EXPECT_EQ(x(), before);
    const double offset = layer->timeOffset();
    layer->setSpeed(1);
    layer->setTimeOffset(0);
    // The begin time has to be cleared before convertTime() is called, or an older shift would
    // enter the new one. The result is the current time less the paused time, here the 1/60 s the
    // pause lasted, so the local time continues from where it stopped.
    layer->setBeginTime(0);
    layer->setBeginTime(layer->convertTime(currentMediaTime(), nullptr) - offset);
    EXPECT_NEAR(layer->localTime(), paused, 1e-9);
    EXPECT_EQ(x(), before);
    layer->removeAnimation("frames");
    EXPECT_EQ(layer->animationForKey("frames"), nullptr);
}

TEST_F(ViewModelTest, FiniteAnimationsAreRemovedOnceDone) {
    auto layer = Layer::make();
    auto fade = std::make_shared<BasicAnimation>();
    fade->keyPath = "opacity";
    fade->from = 0.0;
    fade->to = 1.0;
    fade->duration = 1;
    layer->addAnimation(fade, "fade");
    advance(0.5);
    EXPECT_NEAR(layer->presentation().opacity, 0.5, 1e-9);
    // The clock reaches 1.1 s, past the 1 s duration, and the layer drops the animation without a
    // call to removeAnimation().
    advance(0.6);
    EXPECT_EQ(layer->animationForKey("fade"), nullptr);
}

TEST_F(ViewModelTest, ChangesOffTheMainThreadEndTheProcess) {
    auto view = make<View>(Rect{0, 0, 10, 10});
    // The statement runs in a child process, so the test itself survives. The view is made on the
    // main thread beforehand, which leaves the frame change as the only call made off it.
    EXPECT_DEATH(
        {
            std::thread other([&] { view->setFrame({1, 1, 1, 1}); });
            other.join();
        },
        "UI change off the main thread: view frame");
}

TEST_F(ViewModelTest, CoordinatesConvertThroughBoundsOriginsAndSafeAreaFollowsTheScreen) {
    // Chosen before the window is made, since a window without a frame takes the main screen's
    // bounds when it is constructed.
    Screen::setVariantForTesting(3);
    auto window = make<Window>();
    auto outer = make<View>(Rect{10, 20, 100, 100});
    outer->setBounds({0, 5, 100, 100});  // scrolled by 5
    auto inner = make<View>(Rect{1, 10, 10, 10});
    window->addSubview(outer);
    outer->addSubview(inner);
    // Horizontally 0 + 1 + 10 = 11. Vertically 0 + 10, less the bounds origin of 5, plus the outer
    // frame's 20 gives 25.
    EXPECT_EQ(inner->convertPointTo({0, 0}, nullptr), (Point{11, 25}));
    EXPECT_EQ(window->bounds().size, (Size{184, 224}));
    EXPECT_EQ(window->safeAreaInsets().bottom, 32);
    auto upper = make<View>(Rect{0, 0, 184, 200});  // reaches 8 points into the unsafe area
    window->addSubview(upper);
    // The safe area ends at 224 - 32 = 192 and the view at 200, so only the 8 points of overlap
    // count, not the window's whole inset of 32.
    EXPECT_EQ(upper->safeAreaInsets().bottom, 8);
}

}  // namespace
}  // namespace platform::ui
