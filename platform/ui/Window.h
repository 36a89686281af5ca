#pragma once
// A window: the root of a view tree on the screen. The key window receives the events the UI
// driver (or a test) sends: taps at a point (to the controls and gesture recognizers under it),
// firm presses (to firm-press recognizers, else the window's action controller), crown steps
// (to the first responder) and drags (to the scroll view under the start point).

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class ActionController;
class ViewController;

class Window : public View {
    WRIST_RUNTIME_CLASS(Window, View)
public:
    // A window covering `frame` (the main screen by default).
    explicit Window(std::optional<Rect> frame = std::nullopt);
    ~Window() override;

    void makeKeyAndVisible();
    bool isKeyWindow() const;
    static Window* keyWindow();
    static std::vector<Window*> allWindows();

    const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    Responder* firstResponder() const { return firstResponder_; }
    void setFirstResponder(Responder* responder);

    // The firm-press menu the window offers (none by default).
    virtual bool canProvideActionController() const { return false; }
    virtual std::shared_ptr<ActionController> actionController() { return nullptr; }

    // Events, in window coordinates. Each answers whether anything took the event.
    bool tap(Point point, unsigned count = 1);
    bool firmPress(Point point);
    bool crown(const CrownEvent& event);
    bool drag(Point start, Point translation);

    void layoutSubviews() override;

protected:
    Window* responderWindow() const override { return const_cast<Window*>(this); }

private:
    std::shared_ptr<ViewController> root_;
    Responder* firstResponder_ = nullptr;
};

}  // namespace platform::ui
