#pragma once
// The machinery behind View::animate (internal to the toolkit): the stack of open animation
// blocks and the owner of each animated property, so a later animation of a property ends the
// earlier one's completion with "not finished".

#include <string>

#include "platform/ui/Animation.h"

namespace platform::ui {

class Layer;

namespace detail {
// True inside an animation block (and not inside performWithoutAnimation).
bool animating();
// Adds the animation of `keyPath` from `from` to `to` on `layer` for the innermost block.
void addPropertyAnimation(Layer& layer, const std::string& keyPath, AnimatableValue from, AnimatableValue to);
// Whether the innermost block begins from the current (presentation) state.
bool beginsFromCurrentState();
}  // namespace detail

// Tests: animations complete on the next main-queue turn, finished, without showing anything.
void setInstantAnimationsForTesting(bool instant);

}  // namespace platform::ui
