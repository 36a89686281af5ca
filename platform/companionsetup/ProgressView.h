#pragma once
// The companion setup support library's circular progress view: a ring that fills clockwise
// from the top with the current progress (0 to 1, clamped); style 1 is the full-screen ring,
// style 2 the small one of list headers. Main thread.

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
    // Style 2, the small ring of list headers: 54 by 54; others fill what they are given.
    ui::Size sizeThatFits(ui::Size size) const override;

private:
    int style_;
    double progress_ = 0;
};

}  // namespace platform::companionsetup
