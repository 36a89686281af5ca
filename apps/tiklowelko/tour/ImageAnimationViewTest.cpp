// The sprite-sheet view: when it starts, how it waits, and which frame the sheet layer shows.
#include "apps/tiklowelko/tour/ImageAnimationView.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/log/Capture.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
using common::log::Capture;

// The fixed head of the message for a missing image, an empty frame or an animation already
// running. Unusable counts are logged with other words, so the tests can tell the two refusals
// apart.
constexpr std::string_view kCouldNotPlay = "Couldn't play here.";

// A sheet of `rows` rows of 10 frames of 9 x 6 points.
std::shared_ptr<const ui::Image> sheet(std::size_t rows) {
    const std::size_t width = 90, height = 6 * rows;
    return ui::Image::fromRgba(width, height, std::vector<std::uint8_t>(width * height * 4, 200));
}

class ImageAnimationViewTest : public testing::SetupAppTest {
protected:
    // Returns an idle view that is ready to play: setImagesLoaded comes last and starts nothing,
    // because no wish has been made yet.
    std::shared_ptr<OYImageAnimationView> loadedView(ui::Rect frame, std::int32_t frames, std::size_t rows) {
        auto view = ui::make<OYImageAnimationView>(frame);
        view->setSpriteImage(sheet(rows));
        view->setSpriteColumnCount(10);
        view->setSpriteFrameCount(frames);
        view->setImagesLoaded(true);
        return view;
    }
};

TEST_F(ImageAnimationViewTest, AZeroFrameWaitsUntilTheFrameIsSet) {
    auto view = loadedView({}, 230, 23);
    Capture capture;
    view->startAnimating();
    EXPECT_FALSE(view->isAnimating());
    // Exactly one refusal: the capture begins after the view is built, so only the explicit start
    // is counted.
    EXPECT_EQ(capture.count({.text = kCouldNotPlay, .category = "setup"}), 1u);
    EXPECT_TRUE(view->wantsToBeAnimating());
    // setFrame is enough to start playing, because the refused start left its wish behind.
    view->setFrame({0, 0, 9, 6});
    EXPECT_TRUE(view->isAnimating());
    EXPECT_TRUE(capture.contains("setFrame: ("));
}

TEST_F(ImageAnimationViewTest, AStartBeforeTheSheetPlaysOnceTheSheetIsLoaded) {
    installAppBundle();
    addBundleImage("TourSheet", *sheet(23));
    auto view = ui::make<OYImageAnimationView>(ui::Rect{0, 0, 9, 6});
    // With no image this start is refused before the deferring flag is set, so only
    // wantsToBeAnimating_ carries the request over to the load below.
    view->startAnimating();
    EXPECT_FALSE(view->isAnimating());
    Capture capture;
    view->setAnimationImagesWithMapNamed("TourSheet", 10, 230, 7.0);
    EXPECT_TRUE(capture.contains(" -> "));
    EXPECT_TRUE(view->imagesLoaded());
    EXPECT_TRUE(view->isAnimating());
    EXPECT_EQ(view->sizeThatFits({}), (ui::Size{9, 6}));
}

TEST_F(ImageAnimationViewTest, AMissingSheetShowsNothingAndKeepsTheWish) {
    installAppBundle();
    auto view = ui::make<OYImageAnimationView>(ui::Rect{0, 0, 9, 6});
    // The load leaves the view marked as loaded but without an image, so the start below is
    // refused by the image check and not deferred.
    view->setAnimationImagesWithMapNamed("NoSuchSheet", 10, 230, 7.0);
    Capture capture;
    view->startAnimating();
    EXPECT_FALSE(view->isAnimating());
    EXPECT_TRUE(view->wantsToBeAnimating());
    EXPECT_TRUE(capture.contains(kCouldNotPlay));
}

TEST_F(ImageAnimationViewTest, AStartWhileRunningLeavesTheAnimationAsItIs) {
    auto view = loadedView({0, 0, 9, 6}, 230, 23);
    view->startAnimating();
    const auto running = view->imageLayer()->animationForKey(kPositionKeyframeAnimationKey);
    ASSERT_TRUE(running);
    Capture capture;
    view->startAnimating();
    EXPECT_TRUE(capture.contains(kCouldNotPlay));
    // The last bracket of the message is isAnimating, so a 1 there shows that the running
    // animation caused the refusal, not a missing image or an empty frame.
    EXPECT_TRUE(capture.contains("] [1]")) << capture.dump();
    // Compares pointers: a restart would have put a newly made animation under the key.
    EXPECT_EQ(view->imageLayer()->animationForKey(kPositionKeyframeAnimationKey), running);
}

TEST_F(ImageAnimationViewTest, TheSheetLayerStepsThroughTheFramesRowByRow) {
    struct Case {
        std::int32_t frames;
        std::size_t rows;
    };
    // 230 frames fill 23 rows exactly, while 231 need a 24th row for one frame. Dividing without
    // rounding up would give 23 rows for the second case and a frame height of 144 / 23 instead of
    // 6.
    for (const Case& c : {Case{230, 23}, Case{231, 24}}) {
        SCOPED_TRACE(c.frames);
        auto view = loadedView({0, 0, 9, 6}, c.frames, c.rows);
        EXPECT_EQ(view->sizeThatFits({100, 100}), (ui::Size{9, 6}));  // the sheet's height over its rows
        // The sheet layer gets its frame in layoutSubviews, so layout has to run before that frame
        // is checked.
        view->layoutIfNeeded();
        EXPECT_EQ(view->imageLayer()->frame(), (ui::Rect{0, 0, 90, 6.0 * c.rows}));
        view->startAnimating();
        const double height = 6.0 * c.rows;
        const auto shown = [&] { return view->imageLayer()->presentation().position; };
        // Frame i sits at the view's origin: the sheet's centre moved left by columns, up by rows.
        const auto framePosition = [&](std::int32_t i) {
            return ui::Point{45 - 9.0 * (i % 10), height / 2 - 6.0 * (i / 10)};
        };
        EXPECT_EQ(shown(), framePosition(0));
        // The half frame puts each sample in the middle of a frame's time, away from the edges
        // where rounding could pick a neighbour. The next step reaches 229.5 / 60 for 230 frames,
        // which is frame 229, and one more frame passes the end of the loop.
        advance(12.5 / 60);
        EXPECT_EQ(shown(), framePosition(12));
        advance((c.frames - 1 - 12) / 60.0);
        EXPECT_EQ(shown(), framePosition(c.frames - 1));  // 231: the last row's only frame
        advance(1.0 / 60);
        EXPECT_EQ(shown(), framePosition(0));  // and round again
        view->stopAnimating();
    }
}

TEST_F(ImageAnimationViewTest, SizeBeforeAnySheetAndWithCountsThatCannotAnimate) {
    auto fresh = ui::make<OYImageAnimationView>();
    EXPECT_EQ(fresh->sizeThatFits({300, 300}), (ui::Size{90, 60}));
    EXPECT_TRUE(fresh->clipsToBounds());
    EXPECT_EQ(fresh->framesPerSecond(), 60u);

    for (std::int32_t frames : {0, -3}) {
        // Image, frame and loaded flag are all in order here, so the counts alone cause the
        // refusal.
        auto view = loadedView({0, 0, 9, 6}, frames, 23);
        Capture capture;
        view->startAnimating();
        EXPECT_FALSE(view->isAnimating());
        EXPECT_TRUE(capture.contains("cannot animate"));
        EXPECT_EQ(view->sizeThatFits({}), (ui::Size{90, 60}));
    }
}

TEST_F(ImageAnimationViewTest, StoppingOrANewSheetEndsTheWish) {
    auto view = loadedView({0, 0, 9, 6}, 230, 23);
    view->startAnimating();
    view->stopAnimating();
    EXPECT_FALSE(view->isAnimating());
    // Changing the frame is one of the points where a standing wish is retried, so staying idle
    // here shows that stopAnimating cleared it.
    view->setFrame({0, 0, 9, 6.5});
    EXPECT_FALSE(view->isAnimating());
    // With no animation on the layer, what is presented equals the layer's own position.
    EXPECT_EQ(view->imageLayer()->presentation().position, view->imageLayer()->position());

    view->startAnimating();
    ASSERT_TRUE(view->isAnimating());
    view->setSpriteImage(sheet(23));  // the owner starts again
    EXPECT_FALSE(view->isAnimating());
    EXPECT_FALSE(view->wantsToBeAnimating());
}

TEST_F(ImageAnimationViewTest, LoadingANewSheetStopsARunningAnimationForGood) {
    installAppBundle();
    addBundleImage("FirstSheet", *sheet(23));
    addBundleImage("SecondSheet", *sheet(23));
    auto view = ui::make<OYImageAnimationView>(ui::Rect{0, 0, 9, 6});
    view->setAnimationImagesWithMapNamed("FirstSheet", 10, 230, 7.0);
    view->startAnimating();
    ASSERT_TRUE(view->isAnimating());
    // Unlike a start still waiting for its sheet, a running animation does not count as a request,
    // so this load stops it without starting the new sheet.
    view->setAnimationImagesWithMapNamed("SecondSheet", 10, 230, 7.0);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_FALSE(view->wantsToBeAnimating());
    view->setFrame({0, 0, 9, 6.5});
    EXPECT_FALSE(view->isAnimating());
}

}  // namespace
}  // namespace tiklowelko
