#pragma once
// The retained layer tree views draw into. A layer has real geometry (bounds, position, anchor
// point, a 4 x 4 transform), appearance (opacity, background, corner radius, contents: an image
// or a pixel-buffer surface), sublayers in order, animations by key, and media timing (speed,
// time offset, begin time). There is no GPU: the renderer walks the tree. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::pixelbuffer {
class Surface;
}

namespace platform::ui {

class Animation;
class Image;
class View;

enum class CompositingFilter { None, NormalBlend, Multiply, Overlay };

using LayerContents = std::variant<std::monostate, std::shared_ptr<const Image>, std::shared_ptr<const pixelbuffer::Surface>>;

// Seconds on the uptime clock (virtual under a VirtualTime): the global media time.
double currentMediaTime();

class Layer : public runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(Layer)
public:
    Layer() = default;
    ~Layer() override;
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }

    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point position() const { return position_; }
    void setPosition(Point position);
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point anchor);
    // The bounds placed at the position, before the transform.
    Rect frame() const;
    void setFrame(const Rect& frame);
    const Transform3D& transform() const { return transform_; }
    void setTransform(const Transform3D& transform);

    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool continuousCorners() const { return continuousCorners_; }
    void setContinuousCorners(bool continuous);
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    const LayerContents& contents() const { return contents_; }
    void setContents(LayerContents contents);
    bool contentsDithering() const { return contentsDithering_; }
    void setContentsDithering(bool dithering);
    CompositingFilter compositingFilter() const { return compositingFilter_; }
    void setCompositingFilter(CompositingFilter filter);
    bool allowsGroupOpacity() const { return allowsGroupOpacity_; }
    void setAllowsGroupOpacity(bool allows);
    bool allowsGroupBlending() const { return allowsGroupBlending_; }
    void setAllowsGroupBlending(bool allows);

    struct Shadow {
        std::optional<Rect> path;
        Color color = Color::black();
        Size offset{0, -3};
        double opacity = 0;
        double radius = 3;
    };
    const Shadow& shadow() const { return shadow_; }
    void setShadow(const Shadow& shadow);

    Layer* superlayer() const { return superlayer_; }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(std::shared_ptr<Layer> layer);
    void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
    void removeFromSuperlayer();
    // The view this layer backs, if any.
    View* delegateView() const { return view_; }

    // Animations by key; a new one under a key replaces the old. A finished animation that is
    // removed on completion no longer answers.
    void addAnimation(std::shared_ptr<Animation> animation, std::string key);
    std::shared_ptr<Animation> animationForKey(std::string_view key);
    void removeAnimation(std::string_view key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys();

    // Media timing: local time = (parent time - beginTime) x speed + timeOffset.
    double speed() const { return speed_; }
    void setSpeed(double speed);
    double timeOffset() const { return timeOffset_; }
    void setTimeOffset(double offset);
    double beginTime() const { return beginTime_; }
    void setBeginTime(double begin);
    // `time` from `from`'s local time (null: the global media time) into this layer's.
    double convertTime(double time, const Layer* from) const;
    double localTime() const { return convertTime(currentMediaTime(), nullptr); }

    // What the layer shows now: the model with every active animation applied.
    struct Presentation {
        Rect bounds;
        Point position;
        Point anchorPoint;
        double opacity = 1;
        Transform3D transform;
        std::optional<Color> backgroundColor;
        Rect frame() const;
    };
    Presentation presentation() const;

    // Content a subclass draws itself (the player layer's movie still); null for none.
    virtual std::shared_ptr<const Image> drawnImage() const { return nullptr; }
    virtual Rect drawnImageRect() const { return bounds(); }

private:
    friend class View;
    void clearExpiredAnimations();
    double toLocal(double global) const;
    double toGlobal(double local) const;

    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    Transform3D transform_;
    double opacity_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    double cornerRadius_ = 0;
    bool continuousCorners_ = false;
    std::optional<Color> backgroundColor_;
    LayerContents contents_;
    bool contentsDithering_ = true;
    CompositingFilter compositingFilter_ = CompositingFilter::None;
    bool allowsGroupOpacity_ = true;
    bool allowsGroupBlending_ = true;
    Shadow shadow_;
    Layer* superlayer_ = nullptr;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    View* view_ = nullptr;
    std::vector<std::pair<std::string, std::shared_ptr<Animation>>> animations_;
    double speed_ = 1, timeOffset_ = 0, beginTime_ = 0;
};

// Groups layer changes; changes inside a transaction with actions disabled are never animated.
// There are no implicit animations, so this only records the state (tests read it).
class Transaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool disable);
    static bool disableActions();
    static int depth();
};

}  // namespace platform::ui
