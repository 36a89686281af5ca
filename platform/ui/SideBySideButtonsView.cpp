/*
 * Lays out two equal buttons in one row and forwards their taps to replaceable callbacks. The
 * constructor builds and styles both buttons and wires each to a stored action; the setters then
 * only pass values on to the buttons. Width comes from the bounds, while the preferred height
 * depends on the screen variant.
 */
#include "platform/ui/SideBySideButtonsView.h"

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {
constexpr double kGap = 4;
double buttonHeight() { return Screen::main().variant() >= 2 ? 44 : 38; }
}  // namespace

SideBySideButtonsView::SideBySideButtonsView() : View(Rect{}) {
    primary_ = make<Button>(ButtonType::Custom);
    secondary_ = make<Button>(ButtonType::Custom);
    primary_->setKeyword("primary");
    secondary_->setKeyword("secondary");
    for (auto* b : {primary_.get(), secondary_.get()}) {
        b->setBackgroundTint(Color::white(0.2));
        b->setBackgroundCornerRadius(Button::pillCornerRadius());
        b->titleLabel().setFont(Font::system(16, FontWeight::Medium));
    }
    // The handler looks the action up at tap time, so it can be set, replaced or left empty after
    // construction.
    primary_->addTarget([this](Control&) {
        if (primaryAction_) primaryAction_();
    }, ControlEvent::TouchUpInside);
    secondary_->addTarget([this](Control&) {
        if (secondaryAction_) secondaryAction_();
    }, ControlEvent::TouchUpInside);
    addSubview(secondary_);
    addSubview(primary_);
}

void SideBySideButtonsView::setPrimaryButtonTitle(std::string title) { primary_->setTitle(std::move(title)); }
void SideBySideButtonsView::setSecondaryButtonTitle(std::string title) { secondary_->setTitle(std::move(title)); }
void SideBySideButtonsView::setPrimaryButtonEnabled(bool enabled) { primary_->setEnabled(enabled); }
void SideBySideButtonsView::setSecondaryButtonEnabled(bool enabled) { secondary_->setEnabled(enabled); }
bool SideBySideButtonsView::isPrimaryButtonEnabled() const { return primary_->isEnabled(); }
bool SideBySideButtonsView::isSecondaryButtonEnabled() const { return secondary_->isEnabled(); }

Size SideBySideButtonsView::sizeThatFits(Size size) const { return {size.width, buttonHeight()}; }

void SideBySideButtonsView::layoutSubviews() {
    const Rect b = bounds();
    // The gap comes off before halving: a width of 162 gives (162 - 4) / 2 = 79 for each button,
    // with the trailing one starting at 83.
    const double half = (b.width() - kGap) / 2;
    Rect leading{b.x(), b.y(), half, b.height()}, trailing{b.x() + half + kGap, b.y(), half, b.height()};
    // Only the frames swap in a reversed layout; the secondary button still takes the leading
    // side, which is then on the right.
    if (shouldReverseLayoutDirection()) std::swap(leading, trailing);
    secondary_->setFrame(leading);
    primary_->setFrame(trailing);
}

}  // namespace platform::ui
