/*
 * Builds a horizontal pager of step controllers and updates the indicator, the key page and the
 * tour's list when it comes to rest on a different page. loadView lays the pages side by side and
 * fixes count_ and isRTL_, on which both conversions between page and offset rely. The end of a
 * scroll goes through mainScrollViewDidEndScrolling and pageForOffset to setPage, which acts only
 * when the page differs from lastPage_. The concrete exercises supply a page count and a factory
 * for each page. A step that ends the flow calls didCompleteExercise, which asks the weakly held
 * delegate to dismiss the exercise.
 */
#include "apps/tiklowelko/tour/PagedExercises.h"

#include <cmath>

#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/pass/PaymentSetup.h"
#include "platform/ui/Indicators.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

constexpr double kTopInset = 20;

// A new controller of the page's class, none past the last.
template <class... Pages>
std::shared_ptr<OYExerciseStepViewController> pageOf(std::uint32_t page) {
    // The fold below walks the class list from left to right and constructs only the class whose
    // index equals the page; with no match this stays null.
    std::shared_ptr<OYExerciseStepViewController> made;
    std::uint32_t index = 0;
    ((index++ == page ? (void)(made = ui::make<Pages>()) : (void)0), ...);
    return made;
}

// The delegate interface is not a runtime object itself, hence the dynamic cast; a null delegate
// and one of another kind both print as (null).
std::string describe(const std::shared_ptr<OYExerciseDelegate>& delegate) {
    const auto* object = dynamic_cast<const platform::runtime::Object*>(delegate.get());
    return object ? object->description() : std::string("(null)");
}

// Tells each page its state without remembering the last one, so a page can get the same message
// twice in a row. No key, or one past the end, makes all of them resign. Messages go out in index
// order: on the way back from page 2 to page 1, page 1 becomes key before page 2 resigns.
void sendKeyState(const std::vector<std::shared_ptr<OYExerciseStepViewController>>& pages, std::optional<std::size_t> key) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (key && i == *key) pages[i]->didBecomeKeyPageController();
        else pages[i]->didResignAsKeyPageController();
    }
}

}  // namespace

void OYPagedExerciseViewController::loadView() {
    const ui::Size screen = ui::Screen::main().bounds().size;
    auto root = ui::make<ui::View>();
    // Has to be known, like count_ below, before the first offsetForPage call, which uses both to
    // place the pages.
    isRTL_ = root->shouldReverseLayoutDirection();

    mainScrollView_ = ui::make<ui::ScrollView>();
    mainScrollView_->setDirectionalLockEnabled(true);
    mainScrollView_->setShowsHorizontalScrollIndicator(false);
    mainScrollView_->setBouncesVertically(false);
    mainScrollView_->setBackgroundColor(ui::Color::black());
    mainScrollView_->setPagingEnabled(true);
    mainScrollView_->setDelegate(std::static_pointer_cast<OYPagedExerciseViewController>(shared()));
    setAutomaticallyAdjustsScrollViewInsets(false);

    // Kept for the life of the view: a subclass may answer differently later, but the offsets must
    // go on matching the pages built here.
    count_ = controllerCount();
    const std::uint32_t count = count_;
    pageControl_ = ui::make<ui::PageIndicatorView>(count);
    root->addSubview(mainScrollView_);
    root->addSubview(pageControl_);
    setView(root);

    mainScrollView_->setFrame({0, kTopInset, screen.width, screen.height - kTopInset});
    mainScrollView_->setContentSize({screen.width * count, screen.height - kTopInset});
    for (std::uint32_t i = 0; i < count; ++i) {
        auto page = viewControllerForPage(i);
        if (!page) continue;
        ui::View& pageView = page->view();
        const ui::Size size = pageView.frame().size;
        pageView.setFrame({offsetForPage(i).x, kTopInset, size.width, size.height - kTopInset});
        // The page becomes a child before its view is added, and hears of its new parent only once
        // the view is in place.
        addChildViewController(page);
        mainScrollView_->addSubview(page->viewReference());
        page->didMoveToParentViewController(this);
        page->setFlowDelegate(std::static_pointer_cast<OYPagedExerciseViewController>(shared()));
        viewControllers_.push_back(std::move(page));
    }

    const ui::Size fitted = pageControl_->sizeThatFits(screen);
    // Clipping is turned off here and on the layer because the shadow is drawn outside the
    // indicator's bounds and would be cut off.
    pageControl_->setClipsToBounds(false);
    pageControl_->setFrame({(screen.width - fitted.width) * 0.5, screen.height - fitted.height - 1.5, fitted.width, fitted.height});
    ui::Layer::Shadow shadow;
    // Reaches 3 points beyond the indicator on each side, hence the 6 added to width and height;
    // with a zero offset the shadow lies evenly around it.
    shadow.path = ui::Rect{-3, -3, fitted.width + 6, fitted.height + 6};
    shadow.color = ui::Color::black();
    shadow.offset = {0, 0};
    shadow.opacity = 0.9;
    pageControl_->layer()->setMasksToBounds(false);
    pageControl_->layer()->setShadow(shadow);

    mainScrollView_->setContentInset({-32, 0, -20, 0});
    mainScrollView_->setContentOffset(offsetForPage(0));
}

void OYPagedExerciseViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // lastPage_ already starts at 0, so setPage(0) would return at once; the first page is made
    // key directly.
    setResponderForPageAndKey(0);
}

void OYPagedExerciseViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Gives the key state back after viewDidDisappear has made all the pages resign; the responder
    // is not set again.
    sendKeyState(viewControllers_, lastPage_);
}

void OYPagedExerciseViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    sendKeyState(viewControllers_, std::nullopt);
}

ui::Point OYPagedExerciseViewController::offsetForPage(std::uint32_t page) const {
    const double width = ui::Screen::main().bounds().size.width;
    // Right to left mirrors the order: of 3 pages, page 0 sits at two widths and page 2 at zero.
    // pageForOffset undoes this, turning an offset of two widths into 3 - 1 - 2 = 0.
    const double position = isRTL_ ? static_cast<double>(count_) - 1 - page : page;
    return {width * position, mainScrollView_ ? mainScrollView_->contentOffset().y : 0};
}

std::uint32_t OYPagedExerciseViewController::pageForOffset(ui::Point offset) const {
    const double width = ui::Screen::main().bounds().size.width;
    // Clamped before the cast, because a bounce past the left edge gives a negative offset and
    // converting a negative double to an unsigned type is undefined.
    const auto page = static_cast<std::uint32_t>(std::max(0.0, std::floor(offset.x / width)));
    if (!isRTL_) return page;
    // Past the last page either way gives a page the indicator does not have.
    return page < count_ ? count_ - 1 - page : count_ + (page - count_);
}

void OYPagedExerciseViewController::setPage(std::uint32_t page) {
    if (page == lastPage_) return;
    lastPage_ = page;
    if (page >= pageControl_->numberOfPages()) return;
    pageControl_->setCurrentPage(page);
    setResponderForPageAndKey(page);
    // The range check above also guarantees at least one page, so this unsigned subtraction cannot
    // wrap. The delegate hears of completion on each arrival at the last page from another one.
    if (page == pageControl_->numberOfPages() - 1) {
        if (auto delegate = exerciseDelegate()) delegate->didCompleteExercise(*this);
    }
}

void OYPagedExerciseViewController::setResponderForPageAndKey(std::uint32_t page) {
    sendKeyState(viewControllers_, page);
    setResponderForPage(page);
}

void OYPagedExerciseViewController::mainScrollViewDidEndScrolling(ui::ScrollView& scrollView) {
    setPage(pageForOffset(scrollView.contentOffset()));
}

void OYPagedExerciseViewController::prepareForReuse() {
    // Before the view is loaded lastPage_ is still 0, so this returns without touching the missing
    // page control; the scroll view needs its own check.
    setPage(0);
    if (mainScrollView_) mainScrollView_->setContentOffset(offsetForPage(0));
}

void OYPagedExerciseViewController::scrollViewWillBeginDragging(ui::ScrollView&) { sendKeyState(viewControllers_, std::nullopt); }

void OYPagedExerciseViewController::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) {
    // Without deceleration no later event follows, so the pager has settled now. Otherwise the
    // offset is still moving, and scrollViewDidEndDecelerating reads it once it has stopped.
    if (!willDecelerate && &scrollView == mainScrollView_.get()) mainScrollViewDidEndScrolling(scrollView);
}

void OYPagedExerciseViewController::scrollViewDidEndDecelerating(ui::ScrollView& scrollView) {
    if (&scrollView == mainScrollView_.get()) mainScrollViewDidEndScrolling(scrollView);
}

void OYPagedExerciseViewController::didCompleteExercise() {
    // Locking once keeps the delegate alive through both the log and the call, and gives null if
    // it is already gone.
    auto delegate = exerciseDelegate();
    OYSetupLog("didCompleteExercise: %{public}@ / %{public}@", description(),
               describe(delegate));
    if (delegate) delegate->shouldDismissExerciseFlow(this);
}

std::shared_ptr<OYExerciseStepViewController> OYTouchExerciseViewController::viewControllerForPage(std::uint32_t page) {
    // The order of the classes is the order of the pages, and their number has to match
    // controllerCount.
    return pageOf<OYSwipeSubExerciseViewController, OYForcePressSubExerciseViewController>(page);
}

std::shared_ptr<OYExerciseStepViewController> OYCrownExerciseViewController::viewControllerForPage(std::uint32_t page) {
    return pageOf<OYCrownClickSubExerciseViewController, OYCrownHoldSubExerciseViewController, OYCrownScrollSubExerciseViewController>(page);
}

std::shared_ptr<OYExerciseStepViewController> OYButtonExerciseViewController::viewControllerForPage(std::uint32_t page) {
    // The same question decides controllerCount, so count and list agree: with support page 1 is
    // the double click and page 2 the hold, without it page 1 is the hold.
    if (supportsTamsorPay()) {
        return pageOf<OYButtonClickSubExerciseViewController, OYButtonDoubleClickSubExerciseViewController,
                      OYButtonHoldSubExerciseViewController>(page);
    }
    return pageOf<OYButtonClickSubExerciseViewController, OYButtonHoldSubExerciseViewController>(page);
}

bool OYButtonExerciseViewController::supportsTamsorPay() {
    return platform::pass::YFXIsPaymentSetupSupportedInRegion() != platform::pass::kPaymentSetupUnsupported;
}

void registerExerciseClasses() {
    // The returned class is not needed; the call is made for its effect of making the class known.
    OYTouchExerciseViewController::runtimeClass();
    OYCrownExerciseViewController::runtimeClass();
    OYButtonExerciseViewController::runtimeClass();
}

}  // namespace tiklowelko
