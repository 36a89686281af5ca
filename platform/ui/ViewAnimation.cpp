#include "platform/ui/ViewAnimation.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Layer.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

struct AnimationGroup {
    std::function<void(bool)> completion;
    bool done = false;
    Timer timer;
};

struct Block {
    double duration = 0, delay = 0;
    unsigned options = 0;
    std::shared_ptr<AnimationGroup> group;
};

std::vector<Block> gBlocks;
int gWithoutAnimation = 0;
bool gInstant = false;
std::map<std::pair<const Layer*, std::string>, std::weak_ptr<AnimationGroup>> gOwners;

TimingFunction curveOf(unsigned options) {
    switch (options & (3u << 16)) {
        case View::kCurveEaseIn: return TimingFunction::EaseIn;
        case View::kCurveEaseOut: return TimingFunction::EaseOut;
        case View::kCurveLinear: return TimingFunction::Linear;
        default: return TimingFunction::EaseInOut;
    }
}

void finish(const std::shared_ptr<AnimationGroup>& group, bool finished) {
    if (group->done) return;
    group->done = true;
    if (group->timer) group->timer.cancel();
    group->timer = Timer();
    auto completion = std::move(group->completion);
    if (completion) completion(finished);
}

}  // namespace

namespace detail {

bool animating() { return !gBlocks.empty() && gWithoutAnimation == 0 && !gInstant; }

bool beginsFromCurrentState() { return !gBlocks.empty() && (gBlocks.back().options & View::kBeginFromCurrentState); }

void addPropertyAnimation(Layer& layer, const std::string& keyPath, AnimatableValue from, AnimatableValue to) {
    const Block& block = gBlocks.back();
    auto animation = std::make_shared<BasicAnimation>();
    animation->keyPath = keyPath;
    animation->duration = block.duration;
    animation->from = std::move(from);
    animation->to = std::move(to);
    animation->timing = curveOf(block.options);
    animation->fillsBackwards = true;
    animation->beginTime = layer.localTime() + block.delay;
    if (animation->beginTime == 0) animation->beginTime = 1e-9;  // 0 would mean "now"
    auto& owner = gOwners[{&layer, keyPath}];
    if (auto previous = owner.lock(); previous && previous != block.group && !previous->done) {
        // Replaced: its completion hears "not finished", on a later main-queue turn.
        if (previous->timer) previous->timer.cancel();
        Queue::main().async([previous] { finish(previous, false); });
    }
    owner = block.group;
    if (block.duration + block.delay <= 0) {
        // A zero-length animation shows its end at once, over whatever was running.
        layer.removeAnimation(keyPath);
        return;
    }
    layer.addAnimation(animation, keyPath);
}

}  // namespace detail

void setInstantAnimationsForTesting(bool instant) { gInstant = instant; }

void View::animate(double duration, double delay, unsigned options, std::function<void()> animations,
                   std::function<void(bool)> completion) {
    checkMainThread("animation");
    auto group = std::make_shared<AnimationGroup>();
    group->completion = std::move(completion);
    gBlocks.push_back({duration, delay, options, group});
    if (animations) animations();
    gBlocks.pop_back();
    std::erase_if(gOwners, [](const auto& entry) { return entry.second.expired(); });
    if (gInstant || duration + delay <= 0) {
        Queue::main().async([group] { finish(group, true); });
        return;
    }
    group->timer = Timer::start(Queue::main(), std::chrono::nanoseconds(static_cast<std::int64_t>((duration + delay) * 1e9)),
                                Repeat::Once, [group] { finish(group, true); });
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
    ++gWithoutAnimation;
    changes();
    --gWithoutAnimation;
}

}  // namespace platform::ui
