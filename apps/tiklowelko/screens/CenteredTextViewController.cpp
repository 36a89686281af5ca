/*
 * Lays out a screen around one centred label with an optional button, and builds styled text views
 * for other screens to use. The constructor prepares the label, loading the view fills it from the
 * subclass's text and decides whether there is a button, and each layout pass then measures and
 * places both. A press travels from the button through a weak reference to the subclass's handler.
 * The free functions at the end are independent of the controller and share two helpers for the
 * view's settings and the paragraph style.
 */
#include "apps/tiklowelko/screens/CenteredTextViewController.h"

#include <cmath>

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextView.h"

namespace tiklowelko {

namespace ui = platform::ui;

// The label exists from construction on, so its accessor works before the view is loaded. Zero
// lines means no limit on the line count.
OYCenteredTextViewController::OYCenteredTextViewController() {
    titleLabel_ = ui::make<ui::Label>();
    titleLabel_->setFont(ui::Font::system(OYScreenMetric(15, 16, 16, 17)));
    titleLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setAdjustsFontSizeToFitWidth(true);
    titleLabel_->setTextColor(ui::Color::whiteColor());
}

// A subclass that does not override this gets a log line and, through the fallback in viewDidLoad,
// an empty label.
std::optional<std::string> OYCenteredTextViewController::titleString() {
    OYSetupLog("%{public}s should be overridden by subclasses", "-[OYCenteredTextViewController titleString]");
    return std::nullopt;
}

void OYCenteredTextViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view().setBackgroundColor(ui::Color::clear());
    // The text is read once, here; a later change in what titleString returns does not reach the
    // label by itself.
    titleLabel_->setText(titleString().value_or(""));
    // Whether there is a button is settled at this moment. If a title appears only later, button_
    // is still null and updateLayout passes it over.
    if (buttonTitle()) {
        button_ = ui::Button::withType(ui::ButtonType::System);
        view().addSubview(button_);
    }
    view().addSubview(titleLabel_);
}

void OYCenteredTextViewController::updateLayout() {
    const ui::Size screen = ui::Screen::main().bounds().size;
    const double padding = textSidePadding();
    const double width = screen.width - 2 * padding;
    // The height is measured at the padded width, since the wrapping and so the number of lines
    // depend on it.
    const double height = titleLabel_->sizeThatFits({width, screen.height}).height;
    // Rounding down keeps the top edge on a whole point: on a screen 200 points high, a text 45
    // high would start at 77.5 and is put at 77.
    const ui::Rect title{padding, std::floor((screen.height - height) * 0.5), width, height};
    // The button's title, unlike the label's text, is read again on each pass. If it has become
    // none, the button keeps its last title and frame.
    if (auto text = buttonTitle(); text && button_) {
        button_->setTitle(*text);
        // Layout runs many times, and without this flag each pass would add one more handler, so
        // that a single press would call buttonPressed repeatedly.
        if (!buttonTargetAdded_) {
            // The controller owns the button and the button owns this handler, so a strong
            // reference here would keep both alive for good.
            std::weak_ptr<ui::ViewController> weak = shared();
            button_->addTarget(
                [weak](ui::Control& sender) {
                    if (auto self = std::dynamic_pointer_cast<OYCenteredTextViewController>(weak.lock())) self->buttonPressed(sender);
                },
                ui::ControlEvent::TouchUpInside);
            buttonTargetAdded_ = true;
        }
        // The fitted size depends on the title set above, and the frame below reuses its width and
        // height.
        button_->sizeToFit();
        // A title at 77 and 45 high ends at 122, which puts the button at 132. When nothing has
        // any height the bottom is 0 and the button goes to 10.
        const double bottom = title.y() + title.height();
        button_->setFrame({button_->frame().x(), bottom > 0 ? bottom + 10 : 10, button_->frame().width(), button_->frame().height()});
    }
    titleLabel_->setFrame(title);
}

namespace {

std::shared_ptr<ui::TextView> centeredTextView(ui::AttributedString text, ui::EdgeInsets insets) {
    auto view = ui::make<ui::TextView>();
    view->setTextColor(ui::Color::whiteColor());
    view->setBackgroundColor(ui::Color::clear());
    view->setEditable(false);
    view->setSelectable(false);
    view->setTextContainerInset(insets);
    view->setAttributedText(std::move(text));
    return view;
}

ui::ParagraphStyle centeredParagraph(double lineHeightMultiple) {
    ui::ParagraphStyle paragraph;
    paragraph.lineHeightMultiple = lineHeightMultiple;
    paragraph.alignment = ui::TextAlignment::Center;
    paragraph.hyphenationFactor = 1.0;
    paragraph.lineBreakMode = ui::LineBreakMode::WordWrap;
    return paragraph;
}

}  // namespace

// An absent text gives null, which callers have to expect; an empty string still gives a view.
std::shared_ptr<ui::TextView> newOYCenteredTextLabel(const std::optional<std::string>& text, double fontSize,
                                                     double lineHeightMultiple, ui::EdgeInsets insets) {
    if (!text) return nullptr;
    ui::TextAttributes attributes;
    attributes.font = ui::Font::system(fontSize, ui::FontWeight::Regular);
    attributes.foreground = ui::Color::whiteColor();
    attributes.paragraph = centeredParagraph(lineHeightMultiple);
    auto view = centeredTextView(ui::AttributedString(*text, attributes), insets);
    view->setFont(*attributes.font);
    view->setLineFragmentPadding(0);
    view->setUsesFontLeading(false);
    return view;
}

// Both parts are required: if either is absent the result is null, not a view with the other part
// alone.
std::shared_ptr<ui::TextView> newOYCenteredTextLabel(const std::optional<std::string>& title, const std::optional<std::string>& text,
                                                     double fontSize, double lineHeightMultiple, double paragraphSpacing,
                                                     ui::EdgeInsets insets) {
    if (!title || !text) return nullptr;
    ui::ParagraphStyle paragraph = centeredParagraph(lineHeightMultiple);
    paragraph.paragraphSpacing = paragraphSpacing;
    ui::TextAttributes heading;
    heading.font = ui::Font::system(fontSize, ui::FontWeight::Semibold);
    heading.foreground = ui::Color::whiteColor();
    heading.paragraph = paragraph;
    // The body starts as a copy of the heading, so colour and paragraph style stay the same and
    // only the weight differs.
    ui::TextAttributes body = heading;
    body.font = ui::Font::system(fontSize, ui::FontWeight::Regular);
    // The line break ends the heading's paragraph, which is what makes the paragraph spacing fall
    // between heading and text.
    ui::AttributedString attributed(*title + "\n", heading);
    attributed.append(*text, body);
    return centeredTextView(std::move(attributed), insets);
}

std::shared_ptr<ui::TextView> newOYCenteredTextLabel(const std::optional<std::string>& title, const std::optional<std::string>& text) {
    return newOYCenteredTextLabel(title, text, OYScreenMetric(15, 16, 16, 17), 1.0, 1.2, {2, 4, 0, 4});
}

}  // namespace tiklowelko
