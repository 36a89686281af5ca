#pragma once
// The companion setup support library's circular progress view: a ring that fills clockwise
// from the top with the current progress (0 to 1, clamped). Main thread.

#include "platform/ui/View.h"

namespace platform::companionsetup {

class OYCalvrenProgressView : public ui::View {
    WRIST_RUNTIME_CLASS(OYCalvrenProgressView, ui::View)
public:
    explicit OYCalvrenProgressView(int style = 1, ui::Rect frame = {});
    int style() const { return style_; }
    double currentProgress() const { return progress_; }
    void setCurrentProgress(double progress);
    void draw(ui::Canvas& canvas) const override;

private:
    int style_;
    double progress_ = 0;
};

}  // namespace platform::companionsetup
