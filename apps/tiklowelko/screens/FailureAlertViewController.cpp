/*
 * Shows a failure message with two buttons and passes the choice on to a delegate found by
 * selector at run time. The constructor sets the texts and wires both buttons to one handler,
 * which receives 0 or 1; loading the view then styles and places everything once from the root's
 * size. The handler stays silent when the delegate is gone or does not implement the method.
 */
#include "apps/tiklowelko/screens/FailureAlertViewController.h"

#include "platform/ui/CurrentDevice.h"
#include "platform/ui/Label.h"
#include "platform/ui/SideBySideButtonsView.h"
#include "platform/ui/View.h"

namespace tiklowelko {

namespace ui = platform::ui;

// Retry is the primary button and cancel the secondary one, so the order of the last two
// parameters is the reverse of the indexes they report.
OYFailureAlertViewController::OYFailureAlertViewController(std::string title, std::string text, std::string retryButtonText,
                                                           std::string cancelButtonText) {
    titleLabel_ = ui::make<ui::Label>();
    titleLabel_->setText(std::move(title));
    textLabel_ = ui::make<ui::Label>();
    textLabel_->setText(std::move(text));
    buttonsView_ = ui::make<ui::SideBySideButtonsView>();
    buttonsView_->setSecondaryButtonTitle(std::move(cancelButtonText));
    buttonsView_->setPrimaryButtonTitle(std::move(retryButtonText));
    // The actions hold the alert weakly (through its liveness token): a late press after the
    // alert went does nothing.
    std::weak_ptr<void> alive = alive_;
    buttonsView_->setSecondaryButtonAction([this, alive] {
        if (alive.lock()) tappedRetry(0);
    });
    buttonsView_->setPrimaryButtonAction([this, alive] {
        if (alive.lock()) tappedRetry(1);
    });
    buttonsView_->setStyle(2);
}

void OYFailureAlertViewController::viewDidLoad() {
    ui::View& root = view();
    const double w = root.bounds().width();
    // Variant 0 gets 15-point text and higher baselines; the other variants share one set of
    // values.
    const bool smallest = ui::CurrentDevice::current().deviceVariant() == 0;
    root.setBackgroundColor(ui::Color::black());

    // The inset of 3 on each side takes 6 from the width. The top of 0 is provisional, since the
    // baseline call below decides the vertical position.
    titleLabel_->setFrame({3, 0, w - 6, 30});
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    titleLabel_->setTextColor(ui::Color::whiteColor());
    titleLabel_->setFont(ui::Font::system(smallest ? 15 : 16, ui::FontWeight::Medium));
    titleLabel_->setNumberOfLines(2);
    titleLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
    // This comes after the font and frame are set, because where the first baseline lies within
    // the label depends on them.
    titleLabel_->setFirstLineBaselineFrameOriginY(smallest ? 30 : 34);
    root.addSubview(titleLabel_);

    textLabel_->setFrame({3, 0, w - 6, 110});
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    textLabel_->setTextColor(ui::Color::whiteColor());
    textLabel_->setFont(ui::Font::system(smallest ? 15 : 16));
    textLabel_->setNumberOfLines(6);
    textLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
    textLabel_->setFirstLineBaselineFrameOriginY(smallest ? 63 : 69);
    root.addSubview(textLabel_);

    const ui::Rect f = root.frame();
    const double h = buttonsView_->sizeThatFits({f.width(), 0}).height;
    // The bar is as high as it asks to be at full width and sits on the bottom edge: with a root
    // 200 high and a bar of 44 it starts at 156.
    buttonsView_->setFrame({0, f.height() - h, f.width(), h});
    root.addSubview(buttonsView_);
}

// Both buttons end here, cancel with 0 and retry with 1. The delegate is locked once and held for
// the whole call, and the method's presence is checked first because it is optional.
void OYFailureAlertViewController::tappedRetry(std::int64_t index) {
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->respondsTo(kFailureAlertDidSelectSelector)) return;
    auto keep = shared();  // the delegate usually dismisses the alert
    (void)delegate->perform(kFailureAlertDidSelectSelector, {platform::runtime::objectValue(shared()), index});
}

void setButtonsEnabled(ui::SideBySideButtonsView& view, bool enabled) {
    view.setPrimaryButtonEnabled(enabled);
    view.setSecondaryButtonEnabled(enabled);
}

}  // namespace tiklowelko
