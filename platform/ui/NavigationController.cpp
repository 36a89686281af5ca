/*
 * Keeps a stack of child controllers and shows the last one beneath a bar. Push, the pops and
 * setViewControllers change the stack first and then call transition, which puts the new view in,
 * rebuilds the bar from the new top and queues a closing block on the main queue. That block takes
 * the old view out, ends the appearance calls and tells the delegate. As it runs later,
 * transitions can overlap, so the block looks at the stack again instead of relying on how it
 * stood at the start.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>
#include <cstdio>

#include "common/log/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

const common::Log kNavigationControllerLog{"com.tamsor.platform.ui", "navigation"};

// Where in-process tests have every shown screen written, as "<n>-<class>.png" (none: nowhere).
std::string& screenDumpFolder() {
    static std::string folder;
    return folder;
}

void dumpShownScreen(const ViewController& shown) {
    static int sequence = 0;
    const std::string& folder = screenDumpFolder();
    if (folder.empty()) return;
    Window* window = Window::keyWindow();
    if (!window) return;
    char name[32];
    // Counted only once there is a folder and a key window, so skipped calls leave no gaps; the
    // first file starts with "001-".
    std::snprintf(name, sizeof name, "%03d-", ++sequence);
    const std::string file = folder + "/" + name + shown.objectClass()->name() + ".png";
    if (auto written = renderViewToPngFile(*window, file); !written)
        kNavigationControllerLog.error("cannot dump the screen to %{public}s: %@", file, written.error());
}

}  // namespace

void setScreenDumpFolderForTesting(std::string folder) { screenDumpFolder() = std::move(folder); }

NavigationBar::NavigationBar() : View(Rect{0, 0, Screen::main().bounds().width(), kHeight}) {}

void NavigationBar::setBackgroundImage(std::shared_ptr<const Image> image, int) { background_ = std::move(image); }

// Rebuilds all item views from the current top controller, so it must run after the stack has
// changed. With no controller on top the bar is left empty.
void NavigationBar::show(NavigationController* navigation) {
    navigation_ = navigation;
    for (auto& v : itemViews_) v->removeFromSuperview();
    itemViews_.clear();
    ViewController* top = navigation ? navigation->topViewController() : nullptr;
    if (!top) return;
    NavigationItem& item = top->navigationItem();
    auto bar = std::static_pointer_cast<NavigationBar>(shared());
    std::weak_ptr<NavigationBar> weakBar = bar;
    // The item keeps this handler after its controller leaves the top, so it holds the bar weakly.
    // A later change to such an item just rebuilds the bar for whichever controller is on top by
    // then.
    item.setChangeHandler([weakBar] {
        if (auto b = weakBar.lock()) b->show(b->navigation_);
    });
    // A custom view wins over everything else; a system item gets only a blank view of its width;
    // the rest become buttons that trigger the item when tapped.
    auto viewFor = [](const std::shared_ptr<BarButtonItem>& barItem) -> std::shared_ptr<View> {
        if (barItem->customView()) return barItem->customView();
        if (barItem->systemItem()) return make<View>(Rect{0, 0, barItem->width(), kHeight});
        auto button = make<Button>(ButtonType::System);
        if (barItem->image()) button->setImage(barItem->image());
        if (!barItem->title().empty()) button->setTitle(barItem->title());
        if (barItem->tintColor()) button->setTintColor(barItem->tintColor());
        button->setEnabled(barItem->isEnabled());
        std::weak_ptr<BarButtonItem> weakItem = barItem;
        button->addTarget([weakItem](Control&) {
            if (auto i = weakItem.lock()) i->trigger();
        }, ControlEvent::TouchUpInside);
        button->sizeToFit();
        return button;
    };
    if (auto left = item.leftBarButtonItem()) {
        auto v = viewFor(left);
        // A view that already has a keyword keeps it.
        v->setKeyword(v->keyword().empty() ? "left-item" : v->keyword());
        itemViews_.push_back(v);
    } else if (!item.hidesBackButton() && !item.isBackButtonViewHidden() && navigation->viewControllers().size() > 1) {
        auto back = make<Button>(ButtonType::System);
        const auto& stack = navigation->viewControllers();
        // The back title comes from the controller just below the top. Index size - 2 is valid
        // because this branch needs more than one controller.
        const std::string title = stack[stack.size() - 2]->navigationItem().backButtonTitle();
        back->setTitle(suppressesBackIndicator() ? title : "< " + title);
        back->setKeyword("back");
        std::weak_ptr<NavigationBar> weak = bar;
        back->addTarget([weak](Control&) {
            if (auto b = weak.lock(); b && b->navigation_) b->navigation_->popViewControllerAnimated(true);
        }, ControlEvent::TouchUpInside);
        back->sizeToFit();
        itemViews_.push_back(back);
    }
    // Taken before the right items are appended: layoutSubviews treats the views below this index
    // as leading and the others as trailing.
    const std::size_t leftCount = itemViews_.size();
    for (const auto& right : item.rightBarButtonItems()) itemViews_.push_back(viewFor(right));
    for (auto& v : itemViews_) addSubview(v);
    leftCount_ = leftCount;
    setNeedsLayout();
}

void NavigationBar::layoutSubviews() {
    const Rect b = bounds();
    // Positions are worked out left to right and mirrored for right to left. In a bar 156 wide,
    // two right items of 30 get x = 126 and 96, or 0 and 30 when mirrored, so the first right item
    // stays nearest the edge.
    const bool rtl = shouldReverseLayoutDirection();
    double leading = 0, trailing = b.width();
    for (std::size_t i = 0; i < itemViews_.size(); ++i) {
        View& v = *itemViews_[i];
        Rect f = v.frame();
        f.origin.y = (b.height() - f.height()) / 2;
        if (i < leftCount_) {
            f.origin.x = rtl ? b.width() - leading - f.width() : leading;
            leading += f.width();
        } else {
            trailing -= f.width();
            f.origin.x = rtl ? b.width() - trailing - f.width() : trailing;
        }
        v.setFrame(f);
    }
}

void NavigationBar::draw(Canvas& canvas) const {
    if (background_) canvas.drawImage(*background_, bounds());
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    bar_ = make<NavigationBar>();
    if (root) {
        adopt(root);
        stack_.push_back(std::move(root));
    }
}

NavigationController::~NavigationController() = default;

void NavigationController::loadView() {
    auto container = make<View>(Screen::main().bounds());
    setView(container);
    if (!stack_.empty()) {
        View& top = stack_.back()->view();
        top.setFrame(container->bounds());
        container->addSubview(top.shared());
    }
    // Added after the top view so that the bar lies above it.
    container->addSubview(bar_);
    bar_->show(this);
}

void NavigationController::viewWillLayoutSubviews() {
    View& container = view();
    // Only the stack's views fill the container: a view a client adds beside them keeps its
    // own frame.
    for (auto& sub : container.subviews()) {
        ViewController* owner = sub == bar_ ? nullptr : sub->viewController();
        if (owner && std::any_of(stack_.begin(), stack_.end(), [&](const auto& c) { return c.get() == owner; }))
            sub->setFrame(container.bounds());
    }
    bar_->setFrame({0, 0, container.bounds().width(), NavigationBar::kHeight});
    if (container.subviews().empty() || container.subviews().back() != bar_) container.bringSubviewToFront(*bar_);
}

void NavigationController::setNavigationBar(std::shared_ptr<NavigationBar> bar) {
    checkMainThread("navigation bar");
    // Ignoring null keeps bar_ set at all times, which navigationBar() and transition rely on when
    // they dereference it. Before the view is loaded, storing the bar is enough, as loadView adds
    // it.
    if (!bar) return;
    if (bar_) bar_->removeFromSuperview();
    bar_ = std::move(bar);
    if (isViewLoaded()) {
        view().addSubview(bar_);
        bar_->show(this);
    }
}

ViewController* NavigationController::visibleViewController() const {
    if (ViewController* presented = presentedViewController()) return presented;
    return topViewController();
}

TransitionCoordinator* NavigationController::activeTransitionCoordinator() const {
    // With overlapping transitions the one started last answers; each removes itself when it ends.
    return transitions_.empty() ? nullptr : transitions_.back().get();
}

void NavigationController::adopt(const std::shared_ptr<ViewController>& controller) {
    // Controllers kept from the old stack are children already and must not be added again.
    if (controller->parentViewController() != this) addChildViewController(controller);
}

void NavigationController::release(const std::shared_ptr<ViewController>& controller) {
    // Callers must update stack_ first: a controller still on it keeps its parent.
    if (std::find(stack_.begin(), stack_.end(), controller) == stack_.end()) controller->removeFromParentViewController();
}

// Expects stack_ to hold the new order already, since the bar reads the top from it.
void NavigationController::transition(ViewController* from, std::shared_ptr<ViewController> to, bool animated) {
    auto self = std::static_pointer_cast<NavigationController>(shared());
    auto delegate = delegate_.lock();
    if (delegate && to) delegate->navigationControllerWillShow(*this, *to, animated);
    // Read once and reused in the closing block, so each begin of an appearance gets its end even
    // if the window changes meanwhile.
    const bool onScreen = isViewLoaded() && view().window();
    if (to && isViewLoaded()) {
        View& shown = to->view();
        shown.setFrame(view().bounds());
        view().insertSubviewBelow(shown.shared(), *bar_);
    }
    bar_->show(this);
    // Owns the outgoing controller until the end, as a pop has already taken it off the stack.
    std::shared_ptr<ViewController> fromRef = from ? from->shared() : nullptr;
    if (onScreen) {
        if (fromRef) fromRef->beginAppearance(false, animated);
        if (to) to->beginAppearance(true, animated);
    }
    auto coordinator = std::make_shared<TransitionCoordinator>(animated);
    transitions_.push_back(coordinator);
    auto end = [self, fromRef, to, animated, coordinator, onScreen] {
        // The outgoing view stays if its controller is on top again, as when a push is quickly
        // followed by a pop, or if the view has since moved to another parent.
        if (fromRef && fromRef != to && fromRef.get() != self->topViewController() && fromRef->isViewLoaded() &&
            fromRef->view().superview() == &self->view())
            fromRef->view().removeFromSuperview();
        if (onScreen) {
            if (fromRef) fromRef->endAppearance();
            if (to) to->endAppearance();
        }
        // Erased before finish(), so whatever finish() runs no longer finds this transition as the
        // active one.
        std::erase(self->transitions_, coordinator);
        coordinator->finish();
        if (auto d = self->delegate_.lock(); d && to) d->navigationControllerDidShow(*self, *to, animated);
        if (to) dumpShownScreen(*to);
    };
    if (animated)
        Queue::main().after(std::chrono::nanoseconds(static_cast<std::int64_t>(kTransitionDuration * 1e9)), std::move(end));
    else
        Queue::main().async(std::move(end));
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    checkMainThread("push");
    if (!controller) return;
    // One entry per controller matters to the pops: popToViewController stops at the first match,
    // and release keeps the parent of a controller that is still on the stack.
    if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) {
        kNavigationControllerLog.error("refusing to push %{public}s, which is on the stack already", controller->objectClass()->name());
        return;
    }
    ViewController* from = topViewController();
    adopt(controller);
    stack_.push_back(controller);
    transition(from, controller, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    checkMainThread("pop");
    if (stack_.size() <= 1) return nullptr;
    auto popped = stack_.back();
    stack_.pop_back();
    transition(popped.get(), stack_.back(), animated);
    // Released after transition, so the controller still has its parent during willShow and the
    // start of its disappearance.
    release(popped);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController& controller,
                                                                                        bool animated) {
    checkMainThread("pop");
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](const auto& c) { return c.get() == &controller; });
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    // Copied before the erase, in stack order: from A, B, C, D, popping to B returns C, D. Only
    // one transition runs, from D to B, so C gets no appearance calls.
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    auto from = stack_.back();
    stack_.erase(it + 1, stack_.end());
    transition(from.get(), stack_.back(), animated);
    for (auto& c : popped) release(c);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(*stack_.front(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    checkMainThread("navigation stack");
    std::erase(controllers, nullptr);
    auto oldTop = stack_.empty() ? nullptr : stack_.back();
    auto old = std::move(stack_);
    stack_ = std::move(controllers);
    // Both loops run with the new stack in place. Going from A, B to A, C adopts C and releases B,
    // while A stays a child throughout.
    for (auto& c : stack_) adopt(c);
    for (auto& c : old) release(c);
    auto newTop = stack_.empty() ? nullptr : stack_.back();
    if (newTop == oldTop) {
        // The top is unchanged, so there is no transition and no delegate call, but the back
        // button may differ: going from A, B to B alone removes it.
        bar_->show(this);
        return;
    }
    // Either side may be null. With an empty new stack the old view is taken out and the delegate
    // isn't called.
    transition(oldTop.get(), newTop, animated);
}

}  // namespace platform::ui
