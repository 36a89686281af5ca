#pragma once
// Gesture recognizers: taps (with a tap count), firm presses and pans (drags). The window's
// event dispatch (Window::tap and friends) offers each event to the recognizers of the hit view
// and its ancestors, nearest first; the first whose delegate lets it begin takes the event.

#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class GestureRecognizer;

enum class GestureState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
};

class GestureRecognizer : public runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(GestureRecognizer)
public:
    using Action = std::function<void(GestureRecognizer&)>;
    explicit GestureRecognizer(Action action = {});
    ~GestureRecognizer() override = default;

    void addAction(Action action);
    void removeAllActions() { actions_.clear(); }
    GestureState state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    View* view() const { return view_; }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Where the gesture is, in `view`'s coordinates (null: the window's).
    Point locationInView(const View* view) const;

protected:
    friend class View;
    friend class Window;
    void setView(View* view) { view_ = view; }
    // Asks the delegate, then moves through `states`, running the actions at each.
    bool recognize(Point windowLocation, std::initializer_list<GestureState> states);
    Point location_;

private:
    std::vector<Action> actions_;
    GestureState state_ = GestureState::Possible;
    bool enabled_ = true;
    View* view_ = nullptr;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
};

class TapGestureRecognizer : public GestureRecognizer {
    WRIST_RUNTIME_CLASS(TapGestureRecognizer, GestureRecognizer)
public:
    using GestureRecognizer::GestureRecognizer;
    unsigned numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(unsigned taps) { taps_ = taps ? taps : 1; }
    // A tap of `count` quick touches; recognized when the count reaches the required one.
    bool handleTap(Point windowLocation, unsigned count);

private:
    unsigned taps_ = 1;
};

// The pressure press of the wrist device's screen.
class FirmPressGestureRecognizer : public GestureRecognizer {
    WRIST_RUNTIME_CLASS(FirmPressGestureRecognizer, GestureRecognizer)
public:
    using GestureRecognizer::GestureRecognizer;
    bool handleFirmPress(Point windowLocation) {
        return recognize(windowLocation, {GestureState::Began, GestureState::Ended});
    }
};

class PanGestureRecognizer : public GestureRecognizer {
    WRIST_RUNTIME_CLASS(PanGestureRecognizer, GestureRecognizer)
public:
    using GestureRecognizer::GestureRecognizer;
    Point translation() const { return translation_; }
    bool handlePan(Point windowLocation, Point translation);

private:
    Point translation_;
};

}  // namespace platform::ui
