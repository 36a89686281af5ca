#pragma once
// A scroll view: content larger than the bounds, moved by a drag (its pan gesture recognizer) or
// by the crown while it is the first responder. The content offset is the bounds' origin.
// Paging snaps a drag's end to whole pages; the delegate hears drags, deceleration and scrolling.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform::ui {

class PanGestureRecognizer;
class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*willDecelerate*/) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

enum class CrownScrollDirection { None = 0, Horizontal = 1, Vertical = 2 };

class ScrollView : public View {
    WRIST_RUNTIME_CLASS(ScrollView, View)
public:
    explicit ScrollView(Rect frame = {});
    ~ScrollView() override;

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset, bool animated = false);
    // The platform's built-in scroll test: reported to the application as test `name`, it
    // scrolls down by `delta` points `iterations` times (back to the top past the end), laying
    // the view out after each step.
    void performScrollTest(const std::string& name, std::int64_t iterations, double delta);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& inset) { contentInset_ = inset; }
    // 2: never adjust the inset for the safe area (the behaviour screens set on large variants).
    int contentInsetAdjustmentBehavior() const { return insetAdjustment_; }
    void setContentInsetAdjustmentBehavior(int behavior) { insetAdjustment_ = behavior; }
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool paging) { paging_ = paging; }
    bool isDirectionalLockEnabled() const { return directionalLock_; }
    void setDirectionalLockEnabled(bool locked) { directionalLock_ = locked; }
    void setAlwaysBounceVertical(bool bounce) { bounceVertical_ = bounce; }
    void setBouncesVertically(bool bounces) { bouncesVertically_ = bounces; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontal_ = shows; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows) { showsVertical_ = shows; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    bool isDragging() const { return dragging_; }

    // The crown.
    CrownScrollDirection crownInputScrollDirection() const { return crownDirection_; }
    void setCrownInputScrollDirection(CrownScrollDirection direction) { crownDirection_ = direction; }
    // Shows the crown indicator briefly (counted; there is nothing to draw).
    void flashCrownIndicator() { ++crownFlashes_; }
    void flashCrownIndicatorIfScrollable();
    int crownIndicatorFlashes() const { return crownFlashes_; }
    bool canScroll() const;

    bool canBecomeFirstResponder() const override { return true; }
    bool crownRotated(const CrownEvent& event) override;

    // A drag by `translation` (content follows the finger): begin, move, end (and snap to a page).
    void drag(Point translation);

protected:
    // The offsets reachable with the current content size and inset.
    Point clampedOffset(Point offset) const;
    virtual void contentOffsetDidChange() {}
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

private:
    Size contentSize_;
    EdgeInsets contentInset_;
    int insetAdjustment_ = 0;
    bool paging_ = false, directionalLock_ = false, bounceVertical_ = false, bouncesVertically_ = true;
    bool showsHorizontal_ = true, showsVertical_ = true, scrollEnabled_ = true, dragging_ = false;
    CrownScrollDirection crownDirection_ = CrownScrollDirection::Vertical;
    int crownFlashes_ = 0;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    std::shared_ptr<PanGestureRecognizer> pan_;
};

}  // namespace platform::ui
