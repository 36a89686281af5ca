#pragma once
// Layer animations. An animation never changes the model: it gives the layer's presentation
// another value for one key path ("position", "bounds", "opacity", "transform",
// "backgroundColor") while it is active. Its time runs in the layer's local time
// (Layer::convertTime), so a layer's speed and time offset pause and shift it.

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

using AnimatableValue = std::variant<double, Point, Rect, Transform3D, Color>;

enum class TimingFunction { Linear, EaseIn, EaseOut, EaseInOut };
enum class CalculationMode { Linear, Discrete };

// The largest finite float: an animation repeated that often runs for as long as its layer lives.
inline constexpr double kRepeatForever = 3.4028234663852886e38;

class Animation {
public:
    virtual ~Animation() = default;
    std::string keyPath;
    double duration = 0.25;
    double beginTime = 0;  // layer-local; 0: the moment it is added
    double repeatCount = 0;
    double speed = 1;
    double timeOffset = 0;
    bool removedOnCompletion = true;
    bool fillsBackwards = false;  // shows its first value before it begins
    TimingFunction timing = TimingFunction::Linear;

    // The value at `progress` (0..1 of one pass), given the model value.
    virtual AnimatableValue valueAt(double progress, const AnimatableValue& model) const = 0;
    virtual std::shared_ptr<Animation> copy() const = 0;
};

class BasicAnimation final : public Animation {
public:
    std::optional<AnimatableValue> from;  // none: the model value
    std::optional<AnimatableValue> to;    // none: the model value
    AnimatableValue valueAt(double progress, const AnimatableValue& model) const override;
    std::shared_ptr<Animation> copy() const override { return std::make_shared<BasicAnimation>(*this); }
};

class KeyframeAnimation final : public Animation {
public:
    std::vector<AnimatableValue> values;
    std::vector<double> keyTimes;  // empty: evenly spaced
    CalculationMode calculationMode = CalculationMode::Linear;
    AnimatableValue valueAt(double progress, const AnimatableValue& model) const override;
    std::shared_ptr<Animation> copy() const override { return std::make_shared<KeyframeAnimation>(*this); }
};

// Interpolates two values of the same kind (else `b`).
AnimatableValue interpolate(const AnimatableValue& a, const AnimatableValue& b, double t);
double applyTiming(TimingFunction timing, double t);

}  // namespace platform::ui
