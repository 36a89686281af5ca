#pragma once
// The guided tour's exercises: a horizontal pager of step pages with a page indicator. The page
// the pager settles on is the key page (it plays and listens; the others pause); settling on the
// last page tells the tour's list the exercise is complete. Three exercises choose their steps:
// touch (swipe, force press), crown (click, hold, scroll) and side button (click, double click
// only where payment setup is supported in the region, hold). Main thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "apps/tiklowelko/tour/SubExercises.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class PageIndicatorView;
}

namespace tiklowelko {

class OYPagedExerciseViewController;

// The tour's list, as the exercises see it.
class OYExerciseDelegate {
public:
    virtual ~OYExerciseDelegate() = default;
    virtual void didCompleteExercise(OYPagedExerciseViewController& exercise) = 0;
    virtual void shouldDismissExerciseFlow(platform::runtime::Object* sender) = 0;
};

class OYPagedExerciseViewController : public platform::ui::ViewController,
                                      public platform::ui::ScrollViewDelegate,
                                      public OYExercisFlowDelegate {
    WRIST_RUNTIME_CLASS(OYPagedExerciseViewController, platform::ui::ViewController)
public:
    // The pages (a new controller on each call; none outside the exercise).
    virtual std::uint32_t controllerCount() { return 0; }
    virtual std::shared_ptr<OYExerciseStepViewController> viewControllerForPage(std::uint32_t) { return nullptr; }
    virtual void setResponderForPage(std::uint32_t) {}

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    platform::ui::Point offsetForPage(std::uint32_t page) const;
    std::uint32_t pageForOffset(platform::ui::Point offset) const;
    void setPage(std::uint32_t page);
    void setResponderForPageAndKey(std::uint32_t page);
    void mainScrollViewDidEndScrolling(platform::ui::ScrollView& scrollView);
    // Back to the first page (the list calls it once the exercise is closed).
    void prepareForReuse();

    void scrollViewWillBeginDragging(platform::ui::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(platform::ui::ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView& scrollView) override;
    void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView& scrollView) override { scrollViewDidEndDecelerating(scrollView); }

    void didCompleteSubExercise(OYExerciseStepViewController&) override {}
    void didCompleteExercise() override;

    void setExerciseDelegate(std::weak_ptr<OYExerciseDelegate> delegate) { exerciseDelegate_ = std::move(delegate); }
    std::shared_ptr<OYExerciseDelegate> exerciseDelegate() const { return exerciseDelegate_.lock(); }
    bool isRTL() const { return isRTL_; }
    std::uint32_t lastPage() const { return lastPage_; }
    const std::shared_ptr<platform::ui::ScrollView>& mainScrollView() const { return mainScrollView_; }
    const std::shared_ptr<platform::ui::PageIndicatorView>& pageControl() const { return pageControl_; }
    const std::vector<std::shared_ptr<OYExerciseStepViewController>>& viewControllers() const { return viewControllers_; }

private:
    bool isRTL_ = false;
    std::uint32_t count_ = 0;  // the pages built when the view loaded
    std::weak_ptr<OYExerciseDelegate> exerciseDelegate_;
    std::shared_ptr<platform::ui::ScrollView> mainScrollView_;
    std::shared_ptr<platform::ui::PageIndicatorView> pageControl_;
    std::vector<std::shared_ptr<OYExerciseStepViewController>> viewControllers_;
    std::uint32_t lastPage_ = 0;
};

class OYTouchExerciseViewController final : public OYPagedExerciseViewController {
    WRIST_RUNTIME_CLASS(OYTouchExerciseViewController, OYPagedExerciseViewController)
public:
    std::uint32_t controllerCount() override { return 2; }
    std::shared_ptr<OYExerciseStepViewController> viewControllerForPage(std::uint32_t page) override;
};

class OYCrownExerciseViewController final : public OYPagedExerciseViewController {
    WRIST_RUNTIME_CLASS(OYCrownExerciseViewController, OYPagedExerciseViewController)
public:
    std::uint32_t controllerCount() override { return 3; }
    std::shared_ptr<OYExerciseStepViewController> viewControllerForPage(std::uint32_t page) override;
};

class OYButtonExerciseViewController final : public OYPagedExerciseViewController {
    WRIST_RUNTIME_CLASS(OYButtonExerciseViewController, OYPagedExerciseViewController)
public:
    std::uint32_t controllerCount() override { return supportsTamsorPay() ? 3 : 2; }
    std::shared_ptr<OYExerciseStepViewController> viewControllerForPage(std::uint32_t page) override;
    // Asked anew on every call: true unless the region's payment setup answer is 2.
    static bool supportsTamsorPay();
};

// Makes the exercise classes known to the runtime by name.
void registerExerciseClasses();

}  // namespace tiklowelko
