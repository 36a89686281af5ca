// Navigation, presentation and appearance as the setup screens rely on them.
#include <gmock/gmock.h>

#include "platform/ui/Alerts.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UiTestSupport.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

using ::testing::ElementsAre;

// One list shared by the screens and the delegate, so a test can check the order of events across
// them and not just within each.
struct Log {
    std::vector<std::string> lines;
    void add(std::string s) { lines.push_back(std::move(s)); }
};

// Writes each appearance callback to the log under the screen's name. It keeps a reference to the
// log, which must therefore outlive the screen.
class Screen1 : public ViewController {
public:
    Screen1(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    void viewWillAppear(bool) override { log_.add(name_ + " willAppear"); }
    void viewDidAppear(bool) override { log_.add(name_ + " didAppear"); }
    void viewWillDisappear(bool) override { log_.add(name_ + " willDisappear"); }
    void viewDidDisappear(bool) override { log_.add(name_ + " didDisappear"); }
    std::string name_;
    Log& log_;
};

// Logs the delegate calls among the screens' own lines. The static_cast has no check, so each
// controller shown in the navigation controller under test has to be a Screen1.
class Recorder : public NavigationControllerDelegate {
public:
    explicit Recorder(Log& log) : log_(log) {}
    void navigationControllerWillShow(NavigationController&, ViewController& vc, bool) override {
        log_.add("willShow " + static_cast<Screen1&>(vc).name_);
    }
    void navigationControllerDidShow(NavigationController&, ViewController& vc, bool) override {
        log_.add("didShow " + static_cast<Screen1&>(vc).name_);
    }
    Log& log_;
};

class NavigationTest : public testing::UiTest {
protected:
    void SetUp() override {
        window_ = make<Window>();
        first_ = make<Screen1>("A", log_);
        nav_ = make<NavigationController>(first_);
        recorder_ = std::make_shared<Recorder>(log_);
        nav_->setDelegate(recorder_);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        // Lets the first appearance of A finish and then empties the log, so each test sees just
        // the events it causes itself.
        drain();
        log_.lines.clear();
    }
    // Declared before the screens and the recorder, so it is destroyed after the fixture lets go
    // of them; they hold references to it.
    Log log_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<Screen1> first_;
    std::shared_ptr<NavigationController> nav_;
    std::shared_ptr<Recorder> recorder_;
};

TEST_F(NavigationTest, WillShowRunsInsidePushAndDidShowAfterTheTransition) {
    auto second = make<Screen1>("B", log_);
    nav_->pushViewController(second, true);
    EXPECT_THAT(log_.lines, ElementsAre("willShow B", "A willDisappear", "B willAppear"));
    // The two steps bracket the end of the animation: at 0.34 s the three lines from the push are
    // still alone, and at 0.36 s the did-callbacks have run.
    advance(0.34);
    EXPECT_EQ(log_.lines.size(), 3u);
    advance(0.02);
    EXPECT_THAT(log_.lines, ElementsAre("willShow B", "A willDisappear", "B willAppear", "A didDisappear", "B didAppear",
                                        "didShow B"));
    EXPECT_EQ(nav_->topViewController(), second.get());
    // The container holds the top screen's view alone once the push is over; A stays in the stack
    // but its view is taken out.
    EXPECT_EQ(second->view().superview(), &nav_->view());
    EXPECT_EQ(first_->view().superview(), nullptr);
}

TEST_F(NavigationTest, UnanimatedPushShowsOnALaterTurnAndPopsThatMoveNothingShowNothing) {
    auto second = make<Screen1>("B", log_);
    nav_->pushViewController(second, false);
    EXPECT_THAT(log_.lines, ElementsAre("willShow B", "A willDisappear", "B willAppear"));
    drain();
    EXPECT_EQ(log_.lines.back(), "didShow B");
    log_.lines.clear();

    // The log was cleared just before, so a stray event from this pop would show up in the list
    // checked after the real pop below.
    EXPECT_TRUE(nav_->popToViewController(*second, true).empty());  // already on top
    EXPECT_EQ(nav_->popViewControllerAnimated(true), second);
    advance(0.35);
    EXPECT_THAT(log_.lines, ElementsAre("willShow A", "B willDisappear", "A willAppear", "B didDisappear", "A didAppear",
                                        "didShow A"));
    log_.lines.clear();
    // The root is never popped: the call returns null, and a whole second later there is still no
    // callback.
    EXPECT_EQ(nav_->popViewControllerAnimated(true), nullptr);  // only the root is left
    advance(1);
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(NavigationTest, TransitionCoordinatorCompletesWithTheTransition) {
    auto second = make<Screen1>("B", log_);
    nav_->pushViewController(second, true);
    ASSERT_NE(second->transitionCoordinator(), nullptr);
    bool done = false;
    // The null argument means there is nothing to animate alongside; the completion alone is under
    // test. It must not have run at 0.3 s but must have by 0.35 s, when the coordinator is gone
    // too.
    second->transitionCoordinator()->animateAlongsideTransition(nullptr, [&] { done = true; });
    advance(0.3);
    EXPECT_FALSE(done);
    advance(0.05);
    EXPECT_TRUE(done);
    EXPECT_EQ(second->transitionCoordinator(), nullptr);
}

TEST_F(NavigationTest, PresentationGoesThroughTheTopmostControllerAndDismissalCompletes) {
    auto sheet = AlertSheetController::alertSheetControllerWithActions(
        {AlertSheetItem::action("Reset", 1, nullptr), AlertSheetItem::action("Try again", 0, nullptr)}, "Trouble", 0);
    bool presented = false;
    // The call is made on A, inside the navigation controller, yet both controllers report the
    // same sheet as presented.
    first_->presentViewController(sheet, true, [&] { presented = true; });
    EXPECT_EQ(nav_->presentedViewController(), sheet.get());
    EXPECT_EQ(first_->presentedViewController(), sheet.get());
    advance(0.35);
    EXPECT_TRUE(presented);
    // The sheet is no Screen1 and logs nothing, so the two lines are A's alone.
    EXPECT_THAT(log_.lines, ElementsAre("A willDisappear", "A didDisappear"));
    // A second presentation is refused while one is up.
    bool second = false;
    // A refused presentation drops its completion as well, so the flag staying false after the
    // drain shows the refusal.
    nav_->presentViewController(make<Screen1>("C", log_), false, [&] { second = true; });
    drain();
    EXPECT_FALSE(second);

    bool dismissed = false;
    nav_->dismissViewControllerAnimated(true, [&] { dismissed = true; });
    advance(0.35);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(nav_->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->view().superview(), nullptr);
}

// Keeps each reported row instead of the last one, so a second report for the same choice would
// fail the test.
class SheetDelegate : public AlertSheetControllerDelegate {
public:
    void actionSheetControllerDidDismissWithAction(AlertSheetController&, IndexPath path) override { rows.push_back(path.row); }
    std::vector<std::size_t> rows;
};

TEST_F(NavigationTest, AnAlertSheetChoiceRunsItsHandlerDismissesAndTellsTheDelegateOnce) {
    std::vector<std::string> ran;
    auto sheet = AlertSheetController::alertSheetControllerWithActions(
        {AlertSheetItem::action("Reset", 1, [&] { ran.push_back("reset"); }),
         AlertSheetItem::action("Try again", 0, [&] { ran.push_back("retry"); })},
        "Trouble", 0);
    auto delegate = std::make_shared<SheetDelegate>();
    sheet->setDelegate(delegate);
    nav_->presentViewController(sheet, false);
    drain();
    EXPECT_THAT(sheet->choiceTitles(), ElementsAre("Reset", "Try again"));
    // Index 1 is "Try again". Its handler runs inside choose(), while the delegate hears of row 1
    // after the dismissal has finished, which is why rows is still empty here.
    ASSERT_TRUE(sheet->choose(1));
    EXPECT_THAT(ran, ElementsAre("retry"));
    EXPECT_TRUE(delegate->rows.empty());  // after the dismissal
    advance(0.35);
    EXPECT_THAT(delegate->rows, ElementsAre(1u));
    EXPECT_EQ(nav_->presentedViewController(), nullptr);
    // Once the sheet is dismissed a further choice returns false and runs no handler, so "reset"
    // never joins the list.
    EXPECT_FALSE(sheet->choose(0));
    EXPECT_THAT(ran, ElementsAre("retry"));
}

// The stack's views fill the container on every layout pass; a view a client adds beside them
// (an off-screen, one-point square, say) keeps its frame.
TEST_F(NavigationTest, LayoutSizesTheStacksViewsAndLeavesAClientsViewAlone) {
    auto aside = std::make_shared<Screen1>("B", log_);
    aside->view().setFrame({0, 0, 1, 1});
    // Only the view is added; its controller does not join the stack, so layout has no claim on
    // the frame.
    nav_->view().addSubview(aside->view().shared());
    // Gives A's view a wrong size first, so the check fails unless the layout pass really resizes
    // it.
    first_->view().setFrame({0, 0, 10, 10});
    nav_->view().setNeedsLayout();
    nav_->view().layoutIfNeeded();
    EXPECT_EQ(first_->view().frame(), nav_->view().bounds());
    EXPECT_EQ(aside->view().frame(), (Rect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace platform::ui
