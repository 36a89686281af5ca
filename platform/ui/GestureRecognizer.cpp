/*
 * Runs the actions of taps, presses and pans. Each handler goes through recognize(), which checks
 * that the recognizer is enabled and attached, asks the delegate, steps through the given states
 * and falls back to Possible.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/View.h"

namespace platform::ui {

GestureRecognizer::GestureRecognizer(Action action) {
    // Calling an empty std::function throws, so empty actions are not stored.
    if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::addAction(Action action) {
    checkMainThread("gesture action");
    if (action) actions_.push_back(std::move(action));
}

Point GestureRecognizer::locationInView(const View* view) const {
    return view ? view->convertPointFrom(location_, nullptr) : location_;
}

bool GestureRecognizer::recognize(Point windowLocation, std::initializer_list<GestureState> states) {
    if (!enabled_ || !view_) return false;
    location_ = windowLocation;
    if (auto delegate = delegate_.lock(); delegate && !delegate->gestureRecognizerShouldBegin(*this)) {
        return false;
    }
    // An action may drop the last outside reference to this recognizer; `keep` holds it alive
    // until the loop ends.
    auto keep = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    for (GestureState s : states) {
        state_ = s;
        // Iterates over a copy, so an action may add or remove actions; the change shows from the
        // next state on.
        for (const Action& action : std::vector<Action>(actions_)) action(*this);
    }
    state_ = GestureState::Possible;
    return true;
}

bool TapGestureRecognizer::handleTap(Point windowLocation, unsigned count) {
    // Extra touches still count: three satisfy a requirement of two.
    if (count < taps_) return false;
    return recognize(windowLocation, {GestureState::Ended});
}

bool PanGestureRecognizer::handlePan(Point windowLocation, Point translation) {
    // Actions at Began see a zero translation, not the one left by the previous pan.
    translation_ = {0, 0};
    if (!isEnabled() || !view()) return false;
    location_ = windowLocation;
    // Began at the start, then Changed with the whole translation, then Ended.
    if (!recognize(windowLocation, {GestureState::Began})) return false;
    translation_ = translation;
    recognize(windowLocation, {GestureState::Changed, GestureState::Ended});
    return true;
}

}  // namespace platform::ui
