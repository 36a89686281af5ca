// The guided tour: the rows' process-wide data, the exercise cache by screen variant, opening and
// closing an exercise with the status bar's "DONE", completion marks, the sync-complete alert
// and its two choices, the wrist-rest scroll-back, mirrored row pictures and pre-warming.
#include "apps/tiklowelko/tour/GuidedTour.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "apps/tiklowelko/tour/GuidedTourCells.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
using ::testing::ElementsAre;

// Counts the calls rather than setting a flag, so a tour reported complete twice would fail the
// test.
class RecordingTourHost : public OYGuidedTourViewControllerDelegate {
public:
    void didCompleteTour() override { ++completions; }
    int completions = 0;
};

// Row data, shell services and the application are shared by the whole process, so the fixture
// resets or replaces them around each test. Tests call showTour first, since the other helpers
// work on the tour it creates.
class GuidedTourTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        platform::shell::testing::resetForTesting();
        testing::resetGuidedTourForTesting();
        // A new application for each test, so no shell state or status bar content carries over.
        ui::Application::install(std::make_shared<ui::Application>());
        ui::setInstantAnimationsForTesting(true);
        // The tests compare against these exact strings, such as "Done" for the button and "Ready"
        // for the alert.
        installAppBundle("<key>TOUCH_ROW_TITLE</key><string>Touch</string><key>CROWN_ROW_TITLE</key><string>Crown</string>"
                         "<key>BUTTON_ROW_TITLE</key><string>Button</string><key>DONE</key><string>Done</string>"
                         "<key>START_BUTTON</key><string>Start</string><key>DISMISS_BUTTON</key><string>Stay</string>"
                         "<key>RIDAR_READY_TITLE</key><string>Ready</string>");
    }
    void TearDown() override {
        // The window goes first because the tour is its root controller. Both are let go before
        // the drain and the resets, so the shared state is reset once the fixture no longer holds
        // a tour.
        window_.reset();
        tour_.reset();
        drain();
        ui::setInstantAnimationsForTesting(false);
        ui::setRightToLeftLayoutForTesting(std::nullopt);
        testing::resetGuidedTourForTesting();
        platform::shell::testing::resetForTesting();
        SetupAppTest::TearDown();
    }
    // May be called again within a test: it replaces the tour and window but keeps the same host.
    // Without a host, the tour gets no delegate.
    void showTour(bool withHost = true) {
        tour_ = OYGuidedTourViewController::create();
        if (withHost) tour_->setTourDelegate(host_);
        window_ = ui::make<ui::Window>();
        window_->setRootViewController(tour_);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
        drain();
    }
    OYGuidedTourCurvedListViewController& list() { return *tour_->exerciseCollectionView(); }
    // Lets presentations and dismissals run their course.
    void settle() {
        drain();
        advance(ui::kTransitionDuration);
    }
    // Selects the row as a user would; the exercise rows are in section 1. The pointer does not
    // own the controller and is null if no paged exercise came up, so callers assert on it before
    // use.
    OYPagedExerciseViewController* open(std::size_t row) {
        list().collectionView()->selectItemFromUser({1, row});
        settle();
        return dynamic_cast<OYPagedExerciseViewController*>(tour_->presentedViewController());
    }
    // Needs an open exercise, whose "DONE" button it taps.
    void closeWithDone() {
        list().doneButton()->handleTap();
        settle();
    }
    // The row's cell as the list makes it (rows below the screen's end are not laid out).
    std::shared_ptr<OYGuidedTourCollectionViewCell> row(std::size_t index) {
        // Asks the list for the cell directly, so it also reflects state set since the last
        // layout. Null if the cell is of another type.
        return std::dynamic_pointer_cast<OYGuidedTourCollectionViewCell>(
            list().collectionViewCellForItem(*list().collectionView(), {1, index}));
    }
    void setState(ui::ShellState state) {
        ui::Application::shared().setShellState(state);
        drain();
    }

    std::shared_ptr<RecordingTourHost> host_ = std::make_shared<RecordingTourHost>();
    std::shared_ptr<OYGuidedTourViewController> tour_;
    std::shared_ptr<ui::Window> window_;
};

// Compares addresses, not contents: two separate data sources must return the same array and the
// same row objects. The states are 0 here because SetUp reset the process-wide data.
TEST_F(GuidedTourTest, RowsAreOneProcessWideArrayAndTheClassesANewArrayEachTime) {
    OYGuidedTourDataSoure a, b;
    const auto& rows = a.exerciseCellData();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(&rows, &b.exerciseCellData());
    EXPECT_EQ(rows[0].get(), b.exerciseCellData()[0].get());
    EXPECT_EQ(rows[1]->imageName, "CrownExercise");
    EXPECT_EQ(rows[2]->localizedName, "Button");
    EXPECT_EQ(rows[0]->state, 0u);
    EXPECT_THAT(a.exerciseControllerClasses(),
                ElementsAre("OYTouchExerciseViewController", "OYCrownExerciseViewController", "OYButtonExerciseViewController"));
}

TEST_F(GuidedTourTest, TheCacheIsFilledInTheBackgroundOnSmallScreensAndAbsentOnLargeOnes) {
    showTour();
    // The mapping itself is null when the variant keeps no cache, which differs from the empty
    // mapping checked further down.
    ASSERT_TRUE(list().exercisePageControllersMapping());
    EXPECT_EQ(list().exercisePageControllersMapping()->size(), 3u);
    auto* first = open(1);
    ASSERT_TRUE(first);
    // Row 1 is the crown exercise, so the controller presented must be the very object cached
    // under that class name.
    EXPECT_EQ(first, list().exercisePageControllersMapping()->at("OYCrownExerciseViewController").get());
    closeWithDone();
    EXPECT_EQ(open(1), first);  // the same controller again
    closeWithDone();
    // Clearing the delegate empties the cache but leaves the mapping in place.
    list().setGuidedTourDelegate({});
    EXPECT_TRUE(list().exercisePageControllersMapping()->empty());

    // Set before showTour, so that the new list is built for this variant.
    useVariant(2);
    showTour();
    EXPECT_FALSE(list().exercisePageControllersMapping());
    auto* once = open(0);
    ASSERT_TRUE(once);
    // A weak reference, because a bare address proves little: a new controller could be allocated
    // where the old one was freed. Either the old one has expired or, if it still lives, the new
    // one must be a different object.
    std::weak_ptr<ui::ViewController> kept = once->shared();
    closeWithDone();
    auto* again = open(0);
    ASSERT_TRUE(again);
    EXPECT_TRUE(kept.expired() || kept.lock().get() != again);  // made anew on every opening
}

TEST_F(GuidedTourTest, DoneSitsAtTheLeadingEdgeAndClosesTheExerciseBackToItsFirstPage) {
    struct Case { unsigned variant; bool rightToLeft; };
    // Variant 1 has no margin, variant 2 has one of 10, and variant 3 checks the same margin
    // mirrored.
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}}) {
        SCOPED_TRACE(c.variant);
        useVariant(c.variant);
        ui::setRightToLeftLayoutForTesting(c.rightToLeft);
        // Each pass marks row 0 as done, so the row data must start afresh for the next.
        testing::resetGuidedTourForTesting();
        showTour();
        ui::View& context = ui::Application::shared().statusBar().appContextView();
        // A fixed area makes the button's place computable. Mirrored, a button 40 wide with a
        // margin of 10 would start at 150 - 50 = 100.
        context.setFrame({0, 0, 150, 20});
        auto* exercise = open(0);
        ASSERT_TRUE(exercise);
        // Holds the button itself, so its state can still be checked after closing has taken it
        // out of the status bar.
        auto button = list().doneButton();
        ASSERT_TRUE(button);
        EXPECT_EQ(button->superview(), &context);
        EXPECT_EQ(button->alpha(), 1);
        EXPECT_EQ(button->title(), "Done");
        const double margin = c.variant >= 2 ? 10 : 0;
        const double width = button->frame().size.width;
        EXPECT_EQ(button->frame().origin.x, c.rightToLeft ? 150 - (width + margin) : margin);
        EXPECT_EQ(button->frame().size.height, 20);
        // Shown whole although it may have been pre-warmed.
        EXPECT_EQ(exercise->view().alpha(), 1);

        // Moving on to the next page means dragging left, or right when the layout is mirrored.
        exercise->mainScrollView()->drag({c.rightToLeft ? 30.0 : -30.0, 0});
        ASSERT_EQ(exercise->lastPage(), 1u);
        // The last page marks the row at once, before "DONE".
        EXPECT_EQ(tour_->tourDataSource().exerciseCellData()[0]->state, 1u);
        // Closing must undo what opening did: the button leaves the status bar with its alpha at 1
        // and the exercise returns to page 0. The row's completion stays.
        closeWithDone();
        EXPECT_FALSE(tour_->presentedViewController());
        EXPECT_EQ(button->superview(), nullptr);
        EXPECT_EQ(button->alpha(), 1);
        EXPECT_EQ(exercise->lastPage(), 0u);
        auto cell = row(0);
        ASSERT_TRUE(cell);
        EXPECT_TRUE(cell->isComplete());
    }
}

TEST_F(GuidedTourTest, CompletionMarksSurviveAReopenedTour) {
    showTour();
    auto* exercise = open(2);
    ASSERT_TRUE(exercise);
    // Reports completion directly, without paging through the exercise.
    list().didCompleteExercise(*exercise);
    closeWithDone();
    // A new tour with new cells: the mark can only come from the row data that both tours share.
    // Row 1, which was not completed, must still be 0.
    showTour();
    auto cell = row(2);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isComplete());
    EXPECT_EQ(tour_->tourDataSource().exerciseCellData()[1]->state, 0u);
}

// Full progress raises the alert only while an exercise is open, and each further report of it may
// raise the alert again.
TEST_F(GuidedTourTest, FullProgressOffersToFinishOverAnExerciseAndOnlyStartEndsTheTour) {
    showTour();
    list().setProgress(1);  // on the list: the header completes, no alert
    drain();
    EXPECT_FALSE(list().syncCompleteController());
    EXPECT_TRUE(list().headerCell() && list().headerCell()->headerLabel());

    auto* exercise = open(1);
    ASSERT_TRUE(exercise);
    // The same value as before, now with an exercise open, so an unchanged value must still bring
    // up the offer.
    list().setProgress(1);
    settle();
    auto alert = list().syncCompleteController();
    ASSERT_TRUE(alert);
    EXPECT_EQ(exercise->presentedViewController(), alert.get());
    EXPECT_EQ(alert->alertMessage(), "Ready");
    EXPECT_THAT(alert->choiceTitles(), ElementsAre("Start", "Stay"));
    // The index follows choiceTitles: 1 is "Stay", which closes the alert, keeps the exercise and
    // does not reach the host.
    ASSERT_TRUE(alert->choose(1));
    settle();
    EXPECT_EQ(host_->completions, 0);
    EXPECT_FALSE(list().syncCompleteController());
    EXPECT_EQ(tour_->presentedViewController(), exercise);

    // Having chosen "Stay" does not silence the offer; the next full progress brings a new alert.
    list().setProgress(1);
    settle();
    ASSERT_TRUE(list().syncCompleteController());
    ASSERT_TRUE(list().syncCompleteController()->choose(0));
    settle();
    EXPECT_EQ(host_->completions, 1);
}

TEST_F(GuidedTourTest, StartWithoutAHostEndsNothing) {
    showTour(false);
    ASSERT_TRUE(open(0));
    // Above 1 on purpose: anything from full progress up counts as complete.
    list().setProgress(1.2f);
    settle();
    ASSERT_TRUE(list().syncCompleteController());
    ASSERT_TRUE(list().syncCompleteController()->choose(0));
    settle();
    // With nobody to tell, the exercise stays presented and the tour remains the window's root.
    EXPECT_TRUE(tour_->presentedViewController());
    EXPECT_EQ(window_->rootViewController().get(), tour_.get());
}

TEST_F(GuidedTourTest, ThirtySecondsOfWristRestOnTheListScrollBackToTheTop) {
    showTour();
    auto& collection = *list().collectionView();
    // The resting offset is -50, not 0, so scrolling back has to return to this saved value.
    const ui::Point top = collection.contentOffset();
    EXPECT_EQ(top, (ui::Point{0, -50}));
    auto scrolled = [&] { collection.setContentOffset({0, 40}); };

    scrolled();
    setState(ui::ShellState::Background);
    // 20 seconds in the background and 20 active add up to more than 30, so a timer that kept
    // running after the return would have moved the list.
    advance(20);
    setState(ui::ShellState::Active);  // back in time: the position stays
    advance(20);
    EXPECT_EQ(collection.contentOffset(), (ui::Point{0, 40}));

    setState(ui::ShellState::Background);
    setState(ui::ShellState::Active);
    setState(ui::ShellState::Background);  // a second background replaces the first timer
    // Checks the limit from both sides: at 29 seconds the list has not moved, and at 30 it is back
    // at the top with the timer stopped.
    advance(29);
    EXPECT_EQ(collection.contentOffset(), (ui::Point{0, 40}));
    advance(1);
    EXPECT_EQ(collection.contentOffset(), top);
    EXPECT_FALSE(list().wristRestTimerRunning());

    setState(ui::ShellState::Active);
    ASSERT_TRUE(open(0));
    scrolled();
    setState(ui::ShellState::Background);  // an exercise open: no timer
    EXPECT_FALSE(list().wristRestTimerRunning());
    // Past the limit of 30, to show that nothing scrolls the list behind an open exercise.
    advance(31);
    EXPECT_EQ(collection.contentOffset(), (ui::Point{0, 40}));
}

TEST_F(GuidedTourTest, WithTheCrownOnTheLeftEveryRowPictureIsUpsideDown) {
    for (bool left : {false, true}) {
        auto prefs = common::prefs::Preferences::forDomain("com.tamsor.tiklo");
        // The preference is written before showTour, so each pass builds a list that finds the new
        // value.
        ASSERT_TRUE(prefs && prefs->setValue("invertUI", left));
        showTour();
        EXPECT_EQ(list().isCrownOnLeft(), left);
        for (std::size_t index = 0; index < 3; ++index) {
            auto cell = row(index);
            ASSERT_TRUE(cell);
            // Right side up means an identity transform; with the crown on the left every picture
            // must carry another one.
            EXPECT_EQ(cell->imageView()->layer()->transform().isIdentity(), !left) << index;
        }
    }
    // The artwork name is the image name with a suffix chosen by the screen variant.
    EXPECT_EQ(OYGuidedTourCurvedListViewController::rowArtworkName("TouchExercise"), "TouchExercise-regular");
    useVariant(3);
    EXPECT_EQ(OYGuidedTourCurvedListViewController::rowArtworkName("ButtonExercise"), "ButtonExercise-k7t2");
}

// Pre-warming works once per process, so this test relies on SetUp's reset to get its first run.
TEST_F(GuidedTourTest, PrewarmingRunsOnceAndTheFirstDragDetachesAndRestoresTheViews) {
    showTour();
    tour_->prewarm();
    const auto& cache = *list().exercisePageControllersMapping();
    auto touch = cache.at("OYTouchExerciseViewController");
    // The view is loaded although the exercise was never opened. It waits in the tour's view at 1
    // by 1 point and alpha 0.1.
    ASSERT_TRUE(touch->isViewLoaded());
    EXPECT_EQ(touch->view().superview(), &tour_->view());
    EXPECT_DOUBLE_EQ(touch->view().alpha(), 0.1);
    EXPECT_EQ(touch->view().frame(), (ui::Rect{0, 0, 1, 1}));
    // Declared before the observation, so it is destroyed after it and the callback does not
    // outlive the list it writes to.
    std::vector<std::string> heard;
    auto observation = platform::NotificationCenter::defaultCenter().addObserver(
        "", nullptr, std::nullopt, [&](const platform::Notification& n) {
            // Keeps just the names with this prefix, so other notifications cannot upset the exact
            // sequence expected below.
            if (n.name.rfind("GTGUIC", 0) == 0) heard.push_back(n.name);
        });
    list().collectionView()->drag({0, -20});
    EXPECT_THAT(heard, ElementsAre(kGuidedTourWillBeginDraggingNotification, kGuidedTourDidEndDraggingNotification));
    EXPECT_EQ(touch->view().superview(), nullptr);
    // A pre-warmed controller is the one later presented, so its view must be opaque again before
    // it is opened.
    EXPECT_EQ(touch->view().alpha(), 1);
    EXPECT_NE(touch->view().backgroundColor(), ui::Color::rgb(1, 0, 0));

    tour_->prewarm();  // once per process
    // Had the second call pre-warmed again, the view would be back inside the tour's view.
    EXPECT_EQ(touch->view().superview(), nullptr);
}

}  // namespace
}  // namespace tiklowelko
