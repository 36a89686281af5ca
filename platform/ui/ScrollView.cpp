/*
 * Turns finished pan gestures and crown steps into a new bounds origin, which is the content
 * offset. Both inputs clamp their target first and then go through setContentOffset, the one place
 * that stores the offset, asks for layout and tells the delegate. Scrolling is immediate: animated
 * moves and page snaps jump straight to their end and report completion in the same call.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/MainThreadChecks.h"

namespace platform::ui {

ScrollView::ScrollView(Rect frame) : View(frame) {
    pan_ = make<PanGestureRecognizer>();
    // The recognizer may be moved to another view (a screen drags its list from anywhere).
    pan_->addAction([this](GestureRecognizer& g) {
        // The action runs on the gesture's end alone, so a whole pan becomes one drag call with
        // its total translation.
        auto& pan = static_cast<PanGestureRecognizer&>(g);
        if (pan.state() == GestureState::Ended) drag(pan.translation());
    });
    addGestureRecognizer(pan_);
}

void ScrollView::setContentSize(Size size) {
    checkMainThread("scroll content size");
    contentSize_ = size;
}

// Inset extends the range on each side: content 500 high in a 197 high view with a bottom inset of
// 28 reaches 500 + 28 - 197 = 331. Content that fits would give a maximum below the minimum, so
// std::max raises it, which std::clamp requires, and the offset stays at the negative inset.
Point ScrollView::clampedOffset(Point offset) const {
    const Rect b = bounds();
    const double minX = -contentInset_.left, minY = -contentInset_.top;
    const double maxX = std::max(minX, contentSize_.width + contentInset_.right - b.width());
    const double maxY = std::max(minY, contentSize_.height + contentInset_.bottom - b.height());
    return {std::clamp(offset.x, minX, maxX), std::clamp(offset.y, minY, maxY)};
}

// Stores the offset as given, so callers wanting the reachable range clamp first. An unchanged
// offset returns early, with no layout or delegate call, not even the animation end.
void ScrollView::setContentOffset(Point offset, bool animated) {
    checkMainThread("scroll offset");
    Rect b = bounds();
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    setNeedsLayout();
    contentOffsetDidChange();
    if (auto d = delegate()) {
        d->scrollViewDidScroll(*this);
        if (animated) d->scrollViewDidEndScrollingAnimation(*this);
    }
}

bool ScrollView::canScroll() const {
    const Rect b = bounds();
    return contentSize_.height + contentInset_.top + contentInset_.bottom > b.height() ||
           contentSize_.width + contentInset_.left + contentInset_.right > b.width();
}

void ScrollView::flashCrownIndicatorIfScrollable() {
    if (canScroll()) flashCrownIndicator();
}

// A step is taken even when the offset is already at its limit; it climbs the chain only when
// scrolling or the crown direction is off.
bool ScrollView::crownRotated(const CrownEvent& event) {
    if (!scrollEnabled_ || crownDirection_ == CrownScrollDirection::None) return View::crownRotated(event);
    Point offset = contentOffset();
    if (crownDirection_ == CrownScrollDirection::Vertical) offset.y += event.delta;
    else offset.x += event.delta;
    setContentOffset(clampedOffset(offset));
    return true;
}

// The action captures a bare `this`, and the recognizer can outlive this view on another one, so
// its actions go first.
ScrollView::~ScrollView() { pan_->removeAllActions(); }

void ScrollView::drag(Point translation) {
    if (!scrollEnabled_) return;
    // Delegate calls below may release the last outside reference; this one keeps the view alive
    // to the end.
    auto keep = shared();
    const Point before = contentOffset();
    dragging_ = true;
    if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
    Point offset{before.x - translation.x, before.y - translation.y};
    if (directionalLock_) {
        // The lock keeps the larger axis, and a tie goes to horizontal.
        if (std::fabs(translation.x) >= std::fabs(translation.y)) offset.y = before.y;
        else offset.x = before.x;
    }
    setContentOffset(clampedOffset(offset));
    dragging_ = false;
    if (!paging_) {
        if (auto d = delegate()) d->scrollViewDidEndDragging(*this, false);
        return;
    }
    if (auto d = delegate()) d->scrollViewDidEndDragging(*this, true);
    // Decelerates to the next page in the drag's direction (a drag of under a point stays).
    const Size page = bounds().size;
    // Pages count from the offset before the drag, not from where it ended: with 162 wide pages,
    // starting at 162 and dragging by -30 gives round(1) + 1 = 2, so the offset becomes 324 if the
    // content reaches that far.
    Point snapped = before;
    if (page.width > 0) {
        double target = std::round(before.x / page.width);
        if (translation.x <= -1) target += 1;
        if (translation.x >= 1) target -= 1;
        snapped.x = target * page.width;
    }
    if (page.height > 0 && std::fabs(translation.y) > std::fabs(translation.x)) {
        double target = std::round(before.y / page.height);
        if (translation.y <= -1) target += 1;
        if (translation.y >= 1) target -= 1;
        snapped.y = target * page.height;
    }
    setContentOffset(clampedOffset(snapped));
    if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
}

void ScrollView::performScrollTest(const std::string& name, std::int64_t iterations, double delta) {
    checkMainThread("scroll test");
    if (Application::exists()) Application::shared().startedTest(name);
    const double end = std::max(0.0, contentSize().height - bounds().size.height);
    for (std::int64_t i = 0; i < iterations; ++i) {
        // With content 500 high, bounds 197 and a delta of 100, the end is 303 and the offsets run
        // 100, 200, 300, then 0, as 400 is past the end. Insets play no part here.
        double y = contentOffset().y + delta;
        if (y > end) y = 0;
        setContentOffset({contentOffset().x, std::max(0.0, y)});
        layoutIfNeeded();
    }
    if (Application::exists()) Application::shared().finishedTest(name);
}

}  // namespace platform::ui
