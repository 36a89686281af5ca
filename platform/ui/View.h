#pragma once
// Views: the retained model of what an app shows. A view owns its subviews (in back-to-front
// order) and a layer it keeps in step: frame, bounds and centre are the layer's geometry, alpha
// its opacity, and each subview's layer a sublayer. Subclasses override layoutSubviews,
// sizeThatFits, draw and the move notifications; everything runs on the main thread and a
// change from any other thread ends the process (MainThreadChecks.h).
//
// Layout is deferred: a change of size or set of subviews marks the view, and the pending
// layout runs on a later main-queue turn, or at once before anything renders, hit-tests or
// describes the tree (Window::layoutIfNeeded).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

namespace platform::ui {

class Canvas;
class GestureRecognizer;
class Layer;
class ViewController;
class Window;

enum class SemanticContent { Unspecified, ForceLeftToRight, ForceRightToLeft };

// Makes a view (or any toolkit object) held by a shared pointer, as every one must be.
template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

class View : public Responder {
    WRIST_RUNTIME_CLASS(View, Responder)
public:
    explicit View(Rect frame = {});
    // A view backed by a layer of a subclass (the platform's layerClass).
    View(Rect frame, std::shared_ptr<Layer> layer);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const std::shared_ptr<Layer>& layer() const { return layer_; }

    // Geometry.
    Rect frame() const;
    virtual void setFrame(const Rect& frame);
    Rect bounds() const;
    void setBounds(const Rect& bounds);
    Point center() const;
    void setCenter(Point center);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& transform);

    // Appearance.
    double alpha() const;
    void setAlpha(double alpha);
    bool isHidden() const;
    void setHidden(bool hidden);
    std::optional<Color> backgroundColor() const;
    void setBackgroundColor(std::optional<Color> color);
    // The view's own tint, else its superview's, else the system's.
    Color tintColor() const;
    void setTintColor(std::optional<Color> color);
    bool clipsToBounds() const;
    void setClipsToBounds(bool clips);
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled);
    SemanticContent semanticContent() const { return semanticContent_; }
    void setSemanticContent(SemanticContent semantic);
    // Whether this view lays out right to left: forced per view, else by the app's language.
    bool shouldReverseLayoutDirection() const;
    // The automation keyword the UI driver finds the view by ("Class:keyword").
    const std::string& keyword() const { return keyword_; }
    void setKeyword(std::string keyword) { keyword_ = std::move(keyword); }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // Hierarchy.
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    Window* window() const;
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, std::size_t index);
    void insertSubviewBelow(std::shared_ptr<View> view, const View& sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View& view);
    bool isDescendantOf(const View& view) const;
    std::shared_ptr<View> shared() { return std::static_pointer_cast<View>(shared_from_this()); }
    // The controller whose root view this is.
    ViewController* viewController() const { return viewController_; }

    // Layout and size.
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view and its subviews now if they are marked.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    // The size the view would like within `size`; the default keeps the current size.
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();
    // The safe area of the screen this view covers, in its own coordinates.
    EdgeInsets safeAreaInsets() const;

    // Coordinates.
    Point convertPointTo(Point point, const View* to) const;
    Point convertPointFrom(Point point, const View* from) const;
    Rect convertRectTo(const Rect& rect, const View* to) const;

    // Hit testing honours hidden, alpha below 0.01 and disabled interaction.
    virtual View* hitTest(Point point);
    virtual bool pointInside(Point point) const;

    // Gesture recognizers, in the order added.
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }

    // Moves (override to react; call nothing).
    virtual void willMoveToSuperview(View*) {}
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View&) {}
    virtual void willRemoveSubview(View&) {}
    // The tint this view inherits changed (its own, or an ancestor's).
    virtual void tintColorDidChange() {}

    // Drawing of the view's own content (text, images) into its bounds.
    virtual void draw(Canvas&) const {}
    // What the UI driver's tree shows of the view beyond its geometry: its text, image name
    // and selection (empty when none).
    virtual std::string describedText() const { return {}; }
    virtual std::string describedImage() const { return {}; }
    virtual std::optional<bool> describedSelection() const { return std::nullopt; }

    // Animations: the changes `animations` makes take effect at once in the model and are shown
    // over `duration` after `delay`; `completion` runs on the main queue once they have ended
    // (finished) or been replaced by a later animation of the same property (not finished).
    enum AnimationOptions : unsigned {
        kAllowUserInteraction = 1u << 1,
        kBeginFromCurrentState = 1u << 2,
        kCurveEaseInOut = 0,
        kCurveEaseIn = 1u << 16,
        kCurveEaseOut = 2u << 16,
        kCurveLinear = 3u << 16,
    };
    static void animate(double duration, double delay, unsigned options, std::function<void()> animations,
                        std::function<void(bool finished)> completion = {});
    static void animate(double duration, std::function<void()> animations,
                        std::function<void(bool finished)> completion = {}) {
        animate(duration, 0, 0, std::move(animations), std::move(completion));
    }
    // Runs `changes` with no animation, even inside an animation block.
    static void performWithoutAnimation(const std::function<void()>& changes);

    Responder* nextResponder() const override;

protected:
    Window* responderWindow() const override { return window(); }
    // The layout pass (subviews first ask their controller).
    void layoutPass();

private:
    friend class ViewController;
    friend class Window;
    void setWindowRecursively(Window* window);
    void sizeChanged(Size old);
    void propertyWillAnimate(const char* keyPath);

    std::shared_ptr<Layer> layer_;
    AffineTransform transform_;
    std::optional<Color> tintColor_;
    bool userInteractionEnabled_ = true;
    SemanticContent semanticContent_ = SemanticContent::Unspecified;
    std::string keyword_;
    int tag_ = 0;
    View* superview_ = nullptr;
    Window* window_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
    ViewController* viewController_ = nullptr;
    bool needsLayout_ = true;
};

// Schedules one layout pass over every window on a later main-queue turn.
void scheduleLayoutPass();

}  // namespace platform::ui
