/*
 * Keeps a tree of layers, each with model values, keyed animations and its own clock. Layer
 * setters check for the main thread and store the model value; presentation() plays the animations
 * over a copy of those values and leaves the model alone. Time passes from the global clock
 * through each superlayer in turn, so a change of speed or offset affects the whole subtree.
 * Parents own their sublayers, and the plain back pointer is kept in step by insertion, removal
 * and destruction. Transactions are a nesting count and one flag shared by the process.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/DispatchTime.h"
#include "platform/ui/Animation.h"
#include "platform/ui/MainThreadChecks.h"

namespace platform::ui {

namespace {
// The check comes before the write, and `what` tells it which property is being set. Forwarding
// lets setContents() move its value in.
template <class T, class V>
void assignOnMain(T& field, V&& value, const char* what) {
    checkMainThread(what);
    field = std::forward<V>(value);
}
}  // namespace

// The uptime clock counts nanoseconds; layer and animation times are in seconds.
double currentMediaTime() { return static_cast<double>(clockNow(Clock::Uptime)) / 1e9; }

Layer::~Layer() {
    // A sublayer can outlive its parent if someone else holds it, and its back pointer would then
    // dangle.
    for (auto& sublayer : sublayers_) sublayer->superlayer_ = nullptr;
}

void Layer::setBounds(const Rect& bounds) { assignOnMain(bounds_, bounds, "layer bounds"); }
void Layer::setPosition(Point position) { assignOnMain(position_, position, "layer position"); }
void Layer::setAnchorPoint(Point anchor) { assignOnMain(anchorPoint_, anchor, "layer anchor point"); }

Rect Layer::frame() const {
    // The position is where the anchor point lies in the superlayer: position (50, 50), anchor
    // (0.5, 0.5) and bounds 20 by 10 give an origin of (40, 45). The transform is not taken into
    // account.
    return {position_.x - anchorPoint_.x * bounds_.width(), position_.y - anchorPoint_.y * bounds_.height(),
            bounds_.width(), bounds_.height()};
}

void Layer::setFrame(const Rect& frame) {
    checkMainThread("layer frame");
    // Only the size of the bounds changes, not their origin. The position is then solved so that
    // frame() returns the same rectangle: x 40, width 20 and anchor 0.5 give 50.
    bounds_.size = frame.size;
    position_ = {frame.x() + anchorPoint_.x * frame.width(), frame.y() + anchorPoint_.y * frame.height()};
}

Rect Layer::Presentation::frame() const {
    return {position.x - anchorPoint.x * bounds.width(), position.y - anchorPoint.y * bounds.height(), bounds.width(),
            bounds.height()};
}

void Layer::setTransform(const Transform3D& transform) { assignOnMain(transform_, transform, "layer transform"); }
void Layer::setOpacity(double opacity) { assignOnMain(opacity_, std::clamp(opacity, 0.0, 1.0), "layer opacity"); }
void Layer::setHidden(bool hidden) { assignOnMain(hidden_, hidden, "layer hidden"); }
void Layer::setMasksToBounds(bool masks) { assignOnMain(masksToBounds_, masks, "layer masks to bounds"); }
void Layer::setCornerRadius(double radius) { assignOnMain(cornerRadius_, radius, "layer corner radius"); }
void Layer::setContinuousCorners(bool continuous) { assignOnMain(continuousCorners_, continuous, "layer corners"); }
void Layer::setBackgroundColor(std::optional<Color> color) { assignOnMain(backgroundColor_, color, "layer background colour"); }
void Layer::setContents(LayerContents contents) { assignOnMain(contents_, std::move(contents), "layer contents"); }
void Layer::setContentsDithering(bool dithering) { assignOnMain(contentsDithering_, dithering, "layer dithering"); }
void Layer::setCompositingFilter(CompositingFilter filter) { assignOnMain(compositingFilter_, filter, "layer compositing filter"); }
void Layer::setAllowsGroupOpacity(bool allows) { assignOnMain(allowsGroupOpacity_, allows, "layer group opacity"); }
void Layer::setAllowsGroupBlending(bool allows) { assignOnMain(allowsGroupBlending_, allows, "layer group blending"); }
void Layer::setShadow(const Shadow& shadow) { assignOnMain(shadow_, shadow, "layer shadow"); }

void Layer::addSublayer(std::shared_ptr<Layer> layer) { insertSublayer(std::move(layer), sublayers_.size()); }

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
    checkMainThread("layer tree");
    if (!layer || layer.get() == this) return;
    auto keep = layer;  // it may be ours already, at another index
    // Removal comes before the clamp because it may shorten this very list. Moving A to index 3 in
    // A, B, C first leaves B, C, then clamps to 2 and gives B, C, A; the index counts places after
    // removal.
    if (layer->superlayer_) layer->removeFromSuperlayer();
    index = std::min(index, sublayers_.size());
    layer->superlayer_ = this;
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(keep));
}

void Layer::removeFromSuperlayer() {
    checkMainThread("layer tree");
    Layer* parent = superlayer_;
    if (!parent) return;
    // Holds the layer alive, since the erase may drop the last other reference and superlayer_ is
    // still written afterwards. The layer must therefore be owned by a shared pointer.
    auto self = std::static_pointer_cast<Layer>(shared_from_this());
    auto& siblings = parent->sublayers_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    superlayer_ = nullptr;
}

void Layer::addAnimation(std::shared_ptr<Animation> animation, std::string key) {
    checkMainThread("layer animation");
    if (!animation) return;
    // The layer keeps its own copy, so the start time filled in below does not reach the caller's
    // object, which can be added again later. A begin time of 0 means now, on this layer's clock.
    auto added = animation->copy();
    if (added->beginTime == 0) added->beginTime = localTime();
    // One animation per key: the new one replaces the old and goes to the end of the list, so
    // presentation() applies it last.
    removeAnimation(key);
    animations_.emplace_back(std::move(key), std::move(added));
}

void Layer::clearExpiredAnimations() {
    const double now = localTime();
    std::erase_if(animations_, [&](const auto& entry) {
        const Animation& a = *entry.second;
        if (!a.removedOnCompletion) return false;
        // A repeat count of zero or less means one pass. With duration 0.5 and 3 repeats the total
        // is 1.5, reached 0.75 seconds after the start at speed 2 with no time offset. An endless
        // repeat has an infinite total and does not expire.
        const double passes = a.repeatCount > 0 ? a.repeatCount : 1;
        const double total = a.duration * passes;
        return (now - a.beginTime) * a.speed + a.timeOffset >= total && std::isfinite(total);
    });
}

// Finished animations are dropped first, so they are not found here. The result is the stored
// animation itself, not a copy.
std::shared_ptr<Animation> Layer::animationForKey(std::string_view key) {
    clearExpiredAnimations();
    for (const auto& [k, a] : animations_)
        if (k == key) return a;
    return nullptr;
}

void Layer::removeAnimation(std::string_view key) {
    checkMainThread("layer animation");
    std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
}

void Layer::removeAllAnimations() {
    checkMainThread("layer animation");
    animations_.clear();
}

std::vector<std::string> Layer::animationKeys() {
    clearExpiredAnimations();
    std::vector<std::string> keys;
    for (const auto& entry : animations_) keys.push_back(entry.first);
    return keys;
}

void Layer::setSpeed(double speed) { assignOnMain(speed_, speed, "layer speed"); }
void Layer::setTimeOffset(double offset) { assignOnMain(timeOffset_, offset, "layer time offset"); }
void Layer::setBeginTime(double begin) { assignOnMain(beginTime_, begin, "layer begin time"); }

// Works from the root down. With begin 2, speed 2 and offset 1, parent time 5 becomes (5 - 2) * 2
// + 1 = 7; toGlobal() undoes the steps in reverse order, from this layer up.
double Layer::toLocal(double global) const {
    const double parent = superlayer_ ? superlayer_->toLocal(global) : global;
    return (parent - beginTime_) * speed_ + timeOffset_;
}

double Layer::toGlobal(double local) const {
    // A stopped layer (speed 0) maps every parent time to one local time; take its begin.
    const double parent = speed_ != 0 ? (local - timeOffset_) / speed_ + beginTime_ : beginTime_;
    return superlayer_ ? superlayer_->toGlobal(parent) : parent;
}

// A null `from` means that `time` is already global.
double Layer::convertTime(double time, const Layer* from) const {
    const double global = from ? from->toGlobal(time) : time;
    return toLocal(global);
}

Layer::Presentation Layer::presentation() const {
    Presentation p{bounds_, position_, anchorPoint_, opacity_, transform_, backgroundColor_};
    const double now = localTime();
    // Animations run in the order they were added, and each starts from the value the previous one
    // left, so on a shared key path the later one builds on or overrides the earlier.
    for (const auto& [key, animation] : animations_) {
        const Animation& a = *animation;
        double active = (now - a.beginTime) * a.speed + a.timeOffset;
        // A duration of zero or less plays as 0.25 seconds, which also keeps the division below
        // valid.
        const double duration = a.duration > 0 ? a.duration : 0.25;
        const double passes = a.repeatCount > 0 ? a.repeatCount : 1;
        double progress;
        // Before its start an animation counts only if it fills backwards, held at its first
        // value.
        if (active < 0) {
            if (!a.fillsBackwards) continue;
            progress = 0;
        } else if (active >= duration * passes) {
            // This method is const and cannot erase finished animations, so it skips them; those
            // not removed on completion hold their final value.
            if (a.removedOnCompletion) continue;
            progress = 1;
        } else {
            // The place within the current pass: active time 5 with duration 2 is one second into
            // the third pass, so 0.5.
            progress = std::fmod(active, duration) / duration;
        }
        auto apply = [&](auto& field, auto model) {
            AnimatableValue v = a.valueAt(progress, AnimatableValue(model));
            using T = std::decay_t<decltype(model)>;
            // A value of another type than the field is ignored and the field keeps what it had.
            if (auto* typed = std::get_if<T>(&v)) field = *typed;
        };
        if (a.keyPath == "position") apply(p.position, p.position);
        else if (a.keyPath == "bounds") apply(p.bounds, p.bounds);
        else if (a.keyPath == "opacity") apply(p.opacity, p.opacity);
        else if (a.keyPath == "transform") apply(p.transform, p.transform);
        else if (a.keyPath == "backgroundColor") {
            // No background colour is treated as clear, so a fade can start from nothing.
            Color model = p.backgroundColor.value_or(Color::clear());
            apply(model, model);
            p.backgroundColor = model;
        }
    }
    return p;
}

namespace {
int gTransactionDepth = 0;
bool gDisableActions = false;
}  // namespace

void Transaction::begin() {
    checkMainThread("transaction");
    ++gTransactionDepth;
}

void Transaction::commit() {
    checkMainThread("transaction");
    // Only the outermost commit clears the flag, so an inner begin and commit pair leaves it set.
    // A commit without a begin does nothing.
    if (gTransactionDepth > 0 && --gTransactionDepth == 0) gDisableActions = false;
}

// Set outside a transaction, the flag stays until it is set again or the next outermost commit
// clears it.
void Transaction::setDisableActions(bool disable) { gDisableActions = disable; }
bool Transaction::disableActions() { return gDisableActions; }
int Transaction::depth() { return gTransactionDepth; }

}  // namespace platform::ui
