/*
 * Holds a control's state flags and its target actions. The setters record one flag each, state()
 * folds the flags into a bit mask, and handleTap() goes through the virtual setHighlighted(), so a
 * subclass can update its look around the touch events.
 */
#include "platform/ui/Control.h"

#include "platform/ui/MainThreadChecks.h"

namespace platform::ui {

void Control::setEnabled(bool enabled) {
    checkMainThread("control enabled");
    enabled_ = enabled;
}

void Control::setSelected(bool selected) {
    checkMainThread("control selected");
    selected_ = selected;
}

void Control::setHighlighted(bool highlighted) {
    checkMainThread("control highlighted");
    highlighted_ = highlighted;
}

// A disabled and selected control gives 2 | 4 = 6.
std::uint32_t Control::state() const {
    std::uint32_t s = ControlState::Normal;
    if (highlighted_) s |= ControlState::Highlighted;
    if (!enabled_) s |= ControlState::Disabled;
    if (selected_) s |= ControlState::Selected;
    return s;
}

void Control::addTarget(Action action, std::uint32_t events) {
    checkMainThread("control targets");
    if (action) targets_.push_back({std::move(action), events});
}

void Control::sendActions(std::uint32_t events) {
    // `keep` holds the control while actions run, and the loop walks a copy, so an action may add
    // or remove targets.
    auto keep = shared();
    for (const Target& target : std::vector<Target>(targets_))
        if (target.events & events) target.action(*this);
}

void Control::handleTap() {
    if (!enabled_) return;
    setHighlighted(true);
    sendActions(ControlEvent::TouchDown);
    setHighlighted(false);
    sendActions(ControlEvent::TouchUpInside);
}

}  // namespace platform::ui
