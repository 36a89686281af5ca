#pragma once
// View controllers: a root view loaded on first use, the appearance callbacks, child
// controllers, and modal presentation. A controller that is the child of a container presents
// through its top-most ancestor, as the platform's presentation context does. Transitions
// (presenting, dismissing, pushing, popping) take kTransitionDuration when animated and end on
// a later main-queue turn when not. Main thread only, except that a controller may be created
// (not its view) on any thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Responder.h"

namespace platform::ui {

class NavigationController;
class NavigationItem;
class ScrollView;
class View;

// Seconds a transition takes.
inline constexpr double kTransitionDuration = 0.35;

// Work to do when the running transition has ended.
class TransitionCoordinator {
public:
    bool isAnimated() const { return animated_; }
    // `alongside` runs at once (there is no animation to join); `completion` when it ends.
    void animateAlongsideTransition(std::function<void()> alongside, std::function<void()> completion);
    // The transition has ended: runs the completions.
    void finish();
    explicit TransitionCoordinator(bool animated) : animated_(animated) {}

private:
    bool animated_;
    bool finished_ = false;
    std::vector<std::function<void()>> completions_;
};

class ViewController : public Responder {
    WRIST_RUNTIME_CLASS(ViewController, Responder)
public:
    ViewController();
    ~ViewController() override;

    // The root view, loaded on first use: loadView(), then viewDidLoad().
    View& view();
    std::shared_ptr<View> viewReference();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<View> view);
    std::shared_ptr<ViewController> shared() { return std::static_pointer_cast<ViewController>(shared_from_this()); }

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void viewDidDisappear(bool) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    NavigationItem& navigationItem();
    // The item once navigationItem() made it; null before.
    const std::shared_ptr<NavigationItem>& navigationItemIfMade() const { return navigationItem_; }
    // The nearest navigation controller above (or this one).
    NavigationController* navigationController() const;
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    ViewController* parentViewController() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(std::shared_ptr<ViewController> child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController*) {}
    virtual void didMoveToParentViewController(ViewController*) {}

    // Presents `controller` over the window (full screen); `completion` runs when it is shown.
    // A controller already presenting refuses (logged) and the completion does not run.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses the controller this one (or its context) presents, else this one if presented.
    virtual void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const;
    ViewController* presentingViewController() const { return presenting_; }
    int modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(int style) { modalPresentationStyle_ = style; }

    // The transition running on this controller's navigation controller, if any.
    TransitionCoordinator* transitionCoordinator() const;

    bool automaticallyAdjustsScrollViewInsets() const { return adjustsInsets_; }
    void setAutomaticallyAdjustsScrollViewInsets(bool adjusts) { adjustsInsets_ = adjusts; }
    virtual ScrollView* contentScrollView() const { return nullptr; }

    Responder* nextResponder() const override;

    // The appearance machinery (containers call these; they forward to embedded children).
    void beginAppearance(bool appearing, bool animated);
    void endAppearance();
    bool isAppeared() const { return appearance_ == Appearance::Appeared; }

protected:
    Window* responderWindow() const override;

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    ViewController* presentationContext();
    void finishPresentation(bool animated, std::function<void()> completion, bool coversPresenter);

    std::shared_ptr<View> view_;
    bool loading_ = false;
    std::shared_ptr<NavigationItem> navigationItem_;
    std::string title_;
    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    int modalPresentationStyle_ = 0;
    bool adjustsInsets_ = true;
    Appearance appearance_ = Appearance::Disappeared;
    bool appearingAnimated_ = false;
};

}  // namespace platform::ui
