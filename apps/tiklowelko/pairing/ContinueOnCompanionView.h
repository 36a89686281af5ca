#pragma once
// A short full-screen notice to carry on with the setup on the phone: it fades in over a black
// backdrop (at once when not animated) and fades out by itself 2.5 s after the last showing.
// It never takes touches.

#include <memory>

#include "platform/dispatch/Timer.h"
#include "platform/ui/View.h"

namespace platform::ui {
class Label;
}

namespace tiklowelko {

class OYContinueOnCompanionView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYContinueOnCompanionView, platform::ui::View)
public:
    explicit OYContinueOnCompanionView(platform::ui::Rect frame = {});

    void showViewAnimated(bool animated);
    void layoutSubviews() override;

    platform::ui::View& backdropView() const { return *backdropView_; }
    platform::ui::Label& explanation() const { return *explanation_; }
    bool hasAutoHideTimer() const { return static_cast<bool>(autoHideTimer_); }

private:
    void autoHide();

    std::shared_ptr<platform::ui::View> backdropView_;
    std::shared_ptr<platform::ui::Label> explanation_;
    platform::Timer autoHideTimer_;
};

}  // namespace tiklowelko
