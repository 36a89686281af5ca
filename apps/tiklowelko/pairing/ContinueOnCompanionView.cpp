/*
 * Builds the notice invisible and runs it through its alpha and one timer. Showing it uncovers the
 * backdrop, restarts the timer and fades the whole view in; when the timer fires, the view fades
 * out and the backdrop is hidden once that fade has finished. Both steps call shared(), so the
 * view must be owned by a shared pointer.
 */
#include "apps/tiklowelko/pairing/ContinueOnCompanionView.h"

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Label.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {
constexpr auto kAutoHideDelay = std::chrono::milliseconds(2500);
constexpr double kFade = 0.25;
}  // namespace

OYContinueOnCompanionView::OYContinueOnCompanionView(ui::Rect frame) : View(frame) {
    setUserInteractionEnabled(false);
    setAlpha(0);
    backdropView_ = ui::make<ui::View>();
    backdropView_->setBackgroundColor(ui::Color::black());
    backdropView_->setHidden(true);
    // Added before the text, so that it lies beneath it.
    addSubview(backdropView_);
    explanation_ = ui::make<ui::Label>();
    explanation_->setTextColor(OYMaterialKeyColor());
    explanation_->setFont(ui::Font::system(OYScreenMetric(15, 16, 16, 17)));
    explanation_->setNumberOfLines(0);
    explanation_->setTextAlignment(ui::TextAlignment::Center);
    const platform::bundle::Bundle* main = platform::bundle::Bundle::main();
    // Without a main bundle the key itself is shown.
    explanation_->setText(main ? main->localizedString("CONTINUE_ON_COMPANION", "", "Localizable") : "CONTINUE_ON_COMPANION");
    addSubview(explanation_);
}

void OYContinueOnCompanionView::showViewAnimated(bool animated) {
    backdropView_->setHidden(false);
    // Timers hold the view weakly: a notice that went away hides nothing.
    std::weak_ptr<OYContinueOnCompanionView> weak = std::static_pointer_cast<OYContinueOnCompanionView>(shared());
    // Replaces the timer of an earlier showing, so the stay counts from the latest call.
    autoHideTimer_ = platform::Timer::start(platform::Queue::main(), kAutoHideDelay, platform::Repeat::Once, [weak] {
        if (auto self = weak.lock()) self->autoHide();
    });
    // Starts from the opacity on screen, so a showing during the fade-out turns it round without a
    // jump.
    View::animate(animated ? kFade : 0, 0, View::kBeginFromCurrentState, [this] { setAlpha(1); });
}

void OYContinueOnCompanionView::autoHide() {
    // Emptied at once: during the fade-out no timer counts as pending.
    autoHideTimer_ = platform::Timer();
    std::weak_ptr<OYContinueOnCompanionView> weak = std::static_pointer_cast<OYContinueOnCompanionView>(shared());
    View::animate(kFade, 0, View::kBeginFromCurrentState, [this] { setAlpha(0); }, [weak](bool finished) {
        // A showing that interrupts the fade keeps the backdrop.
        if (auto self = weak.lock(); self && finished) self->backdropView_->setHidden(true);
    });
}

void OYContinueOnCompanionView::layoutSubviews() {
    backdropView_->setFrame(bounds());
    explanation_->setFrame(bounds());
}

}  // namespace tiklowelko
