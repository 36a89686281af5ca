/*
 * Moves first-responder status between responders through the window they share, and hands
 * unhandled crown steps along the nextResponder links until one takes them or the chain ends.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/Window.h"

namespace platform::ui {

bool Responder::becomeFirstResponder() {
    Window* window = responderWindow();
    if (!window || !canBecomeFirstResponder()) return false;
    if (window->firstResponder() == this) return true;
    // The current holder may refuse to resign, which leaves it in place; setFirstResponder runs
    // only after it agrees.
    if (Responder* current = window->firstResponder(); current && !current->resignFirstResponder()) return false;
    window->setFirstResponder(this);
    return true;
}

bool Responder::resignFirstResponder() {
    Window* window = responderWindow();
    if (window && window->firstResponder() == this) window->setFirstResponder(nullptr);
    return true;
}

bool Responder::isFirstResponder() const {
    Window* window = responderWindow();
    return window && window->firstResponder() == this;
}

bool Responder::crownRotated(const CrownEvent& event) {
    Responder* next = nextResponder();
    return next ? next->crownRotated(event) : false;
}

}  // namespace platform::ui
