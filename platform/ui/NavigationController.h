#pragma once
// A stack of controllers with a bar on top. Rules the screens rely on:
//   - the delegate's willShow runs synchronously inside push, pop and setViewControllers;
//   - its didShow runs once the transition has ended: kTransitionDuration later when animated,
//     on a later main-queue turn when not;
//   - a pop (or pop-to) that moves nothing shows nothing: neither is called;
//   - the appearance callbacks bracket the transition (will* inside the call, did* at its end).
// In-process tests may have each didShow also write the key window into a folder as a PNG.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class Image;
class NavigationController;

// Tests: every didShow from now on writes the key window as "<folder>/<n>-<class>.png" (an
// empty folder: none). UiTest and the setup app's tests take it from $WRIST_UI_DUMP.
void setScreenDumpFolderForTesting(std::string folder);

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShow(NavigationController&, ViewController&, bool /*animated*/) {}
    virtual void navigationControllerDidShow(NavigationController&, ViewController&, bool /*animated*/) {}
};

// The bar at the top of a navigation controller: the top item's left and right bar button items,
// and the back control unless the item hides it.
class NavigationBar : public View {
    WRIST_RUNTIME_CLASS(NavigationBar, View)
public:
    NavigationBar();
    static constexpr double kHeight = 28;

    void setHidesShadow(bool hides) { hidesShadow_ = hides; }
    bool hidesShadow() const { return hidesShadow_; }
    // The background for the default bar metrics (0).
    void setBackgroundImage(std::shared_ptr<const Image> image, int metrics = 0);
    const std::shared_ptr<const Image>& backgroundImage() const { return background_; }

    // Metrics subclasses tune.
    virtual bool wantsAdaptiveBackdrop() const { return true; }
    virtual bool suppressesBackIndicator() const { return false; }
    virtual double contentMargin() const { return 8; }
    virtual double textButtonMargin() const { return 8; }
    virtual double imageButtonMargin() const { return 4; }

    void layoutSubviews() override;
    void draw(Canvas& canvas) const override;

private:
    friend class NavigationController;
    void show(NavigationController* navigation);
    NavigationController* navigation_ = nullptr;
    std::vector<std::shared_ptr<View>> itemViews_;
    std::size_t leftCount_ = 0;
    bool hidesShadow_ = false;
    std::shared_ptr<const Image> background_;
};

class NavigationController : public ViewController {
    WRIST_RUNTIME_CLASS(NavigationController, ViewController)
public:
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
    ~NavigationController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    // The presented controller if any, else the top one.
    ViewController* visibleViewController() const;

    virtual void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // The popped controller; null (and nothing shown) when only the root is left.
    virtual std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    // The popped controllers; empty (and nothing shown) when `controller` is on top or absent.
    std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController& controller, bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);

    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    NavigationBar& navigationBar() { return *bar_; }
    void setNavigationBar(std::shared_ptr<NavigationBar> bar);
    TransitionCoordinator* activeTransitionCoordinator() const;

    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    // Shows `to` in place of `from` (either may be null); willShow now, didShow at the end.
    void transition(ViewController* from, std::shared_ptr<ViewController> to, bool animated);
    void adopt(const std::shared_ptr<ViewController>& controller);
    void release(const std::shared_ptr<ViewController>& controller);

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::shared_ptr<NavigationBar> bar_;
    std::vector<std::shared_ptr<TransitionCoordinator>> transitions_;
};

}  // namespace platform::ui
