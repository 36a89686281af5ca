#include "platform/ui/ViewController.h"

#include <algorithm>

#include "common/log/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

const common::Log kViewControllerLog{"com.tamsor.platform.ui", "controller"};

// Styles that leave the presenter on screen (over full screen, over current context).
bool coversPresenter(int style) { return style != 5 && style != 6; }

void afterTransition(bool animated, std::function<void()> block) {
    if (animated)
        Queue::main().after(std::chrono::nanoseconds(static_cast<std::int64_t>(kTransitionDuration * 1e9)), std::move(block));
    else
        Queue::main().async(std::move(block));
}

// The navigation items as other components read them by name.
void exposeNavigationMembers() {
    static const bool exposed = [] {
        auto& registry = runtime::Registry::shared();
        runtime::exposeField<ViewController>(*registry.findMutable(ViewController::runtimeClass().name()), "navigationItem",
                                             [](const ViewController& c) { return c.navigationItemIfMade(); });
        runtime::Class& item = *registry.findMutable(NavigationItem::runtimeClass().name());
        runtime::exposeField<NavigationItem>(item, "leftBarButtonItem", [](const NavigationItem& i) { return i.leftBarButtonItem(); });
        runtime::exposeField<NavigationItem>(item, "rightBarButtonItem", [](const NavigationItem& i) { return i.rightBarButtonItem(); });
        runtime::exposeField<NavigationItem>(item, "title", [](const NavigationItem& i) { return i.title(); });
        runtime::Class& button = *registry.findMutable(BarButtonItem::runtimeClass().name());
        runtime::exposeField<BarButtonItem>(button, "customView", [](const BarButtonItem& b) { return b.customView(); });
        runtime::exposeField<BarButtonItem>(button, "title", [](const BarButtonItem& b) { return b.title(); });
        return true;
    }();
    (void)exposed;
}

}  // namespace

void TransitionCoordinator::animateAlongsideTransition(std::function<void()> alongside, std::function<void()> completion) {
    if (alongside) alongside();
    if (!completion) return;
    if (finished_) completion();
    else completions_.push_back(std::move(completion));
}

void TransitionCoordinator::finish() {
    if (finished_) return;
    finished_ = true;
    auto completions = std::move(completions_);
    for (auto& completion : completions) completion();
}

ViewController::ViewController() { exposeNavigationMembers(); }

ViewController::~ViewController() {
    if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
    for (auto& child : children_) child->parent_ = nullptr;
}

View& ViewController::view() { return *viewReference(); }

std::shared_ptr<View> ViewController::viewReference() {
    if (!view_ && !loading_) {
        checkMainThread("view loading");
        loading_ = true;
        loadView();
        if (!view_) setView(make<View>(Screen::main().bounds()));
        loading_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    checkMainThread("controller view");
    if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
    view_ = std::move(view);
    if (view_) view_->viewController_ = this;
}

void ViewController::loadView() { setView(make<View>(Screen::main().bounds())); }

NavigationItem& ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>();
    return *navigationItem_;
}

NavigationController* ViewController::navigationController() const {
    for (const ViewController* c = this; c; c = c->parent_)
        if (auto* nav = dynamic_cast<NavigationController*>(const_cast<ViewController*>(c))) return nav;
    return nullptr;
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    checkMainThread("child controllers");
    if (!child || child.get() == this) return;
    if (child->parent_) child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    child->parent_ = this;
    children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
    checkMainThread("child controllers");
    ViewController* parent = parent_;
    if (!parent) return;
    auto self = shared();
    parent_ = nullptr;
    std::erase(parent->children_, self);
    didMoveToParentViewController(nullptr);
}

ViewController* ViewController::presentationContext() {
    ViewController* c = this;
    while (c->parent_) c = c->parent_;
    return c;
}

ViewController* ViewController::presentedViewController() const {
    const ViewController* c = this;
    while (c->parent_) c = c->parent_;
    return c->presented_.get();
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    checkMainThread("presentation");
    if (!controller) return;
    ViewController* context = presentationContext();
    if (context->presented_) {
        kViewControllerLog.error("refusing to present %{public}s over %{public}s, which already presents %{public}s",
                   controller->objectClass()->name(), context->objectClass()->name(),
                   context->presented_->objectClass()->name());
        return;
    }
    Window* window = context->isViewLoaded() ? context->view().window() : nullptr;
    if (!window) window = Window::keyWindow();
    if (!window) {
        kViewControllerLog.error("cannot present %{public}s: no window", controller->objectClass()->name());
        return;
    }
    context->presented_ = controller;
    controller->presenting_ = context;
    View& shown = controller->view();
    shown.setFrame(window->bounds());
    window->addSubview(shown.shared());
    const bool covers = coversPresenter(controller->modalPresentationStyle_);
    controller->beginAppearance(true, animated);
    if (covers) context->beginAppearance(false, animated);
    context->finishPresentation(animated, std::move(completion), covers);
}

void ViewController::finishPresentation(bool animated, std::function<void()> completion, bool covers) {
    auto presented = presented_;
    auto self = shared();
    afterTransition(animated, [self, presented, completion = std::move(completion), covers] {
        presented->endAppearance();
        if (covers) self->endAppearance();
        if (completion) completion();
    });
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    checkMainThread("dismissal");
    ViewController* context = presentationContext();
    std::shared_ptr<ViewController> target = context->presented_;
    if (!target && context->presenting_) {
        // This controller is the one presented: its presenter dismisses it.
        context->presenting_->dismissViewControllerAnimated(animated, std::move(completion));
        return;
    }
    if (!target) {
        if (completion) Queue::main().async(std::move(completion));
        return;
    }
    // Anything the presented controller presents goes with it.
    if (target->presented_) target->presented_->view().removeFromSuperview();
    const bool covers = coversPresenter(target->modalPresentationStyle_);
    target->beginAppearance(false, animated);
    if (covers) context->beginAppearance(true, animated);
    auto self = context->shared();
    afterTransition(animated, [self, target, completion = std::move(completion), covers] {
        if (target->isViewLoaded()) target->view().removeFromSuperview();
        target->endAppearance();
        if (covers) self->endAppearance();
        if (self->presented_ == target) self->presented_ = nullptr;
        target->presenting_ = nullptr;
        if (completion) completion();
    });
}

TransitionCoordinator* ViewController::transitionCoordinator() const {
    NavigationController* nav = navigationController();
    return nav ? nav->activeTransitionCoordinator() : nullptr;
}

Responder* ViewController::nextResponder() const {
    if (view_ && view_->superview()) return view_->superview();
    if (parent_) return parent_;
    return nullptr;
}

Window* ViewController::responderWindow() const { return view_ ? view_->window() : nullptr; }

void ViewController::beginAppearance(bool appearing, bool animated) {
    const Appearance next = appearing ? Appearance::Appearing : Appearance::Disappearing;
    if (appearance_ == next) return;
    if (appearing && appearance_ == Appearance::Appeared) return;
    if (!appearing && appearance_ == Appearance::Disappeared) return;
    appearance_ = next;
    appearingAnimated_ = animated;
    auto keep = shared();
    if (appearing) viewWillAppear(animated);
    else viewWillDisappear(animated);
    for (auto& child : std::vector<std::shared_ptr<ViewController>>(children_))
        if (child->isViewLoaded() && child->view().isDescendantOf(view())) child->beginAppearance(appearing, animated);
}

void ViewController::endAppearance() {
    if (appearance_ != Appearance::Appearing && appearance_ != Appearance::Disappearing) return;
    const bool appearing = appearance_ == Appearance::Appearing;
    appearance_ = appearing ? Appearance::Appeared : Appearance::Disappeared;
    auto keep = shared();
    if (appearing) viewDidAppear(appearingAnimated_);
    else viewDidDisappear(appearingAnimated_);
    for (auto& child : std::vector<std::shared_ptr<ViewController>>(children_)) child->endAppearance();
}

}  // namespace platform::ui
