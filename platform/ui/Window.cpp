/*
 * Tracks the live windows and the key window, and turns taps, firm presses and drags into calls on
 * the views under a point. Each of these lays the window out first, hit-tests the point, then
 * climbs through the superviews until something takes the event. Crown events skip the hit test
 * and go to the first responder. The root controller's appearance callbacks run once it is set and
 * the window is key, in whichever order that happens.
 */
#include "platform/ui/Window.h"

#include <algorithm>

#include "platform/ui/ActionController.h"
#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {
// Plain pointers that own nothing: the constructor adds each window and the destructor takes it
// out, and clears the key window if it was the one.
std::vector<Window*> gWindows;
Window* gKeyWindow = nullptr;
}  // namespace

Window::Window(std::optional<Rect> frame) : View(frame.value_or(Screen::main().bounds())) {
    checkMainThread("window");
    window_ = this;
    gWindows.push_back(this);
}

Window::~Window() {
    std::erase(gWindows, this);
    if (gKeyWindow == this) gKeyWindow = nullptr;
}

void Window::makeKeyAndVisible() {
    checkMainThread("key window");
    gKeyWindow = this;
    setHidden(false);
    // Covers a root controller set before the window became key. The isAppeared() check keeps a
    // second call from repeating the callbacks.
    if (root_ && !root_->isAppeared()) {
        root_->beginAppearance(true, false);
        root_->endAppearance();
    }
}

bool Window::isKeyWindow() const { return gKeyWindow == this; }
Window* Window::keyWindow() { return gKeyWindow; }
std::vector<Window*> Window::allWindows() { return gWindows; }

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    checkMainThread("root controller");
    if (root_ == controller) return;
    // Asks isViewLoaded() first because view() would load the old controller's view only to remove
    // it.
    if (root_ && root_->isViewLoaded()) root_->view().removeFromSuperview();
    root_ = std::move(controller);
    if (!root_) return;
    View& view = root_->view();
    view.setFrame(bounds());
    // Index 0 puts the root view behind subviews already added to the window, so they stay on top.
    insertSubview(view.shared(), 0);
    if (isKeyWindow() && !root_->isAppeared()) {
        root_->beginAppearance(true, false);
        root_->endAppearance();
    }
}

void Window::setFirstResponder(Responder* responder) { firstResponder_ = responder; }

void Window::layoutSubviews() {
    if (root_ && root_->isViewLoaded()) root_->view().setFrame(bounds());
}

bool Window::tap(Point point, unsigned count) {
    checkMainThread("tap");
    layoutIfNeeded();
    // A handler may drop the last reference to the window or to the view being visited; these
    // references keep both alive until the walk is done.
    auto keep = shared();
    View* hit = hitTest(point);
    for (View* v = hit; v; v = v->superview()) {
        auto keepView = v->shared();
        // Iterates over a copy, since a recognizer's action may add or remove recognizers on this
        // view.
        for (const auto& recognizer : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers()))
            if (auto* tap = dynamic_cast<TapGestureRecognizer*>(recognizer.get()); tap && tap->handleTap(point, count))
                return true;
        // Recognizers on a view come before its control handling. A disabled control does not take
        // the tap, which goes on to its superviews.
        if (auto* control = dynamic_cast<Control*>(v); control && control->isEnabled()) {
            control->handleTap();
            return true;
        }
    }
    return false;
}

bool Window::firmPress(Point point) {
    checkMainThread("firm press");
    layoutIfNeeded();
    auto keep = shared();
    for (View* v = hitTest(point); v; v = v->superview()) {
        auto keepView = v->shared();
        for (const auto& recognizer : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers()))
            if (auto* press = dynamic_cast<FirmPressGestureRecognizer*>(recognizer.get()); press && press->handleFirmPress(point))
                return true;
    }
    // Reached only when no recognizer on the way up took the press, so a view's own firm press
    // wins over the window's menu.
    if (!canProvideActionController()) return false;
    auto controller = actionController();
    if (!controller) return false;
    controller->present();
    return true;
}

bool Window::crown(const CrownEvent& event) {
    checkMainThread("crown");
    return firstResponder_ ? firstResponder_->crownRotated(event) : false;
}

bool Window::drag(Point start, Point translation) {
    checkMainThread("drag");
    layoutIfNeeded();
    auto keep = shared();
    // Only the start point is hit-tested; the translation is passed on as it is to the nearest
    // recognizer that accepts it.
    for (View* v = hitTest(start); v; v = v->superview()) {
        auto keepView = v->shared();
        for (const auto& recognizer : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers()))
            if (auto* pan = dynamic_cast<PanGestureRecognizer*>(recognizer.get()); pan && pan->handlePan(start, translation))
                return true;
    }
    return false;
}

}  // namespace platform::ui
