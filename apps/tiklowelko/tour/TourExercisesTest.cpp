// The guided tour's step pages and paged exercises: sprite names and frame counts per variant,
// direction and crown side; the explanation's bold parts; each gesture's handling while key; the
// pager's pages, direction, completion and reuse; the button exercise's pages by region.
#include <gmock/gmock.h>

#include "apps/tiklowelko/app/ButtonOverride.h"
#include "apps/tiklowelko/app/Chrome.h"
#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "apps/tiklowelko/tour/ImageAnimationView.h"
#include "apps/tiklowelko/tour/PagedExercises.h"
#include "platform/pass/PaymentSetup.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Indicators.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

// Fixture for the page and pager tests. It supplies known explanation texts, lets a test choose
// crown side and payment support, and owns the window a controller is shown in. Layout direction
// and button overrides are process-wide, so TearDown puts them back.
class TourExercisesTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        platform::shell::testing::resetForTesting();
        // The texts are chosen for their edge cases: "up" occurs twice in the swipe text, and the
        // crown click has an empty explanation but a bold part that is not empty.
        installAppBundle("<key>SWIPE_EXERCISE_EXPLANATION</key><string>Swipe up or tap up</string>"
                         "<key>SWIPE_EXERCISE_EXPLANATION_BOLD</key><string>up</string>"
                         "<key>SWIPE_EXERCISE_EXPLANATION_BOLD_SECOND</key><string>tap</string>"
                         "<key>CROWN_CLICK_EXERCISE_EXPLANATION</key><string></string>"
                         "<key>CROWN_CLICK_EXERCISE_EXPLANATION_BOLD</key><string>press</string>");
    }
    void TearDown() override {
        ui::setRightToLeftLayoutForTesting(std::nullopt);
        // The mask 0x3f covers bits 0 to 5, which takes in both the 31 that a test sets as the
        // standing overrides and the 32 of the side-button hold.
        OYButtonEventOverrideController::sharedController().stopOverridingEventTypes(0x3f);
        platform::shell::testing::resetForTesting();
        // The window goes before the base fixture is torn down, and its hold on the shown
        // controller goes with it.
        window_.reset();
        SetupAppTest::TearDown();
    }
    // Writes the same domain and key that isCrownOnLeft reads, so it affects pages already made as
    // well as later ones.
    void setCrownOnLeft(bool left) {
        auto prefs = common::prefs::Preferences::forDomain("com.tamsor.tiklo");
        ASSERT_TRUE(prefs && prefs->setValue("invertUI", left));
    }
    // Call this before making the button exercise, whose page list is checked against the answer.
    void setPaymentSupport(std::int64_t answer) {
        ASSERT_TRUE(device_->setProperties({{platform::pass::kPaymentSetupSupportedInRegionProfileKey, answer}}));
    }
    // Shows the controller in a key window and lays it out at once, so its views have frames on
    // return. The window is kept in the fixture; a second call replaces it.
    template <class T>
    std::shared_ptr<T> shown() {
        auto controller = ui::make<T>();
        window_ = ui::make<ui::Window>();
        window_->setRootViewController(controller);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
        return controller;
    }
    // Takes a bit index, not a mask: 2 asks about event type 4, the crown hold, and 5 about 32,
    // the side-button hold.
    static bool overridden(std::size_t bit) { return OYButtonEventOverrideController::sharedController().token(bit) != nullptr; }

    std::shared_ptr<ui::Window> window_;
};

// Gives each page class a plain function of the same type, so that one table can list them and
// make each page later.
template <class T>
std::shared_ptr<OYSubExerciseViewController> makePage() {
    return ui::make<T>();
}

// One row: the settings to apply, then the sheet name and frame count expected under them.
struct ArtworkCase {
    std::shared_ptr<OYSubExerciseViewController> (*page)();
    unsigned variant;
    bool rightToLeft;
    bool crownOnLeft;
    const char* image;
    std::int32_t frames;
};

// The rows include right-to-left layouts for gestures that are not mirrored: the force press and
// button press must then show no "-RTL", while the swipe and button hold must.
TEST_F(TourExercisesTest, SpriteNamesAndFrameCountsFollowVariantDirectionAndCrownSide) {
    const ArtworkCase cases[] = {
        {makePage<OYSwipeSubExerciseViewController>, 2, false, false, "SwipeTap-Right-394h", 440},
        {makePage<OYSwipeSubExerciseViewController>, 2, true, true, "SwipeTap-RTL-Left-394h", 440},
        {makePage<OYForcePressSubExerciseViewController>, 3, true, false, "ForcePress-Right-448h", 231},
        {makePage<OYForcePressSubExerciseViewController>, 0, false, false, "ForcePress-Right", 230},
        {makePage<OYCrownClickSubExerciseViewController>, 0, false, false, "CrownPress-Right", 340},
        {makePage<OYCrownClickSubExerciseViewController>, 3, false, false, "CrownPress-Right-448h", 341},
        {makePage<OYCrownHoldSubExerciseViewController>, 1, false, true, "CrownHold-Left", 260},
        {makePage<OYCrownScrollSubExerciseViewController>, 2, false, false, "CrownScroll-Right-394h", 181},
        {makePage<OYButtonClickSubExerciseViewController>, 3, true, false, "ButtonPress-Right-448h", 180},
        {makePage<OYButtonDoubleClickSubExerciseViewController>, 1, false, false, "ButtonDoubleTap-Right", 200},
        {makePage<OYButtonHoldSubExerciseViewController>, 1, true, false, "ButtonHold-RTL-Right", 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image));
        // Variant, direction and crown side are all set on every pass, so no row depends on what
        // the row before it left behind.
        useVariant(c.variant);
        ui::setRightToLeftLayoutForTesting(c.rightToLeft);
        setCrownOnLeft(c.crownOnLeft);
        auto page = c.page();
        EXPECT_EQ(page->animationImageName(), c.image);
        EXPECT_EQ(page->animationFrameCount(), c.frames);
        EXPECT_EQ(page->mapColumnCount(), 10);
    }
}

TEST_F(TourExercisesTest, BoldPartsAreBoldAtTheirFirstOccurrenceAndAnEmptyTextGivesNone) {
    OYSwipeSubExerciseViewController swipe;
    auto text = swipe.attributedDetailString();
    ASSERT_TRUE(text);
    const std::string& s = text->string();
    ASSERT_EQ(s, "Swipe up or tap up");
    // The positions are 6, 16 and 12. Searching from both ends separates the "up" that must be
    // bold from the one that must stay gray.
    const auto firstUp = s.find("up"), secondUp = s.rfind("up"), tap = s.find("tap");
    EXPECT_TRUE(text->attributesAt(firstUp).font->isBold());
    EXPECT_EQ(text->attributesAt(firstUp).foreground, ui::Color::whiteColor());
    EXPECT_FALSE(text->attributesAt(secondUp).font->isBold());
    EXPECT_EQ(text->attributesAt(secondUp).foreground, ui::Color::lightGray());
    EXPECT_TRUE(text->attributesAt(tap).font->isBold());
    // On variant 1 the size is 15, from the metric 14, 15, 15, 16; offset 0 lies in the regular
    // text.
    EXPECT_DOUBLE_EQ(text->attributesAt(0).font->pointSize(), 15);  // variant 1

    // An empty explanation: no text although a bold part is given.
    OYCrownClickSubExerciseViewController crown;
    EXPECT_FALSE(crown.attributedDetailString());
    // Loading the view must also work with no attributed text, leaving the label made but empty.
    crown.view();
    EXPECT_TRUE(crown.detailLabel()->text().empty());
}

TEST_F(TourExercisesTest, ThePictureSitsTwentyPointsTowardsTheCrownWithTheTextBelow) {
    for (bool left : {false, true}) {
        setCrownOnLeft(left);
        auto page = ui::make<OYSwipeSubExerciseViewController>();
        // The page has no window here, so the test sets the size and runs the layout itself.
        page->view().setFrame({0, 0, 156, 175});
        page->viewDidLayoutSubviews();
        const ui::Rect picture = page->animationView()->frame();  // 90 x 60 without a sheet
        EXPECT_EQ(picture, (ui::Rect{left ? 13.0 : 53.0, 18.5, 90, 60})) << left;
        // The picture ends at 18.5 + 60 = 78.5 and the gap is 4, so the text starts at 82.5 and
        // takes the remaining 92.5 of the 175 points. The crown side moves the picture only.
        EXPECT_EQ(page->detailLabel()->frame(), (ui::Rect{0, 78.5 + 4, 156, 175 - 82.5}));
    }
}

TEST_F(TourExercisesTest, ClickPagesReplayOnTheirPressOnlyWhileKey) {
    auto page = ui::make<OYButtonClickSubExerciseViewController>();
    page->view();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Posted before the page is key: nothing observes it yet, so the picture must stay still.
    center.post(OYSideButtonTappedEventNotification);
    EXPECT_FALSE(page->animationView()->wantsToBeAnimating());
    page->didBecomeKeyPageController();
    // Becoming key has already started the animation. Without this pause the checks below could
    // not tell a replay from that first run.
    page->pauseAnimation();
    center.post(OYCrownButtonTappedEventNotification);  // another control
    EXPECT_FALSE(page->animationView()->wantsToBeAnimating());
    center.post(OYSideButtonTappedEventNotification);
    EXPECT_TRUE(page->animationView()->wantsToBeAnimating());
    page->didResignAsKeyPageController();
    // The page stopped animating on resigning, and a press that would have replayed it a moment
    // ago must now have no effect.
    center.post(OYSideButtonTappedEventNotification);
    EXPECT_FALSE(page->animationView()->wantsToBeAnimating());
}

TEST_F(TourExercisesTest, CrownScrollReplaysOnlyBeyondThreeAndAHalfEitherWay) {
    auto page = shown<OYCrownScrollSubExerciseViewController>();
    page->didBecomeKeyPageController();
    ASSERT_TRUE(page->isFirstResponder());
    ASSERT_TRUE(page->crownInputSequencer());
    EXPECT_FALSE(page->crownInputSequencer()->isRubberBandingEnabled());
    struct Turn { double velocity; bool replays; };
    // Both limits are tried exactly and just beyond, in both directions, because the comparison
    // excludes 3.5 itself.
    for (const Turn t : {Turn{3.5, false}, Turn{-3.5, false}, Turn{-3.6, true}, Turn{3.6, true}, Turn{1.0, false}}) {
        // Becoming key or an earlier turn may have left the animation running; pausing makes each
        // result depend on its own turn.
        page->pauseAnimation();
        // Steady turning: the average is the step's velocity.
        for (int i = 0; i < 3; ++i) window_->crown({.delta = 2, .velocity = t.velocity, .timestamp = i * 0.01});
        EXPECT_EQ(page->animationView()->wantsToBeAnimating(), t.replays) << t.velocity;
    }
    // Resigning must release the crown fully: the sequencer is gone and the page no longer
    // receives events as first responder.
    page->didResignAsKeyPageController();
    EXPECT_FALSE(page->crownInputSequencer());
    EXPECT_FALSE(page->isFirstResponder());
}

TEST_F(TourExercisesTest, HoldPagesHandTheHoldToOrFromTheSystemOnlyWhileKey) {
    auto& overrides = OYButtonEventOverrideController::sharedController();
    // 31 sets bits 0 to 4, so the crown hold (bit 2) starts out overridden and the side-button
    // hold (bit 5) does not.
    overrides.beginOverridingEventTypes(31);  // what the setup overrides for its whole run
    OYButtonHoldSubExerciseViewController button;
    OYCrownHoldSubExerciseViewController crown;
    // Resigning without having been key changes nothing.
    button.didResignAsKeyPageController();
    // This begins an override that is already in force, while the button page above stops one that
    // is not; the two checks show that neither call alters the starting state.
    crown.didResignAsKeyPageController();
    EXPECT_TRUE(overridden(2));
    EXPECT_FALSE(overridden(5));
    // With both pages key the two bits swap: the side-button hold is now overridden and the crown
    // hold is not. Resigning swaps them back.
    button.didBecomeKeyPageController();
    crown.didBecomeKeyPageController();
    EXPECT_TRUE(overridden(5));
    EXPECT_FALSE(overridden(2));
    button.didResignAsKeyPageController();
    crown.didResignAsKeyPageController();
    EXPECT_FALSE(overridden(5));
    EXPECT_TRUE(overridden(2));
}

TEST_F(TourExercisesTest, ForcePressSuppressesTheFirmPressActionOnlyInTheSetupWindowItself) {
    OYForcePressSubExerciseViewController page;
    // The window is an OYWindow itself and is made key, which are the two conditions for the page
    // to set the flag.
    auto setupWindow = ui::make<OYWindow>();
    setupWindow->makeKeyAndVisible();
    page.didBecomeKeyPageController();
    EXPECT_TRUE(setupWindow->shouldSuppressPEKAction());
    page.didResignAsKeyPageController();
    EXPECT_FALSE(setupWindow->shouldSuppressPEKAction());

    // Starts the second half from a known false, so a true at the end could only come from the
    // page.
    setupWindow->setShouldSuppressPEKAction(false);
    // The key window is now of the plain class, so the page finds no window to change, and the
    // setup window that is no longer key must be left alone too.
    auto plain = ui::make<ui::Window>();
    plain->makeKeyAndVisible();
    page.didBecomeKeyPageController();
    EXPECT_FALSE(setupWindow->shouldSuppressPEKAction());
}

// Counts the two callbacks separately, so a test can tell completing an exercise from asking to
// close the flow.
class RecordingExerciseDelegate : public OYExerciseDelegate {
public:
    void didCompleteExercise(OYPagedExerciseViewController&) override { ++completions; }
    void shouldDismissExerciseFlow(platform::runtime::Object*) override { ++dismissals; }
    int completions = 0, dismissals = 0;
};

TEST_F(TourExercisesTest, SettlingOnTheLastPageCompletesEachTimeAndReuseStartsOverQuietly) {
    auto delegate = std::make_shared<RecordingExerciseDelegate>();
    auto exercise = shown<OYCrownExerciseViewController>();
    exercise->setExerciseDelegate(delegate);
    const double width = ui::Screen::main().bounds().size.width;
    auto& pager = *exercise->mainScrollView();
    ASSERT_EQ(exercise->viewControllers().size(), 3u);
    EXPECT_EQ(exercise->pageControl()->numberOfPages(), 3u);
    EXPECT_EQ(pager.contentSize().width, width * 3);
    // Reads which page is key from its effect: the key page wants to animate and the others do
    // not. The result has one entry per page, in page order.
    auto keyPages = [&] {
        std::vector<bool> key;
        for (auto& page : exercise->viewControllers())
            key.push_back(std::static_pointer_cast<OYSubExerciseViewController>(page)->animationView()->wantsToBeAnimating());
        return key;
    };
    EXPECT_THAT(keyPages(), ::testing::ElementsAre(true, false, false));
    // In a left-to-right layout a drag to the left moves on, and 30 points are enough to settle on
    // the next page.
    pager.drag({-30, 0});
    EXPECT_EQ(exercise->lastPage(), 1u);
    EXPECT_THAT(keyPages(), ::testing::ElementsAre(false, true, false));
    pager.drag({-30, 0});
    EXPECT_EQ(exercise->pageControl()->currentPage(), 2u);
    EXPECT_EQ(delegate->completions, 1);
    // Going back does not count, but arriving on the last page again does, which makes the second
    // completion.
    pager.drag({30, 0});
    pager.drag({-30, 0});
    EXPECT_EQ(delegate->completions, 2);

    // Reuse returns to page 0 and its animation without a callback, so the count stays at 2.
    exercise->prepareForReuse();
    EXPECT_EQ(exercise->lastPage(), 0u);
    EXPECT_EQ(pager.contentOffset().x, 0);
    EXPECT_THAT(keyPages(), ::testing::ElementsAre(true, false, false));
    EXPECT_EQ(delegate->completions, 2);

    // An offset past the last page: the page is taken, nothing else changes.
    exercise->setPage(exercise->pageForOffset({width * 5, 0}));
    // An offset of five widths gives page 5 although there are three pages. It is recorded as it
    // is, while the page control stays at 0 and no completion is reported.
    EXPECT_EQ(exercise->lastPage(), 5u);
    EXPECT_EQ(exercise->pageControl()->currentPage(), 0u);
    EXPECT_EQ(delegate->completions, 2);

    exercise->didCompleteExercise();  // the flow's own completion closes like "DONE"
    EXPECT_EQ(delegate->dismissals, 1);
}

TEST_F(TourExercisesTest, RightToLeftPagesStartAtTheRightAndASwipeRightMovesOn) {
    ui::setRightToLeftLayoutForTesting(true);
    auto exercise = shown<OYTouchExerciseViewController>();
    const double width = ui::Screen::main().bounds().size.width;
    ASSERT_TRUE(exercise->isRTL());
    // The first page lies one screen width in and the pager opens there, so moving on means a drag
    // of +30, the opposite sign to the left-to-right case.
    EXPECT_EQ(exercise->mainScrollView()->contentOffset().x, width);
    EXPECT_EQ(exercise->viewControllers()[0]->view().frame().origin.x, width);
    exercise->mainScrollView()->drag({30, 0});
    EXPECT_EQ(exercise->lastPage(), 1u);
}

// An unknown answer counts as supported: only the explicit unsupported one removes the double
// click, and the remaining pages keep their order.
TEST_F(TourExercisesTest, TheButtonExerciseHasADoubleClickOnlyWherePaymentSetupIsSupported) {
    struct Region { std::int64_t answer; std::vector<std::string> pages; };
    const Region regions[] = {
        {platform::pass::kPaymentSetupSupported, {"OYButtonClickSubExerciseViewController", "OYButtonDoubleClickSubExerciseViewController",
                                                  "OYButtonHoldSubExerciseViewController"}},
        {platform::pass::kPaymentSetupSupportUnknown, {"OYButtonClickSubExerciseViewController", "OYButtonDoubleClickSubExerciseViewController",
                                                       "OYButtonHoldSubExerciseViewController"}},
        {platform::pass::kPaymentSetupUnsupported, {"OYButtonClickSubExerciseViewController", "OYButtonHoldSubExerciseViewController"}},
    };
    for (const auto& region : regions) {
        // Set before the exercise is shown, and a new exercise is made for each answer, so no page
        // list carries over.
        setPaymentSupport(region.answer);
        auto exercise = shown<OYButtonExerciseViewController>();
        std::vector<std::string> names;
        for (auto& page : exercise->viewControllers()) names.push_back(page->objectClass()->name());
        EXPECT_EQ(names, region.pages) << region.answer;
        EXPECT_EQ(exercise->pageControl()->numberOfPages(), region.pages.size());
        // The index equal to the page count is one past the last page and must give no controller.
        EXPECT_FALSE(exercise->viewControllerForPage(static_cast<std::uint32_t>(region.pages.size())));
    }
}

}  // namespace
}  // namespace tiklowelko
