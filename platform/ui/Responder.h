#pragma once
// The responder chain: views, their controllers, windows and the application. Crown rotations go
// to the window's first responder and travel up the chain until one takes them.

#include <memory>

#include "platform/runtime/Runtime.h"

namespace platform::ui {

class Window;

// One step of the crown: `delta` in points of scrolling (positive scrolls down), `velocity` in
// rotations per second as the hardware measured it.
struct CrownEvent {
    double delta = 0;
    double velocity = 0;
    double timestamp = 0;
};

class Responder : public runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(Responder)
public:
    ~Responder() override = default;
    virtual Responder* nextResponder() const { return nullptr; }
    virtual bool canBecomeFirstResponder() const { return false; }
    // Becomes the first responder of its window; false when it cannot or has no window.
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    // A crown step; the default passes it up the chain. True when taken.
    virtual bool crownRotated(const CrownEvent& event);

protected:
    // The window whose first responder this may be.
    virtual Window* responderWindow() const { return nullptr; }
};

}  // namespace platform::ui
