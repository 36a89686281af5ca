#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

const Color kDefaultTint = Color::rgb(0.0, 0.478, 1.0);

bool gLayoutPassScheduled = false;

// Layer-local point -> superlayer point, through anchor, transform and position.
Point toSuperlayer(const Layer& layer, Point p) {
    const Rect b = layer.bounds();
    const Point a = layer.anchorPoint();
    const Point q{p.x - b.x() - a.x * b.width(), p.y - b.y() - a.y * b.height()};
    const Point t = layer.transform().isIdentity() ? q : layer.transform().apply(q);
    return {t.x + layer.position().x, t.y + layer.position().y};
}

Point fromSuperlayer(const Layer& layer, Point p) {
    const Rect b = layer.bounds();
    const Point a = layer.anchorPoint();
    Point q{p.x - layer.position().x, p.y - layer.position().y};
    if (!layer.transform().isIdentity()) q = layer.transform().affine().inverted().apply(q);
    return {q.x + b.x() + a.x * b.width(), q.y + b.y() + a.y * b.height()};
}

}  // namespace

void scheduleLayoutPass() {
    if (gLayoutPassScheduled) return;
    gLayoutPassScheduled = true;
    Queue::main().async([] {
        gLayoutPassScheduled = false;
        for (Window* window : Window::allWindows()) window->layoutIfNeeded();
    });
}

View::View(Rect frame) : View(frame, Layer::make()) {}

View::View(Rect frame, std::shared_ptr<Layer> layer) : layer_(std::move(layer)) {
    if (!layer_) layer_ = Layer::make();
    layer_->view_ = this;
    layer_->setFrame(frame);
}

View::~View() {
    if (layer_ && layer_->view_ == this) layer_->view_ = nullptr;
    for (auto& sub : subviews_) sub->superview_ = nullptr;
}

Rect View::frame() const {
    if (transform_.isIdentity()) return layer_->frame();
    // The bounding box of the transformed bounds, in the superview.
    const Rect b = layer_->bounds();
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (Point corner : {Point{b.minX(), b.minY()}, Point{b.maxX(), b.minY()}, Point{b.minX(), b.maxY()},
                         Point{b.maxX(), b.maxY()}}) {
        const Point p = toSuperlayer(*layer_, corner);
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

void View::setFrame(const Rect& frame) {
    checkMainThread("view frame");
    const Rect oldBounds = layer_->bounds();
    const Point oldPosition = layer_->position();
    const auto before = layer_->presentation();
    layer_->setFrame(frame);
    if (detail::animating()) {
        const bool current = detail::beginsFromCurrentState();
        if (layer_->position() != oldPosition)
            detail::addPropertyAnimation(*layer_, "position", current ? before.position : oldPosition, layer_->position());
        if (layer_->bounds() != oldBounds)
            detail::addPropertyAnimation(*layer_, "bounds", current ? before.bounds : oldBounds, layer_->bounds());
    }
    sizeChanged(oldBounds.size);
}

Rect View::bounds() const { return layer_->bounds(); }

void View::setBounds(const Rect& bounds) {
    checkMainThread("view bounds");
    const Rect old = layer_->bounds();
    const auto before = layer_->presentation();
    layer_->setBounds(bounds);
    if (detail::animating() && old != bounds)
        detail::addPropertyAnimation(*layer_, "bounds", detail::beginsFromCurrentState() ? before.bounds : old, bounds);
    sizeChanged(old.size);
}

Point View::center() const { return layer_->position(); }

void View::setCenter(Point center) {
    checkMainThread("view centre");
    const Point old = layer_->position();
    const auto before = layer_->presentation();
    layer_->setPosition(center);
    if (detail::animating() && old != center)
        detail::addPropertyAnimation(*layer_, "position", detail::beginsFromCurrentState() ? before.position : old, center);
}

void View::setTransform(const AffineTransform& transform) {
    checkMainThread("view transform");
    const Transform3D old = layer_->transform();
    const auto before = layer_->presentation();
    transform_ = transform;
    layer_->setTransform(Transform3D::fromAffine(transform));
    if (detail::animating() && !(old == layer_->transform()))
        detail::addPropertyAnimation(*layer_, "transform", detail::beginsFromCurrentState() ? before.transform : old,
                                     layer_->transform());
}

double View::alpha() const { return layer_->opacity(); }

void View::setAlpha(double alpha) {
    checkMainThread("view alpha");
    const double old = layer_->opacity();
    const auto before = layer_->presentation();
    layer_->setOpacity(alpha);
    if (detail::animating() && old != layer_->opacity())
        detail::addPropertyAnimation(*layer_, "opacity", detail::beginsFromCurrentState() ? before.opacity : old,
                                     layer_->opacity());
}

bool View::isHidden() const { return layer_->isHidden(); }

void View::setHidden(bool hidden) {
    checkMainThread("view hidden");
    layer_->setHidden(hidden);
}

std::optional<Color> View::backgroundColor() const { return layer_->backgroundColor(); }

void View::setBackgroundColor(std::optional<Color> color) {
    checkMainThread("view background colour");
    const Color old = layer_->backgroundColor().value_or(Color::clear());
    layer_->setBackgroundColor(color);
    if (detail::animating() && color && !(old == *color)) detail::addPropertyAnimation(*layer_, "backgroundColor", old, *color);
}

Color View::tintColor() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->tintColor_) return *v->tintColor_;
    return kDefaultTint;
}

void View::setTintColor(std::optional<Color> color) {
    checkMainThread("view tint");
    tintColor_ = color;
    std::function<void(View&)> notify = [&](View& v) {
        v.tintColorDidChange();
        for (auto& sub : v.subviews_)
            if (!sub->tintColor_) notify(*sub);
    };
    notify(*this);
}

bool View::clipsToBounds() const { return layer_->masksToBounds(); }

void View::setClipsToBounds(bool clips) {
    checkMainThread("view clipping");
    layer_->setMasksToBounds(clips);
}

void View::setUserInteractionEnabled(bool enabled) {
    checkMainThread("view interaction");
    userInteractionEnabled_ = enabled;
}

void View::setSemanticContent(SemanticContent semantic) {
    checkMainThread("view direction");
    semanticContent_ = semantic;
    setNeedsLayout();
}

bool View::shouldReverseLayoutDirection() const {
    for (const View* v = this; v; v = v->superview_) {
        if (v->semanticContent_ == SemanticContent::ForceRightToLeft) return true;
        if (v->semanticContent_ == SemanticContent::ForceLeftToRight) return false;
    }
    return isRightToLeftLayout();
}

Window* View::window() const { return window_; }

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
    checkMainThread("view tree");
    if (!view || view.get() == this) return;
    if (view->superview_ == this) {
        // Moving within: take it out first, then put it at the index.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        const std::size_t from = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        if (from < index) --index;
    } else {
        view->willMoveToSuperview(this);
        if (view->superview_) view->removeFromSuperview();
    }
    index = std::min(index, subviews_.size());
    // The layer goes just below the layer of the subview now at `index` (or on top).
    std::size_t layerIndex = layer_->sublayers().size();
    if (index < subviews_.size()) {
        const auto& sublayers = layer_->sublayers();
        auto at = std::find(sublayers.begin(), sublayers.end(), subviews_[index]->layer_);
        if (at != sublayers.end()) layerIndex = static_cast<std::size_t>(at - sublayers.begin());
    }
    const bool wasOurs = view->superview_ == this;
    view->superview_ = this;
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    layer_->insertSublayer(view->layer_, layerIndex);
    if (!wasOurs) {
        view->setWindowRecursively(window_);
        view->didMoveToSuperview();
        if (!view->tintColor_) view->tintColorDidChange();
        didAddSubview(*view);
    }
    setNeedsLayout();
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View& sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == &sibling; });
    insertSubview(std::move(view), static_cast<std::size_t>(it - subviews_.begin()));
}

void View::removeFromSuperview() {
    checkMainThread("view tree");
    View* parent = superview_;
    if (!parent) return;
    auto self = shared();
    willMoveToSuperview(nullptr);
    parent->willRemoveSubview(*this);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    layer_->removeFromSuperlayer();
    superview_ = nullptr;
    if (window_ && window_->firstResponder() && window_->firstResponder() == static_cast<Responder*>(this))
        window_->setFirstResponder(nullptr);
    setWindowRecursively(nullptr);
    didMoveToSuperview();
    parent->setNeedsLayout();
}

void View::bringSubviewToFront(const View& view) {
    if (!subviews_.empty() && subviews_.back().get() == &view) return;
    for (std::size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i].get() == &view) {
            auto keep = subviews_[i];
            insertSubview(keep, subviews_.size());
            return;
        }
}

bool View::isDescendantOf(const View& view) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == &view) return true;
    return false;
}

void View::setWindowRecursively(Window* window) {
    if (window_ == window && window != nullptr) return;
    const bool changed = window_ != window;
    window_ = window;
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) sub->setWindowRecursively(window);
    if (changed) didMoveToWindow();
}

void View::setNeedsLayout() {
    needsLayout_ = true;
    scheduleLayoutPass();
}

void View::layoutIfNeeded() {
    checkMainThread("layout");
    layoutPass();
}

void View::layoutPass() {
    if (needsLayout_) {
        needsLayout_ = false;
        if (viewController_) viewController_->viewWillLayoutSubviews();
        layoutSubviews();
        if (viewController_) viewController_->viewDidLayoutSubviews();
    }
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) sub->layoutPass();
}

void View::sizeChanged(Size old) {
    if (layer_->bounds().size != old) setNeedsLayout();
}

Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit() {
    const Size fitted = sizeThatFits({0, 0});
    Rect f = frame();
    setFrame({f.origin, fitted});
}

EdgeInsets View::safeAreaInsets() const {
    if (!window_) return {};
    const EdgeInsets screen = Screen::main().safeAreaInsets();
    const Rect inWindow = convertRectTo(bounds(), nullptr);
    const Rect window = window_->bounds();
    return {std::max(0.0, screen.top - (inWindow.minY() - window.minY())),
            std::max(0.0, screen.left - (inWindow.minX() - window.minX())),
            std::max(0.0, screen.bottom - (window.maxY() - inWindow.maxY())),
            std::max(0.0, screen.right - (window.maxX() - inWindow.maxX()))};
}

Point View::convertPointTo(Point point, const View* to) const {
    // Up to the window (or the top of the tree), then down to `to`.
    Point p = point;
    for (const View* v = this; v && v->superview_; v = v->superview_) p = toSuperlayer(*v->layer_, p);
    if (!to) return p;
    return to->convertPointFrom(p, nullptr);
}

Point View::convertPointFrom(Point point, const View* from) const {
    Point p = from ? from->convertPointTo(point, nullptr) : point;
    std::vector<const View*> chain;
    for (const View* v = this; v && v->superview_; v = v->superview_) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = fromSuperlayer(*(*it)->layer_, p);
    return p;
}

Rect View::convertRectTo(const Rect& rect, const View* to) const {
    const Point a = convertPointTo(rect.origin, to);
    const Point b = convertPointTo({rect.maxX(), rect.maxY()}, to);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

bool View::pointInside(Point point) const { return bounds().contains(point); }

View* View::hitTest(Point point) {
    if (isHidden() || alpha() < 0.01 || !userInteractionEnabled_ || !pointInside(point)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View& sub = **it;
        if (View* hit = sub.hitTest(fromSuperlayer(*sub.layer_, point))) return hit;
    }
    return this;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    checkMainThread("gesture recognizers");
    if (!recognizer) return;
    recognizer->setView(this);
    gestureRecognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
    checkMainThread("gesture recognizers");
    std::erase_if(gestureRecognizers_, [&](const auto& r) {
        if (r.get() != &recognizer) return false;
        r->setView(nullptr);
        return true;
    });
}

Responder* View::nextResponder() const {
    if (viewController_) return viewController_;
    if (superview_) return superview_;
    return nullptr;
}

}  // namespace platform::ui
