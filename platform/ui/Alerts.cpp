/*
 * Builds the alert screens and turns a choice into its effects. The plain alert, the action sheet
 * and the action menu share choiceScreen, whose buttons call back into choose; the side-by-side
 * sheet lays out its own labels and a ready-made buttons view. Each choose first goes through
 * checkChoice, which guards the shared chosen_ flag, and only then runs handlers or starts a
 * dismissal. Where a delegate exists, it is told from the dismissal's completion.
 */
#include "platform/ui/Alerts.h"

#include "platform/ui/ActionController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SideBySideButtonsView.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

std::shared_ptr<Label> centredLabel(const std::string& text, const Font& font) {
    auto label = make<Label>();
    label->setText(text);
    label->setFont(font);
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(TextAlignment::Center);
    label->setNumberOfLines(0);
    label->setLineBreakMode(LineBreakMode::WordWrap);
    return label;
}

// A black screen with the message at the top and one button per choice below it.
std::shared_ptr<View> choiceScreen(const std::string& title, const std::string& message,
                                   const std::vector<std::string>& choices, std::function<void(std::size_t)> chosen) {
    // Stacks downwards from y = 6, and empty texts take no space. With a title 20 high, the
    // message starts at 6 + 20 + 6 = 32. With neither text, the buttons land at 6, 48 and 90, each
    // 38 high with a gap of 4.
    const Rect screen = Screen::main().bounds();
    auto root = make<View>(screen);
    root->setBackgroundColor(Color::black());
    double y = 6;
    for (const auto& [text, font] : {std::pair{title, Font::system(16, FontWeight::Semibold)}, std::pair{message, Font::system(15)}}) {
        if (text.empty()) continue;
        auto label = centredLabel(text, font);
        const Size fitted = label->sizeThatFits({screen.width() - 8, 0});
        label->setFrame({4, y, screen.width() - 8, fitted.height});
        y += fitted.height + 6;
        root->addSubview(label);
    }
    for (std::size_t i = 0; i < choices.size(); ++i) {
        auto button = make<Button>(ButtonType::Custom);
        button->setTitle(choices[i]);
        button->setKeyword(choices[i]);
        button->setBackgroundTint(Color::white(0.2));
        button->setBackgroundCornerRadius(Button::pillCornerRadius());
        button->setFrame({4, y, screen.width() - 8, 38});
        // Both the callback and the index are captured by value, because the button outlives this
        // function's locals.
        button->addTarget([chosen, i](Control&) { chosen(i); }, ControlEvent::TouchUpInside);
        root->addSubview(button);
        y += 42;
    }
    return root;
}

}  // namespace

// Accepts at most one choice. The answered test comes first, so a repeated choice gets that error
// whatever its index. A bad index leaves chosen_ false and the alert can still be answered. The
// flag is set before the caller runs any handler, so a handler that calls choose again is refused.
common::Result<void> Alert::checkChoice(std::size_t index) {
    if (chosen_) return common::fail(common::PlatformError::Invalid, "the alert was answered already");
    if (index >= choiceTitles().size())
        return common::fail(common::PlatformError::Invalid, "the alert has no choice " + std::to_string(index));
    chosen_ = true;
    return {};
}

AlertController::AlertController(std::string title, std::string message, std::string dismissTitle)
    : title_(std::move(title)), message_(std::move(message)), dismissTitle_(std::move(dismissTitle)) {}

void AlertController::loadView() {
    // The buttons keep this callback and belong to the controller's own view, so a strong pointer
    // here would make the controller keep itself alive.
    std::weak_ptr<AlertController> weak = std::static_pointer_cast<AlertController>(shared());
    setView(choiceScreen(title_, message_, choiceTitles(), [weak](std::size_t i) {
        if (auto self = weak.lock()) (void)self->choose(i);
    }));
}

common::Result<void> AlertController::choose(std::size_t index) {
    TRY(checkChoice(index));
    // The completion holds a strong pointer so that the controller still exists when the dismissal
    // ends. The delegate is weak and is looked up only then, so one that has gone by that time is
    // skipped.
    auto self = std::static_pointer_cast<AlertController>(shared());
    dismissViewControllerAnimated(true, [self] {
        if (auto d = self->delegate_.lock()) d->alertControllerDidDismiss(*self);
    });
    return {};
}

AlertSheetController::AlertSheetController(std::vector<AlertSheetItem> actions, std::string message, int style)
    : actions_(std::move(actions)), message_(std::move(message)), style_(style) {}

std::vector<std::string> AlertSheetController::choiceTitles() const {
    std::vector<std::string> titles;
    for (const auto& a : actions_) titles.push_back(a.title);
    return titles;
}

void AlertSheetController::loadView() {
    std::weak_ptr<AlertSheetController> weak = std::static_pointer_cast<AlertSheetController>(shared());
    setView(choiceScreen({}, message_, choiceTitles(), [weak](std::size_t i) {
        if (auto self = weak.lock()) (void)self->choose(i);
    }));
}

common::Result<void> AlertSheetController::choose(std::size_t index) {
    TRY(checkChoice(index));
    auto self = std::static_pointer_cast<AlertSheetController>(shared());
    // The handler runs before the dismissal starts, and the delegate hears of the choice only
    // after it ends. An item without a handler still dismisses the sheet.
    if (actions_[index].handler) actions_[index].handler();
    dismissViewControllerAnimated(true, [self, index] {
        if (auto d = self->delegate_.lock()) d->actionSheetControllerDidDismissWithAction(*self, IndexPath{0, index});
    });
    return {};
}

SideBySideButtonsAlertSheetController::SideBySideButtonsAlertSheetController(std::string title, std::string message,
                                                                             std::shared_ptr<SideBySideButtonsView> buttons)
    : title_(std::move(title)), message_(std::move(message)), buttons_(std::move(buttons)) {}

// The order must match choose, where index 0 is the secondary button. checkChoice also takes its
// upper bound from this list, so buttons_ must not be null.
std::vector<std::string> SideBySideButtonsAlertSheetController::choiceTitles() const {
    return {buttons_->secondaryButton().title(), buttons_->primaryButton().title()};
}

void SideBySideButtonsAlertSheetController::loadView() {
    auto root = make<View>(Screen::main().bounds());
    root->setBackgroundColor(Color::black());
    // The labels are kept as members because their frames are set later, in
    // viewWillLayoutSubviews, which therefore needs loadView to have run.
    titleLabel_ = centredLabel(title_, Font::system(16, FontWeight::Semibold));
    messageLabel_ = centredLabel(message_, Font::system(15));
    root->addSubview(titleLabel_);
    root->addSubview(messageLabel_);
    root->addSubview(buttons_);
    setView(root);
}

void SideBySideButtonsAlertSheetController::viewWillLayoutSubviews() {
    // Texts are placed from the top and the buttons from the bottom. With a title 20 high, the
    // message starts at 6 + 20 + 4 = 30; in a view 200 high, buttons 50 high start at 150.
    const Rect b = view().bounds();
    const Size title = titleLabel_->sizeThatFits({b.width() - 8, 0});
    titleLabel_->setFrame({4, 6, b.width() - 8, title.height});
    const Size message = messageLabel_->sizeThatFits({b.width() - 8, 0});
    messageLabel_->setFrame({4, titleLabel_->frame().maxY() + 4, b.width() - 8, message.height});
    const double h = buttons_->sizeThatFits({b.width(), 0}).height;
    buttons_->setFrame({0, b.height() - h, b.width(), h});
}

common::Result<void> SideBySideButtonsAlertSheetController::choose(std::size_t index) {
    TRY(checkChoice(index));
    Button& button = index == 0 ? buttons_->secondaryButton() : buttons_->primaryButton();
    if (!button.isEnabled()) {
        // checkChoice has already marked the alert as answered. Undoing that lets the wearer
        // choose again after a refused tap.
        chosen_ = false;
        return common::fail(common::PlatformError::Invalid, "that button is disabled");
    }
    // Nothing is dismissed here: the button's own action has to do it.
    button.handleTap();
    return {};
}

ActionController::ActionController(ActionGroup group) : group_(std::move(group)) {}

std::vector<std::string> ActionController::choiceTitles() const {
    std::vector<std::string> titles;
    for (const auto& item : group_.items) titles.push_back(item.title);
    return titles;
}

void ActionController::present() {
    // Returns silently when the menu is already up or when there is no key window with a root
    // controller to present it.
    if (isVisible()) return;
    Window* window = Window::keyWindow();
    if (!window || !window->rootViewController()) return;
    // Clearing the flag lets one menu object be presented and answered again; otherwise
    // checkChoice would refuse each choice after the first.
    chosen_ = false;
    window->rootViewController()->presentViewController(shared(), true);
}

void ActionController::loadView() {
    std::weak_ptr<ActionController> weak = std::static_pointer_cast<ActionController>(shared());
    auto root = choiceScreen({}, {}, choiceTitles(), [weak](std::size_t i) {
        if (auto self = weak.lock()) (void)self->choose(i);
    });
    if (header_) root->addSubview(header_);
    setView(root);
}

void ActionController::viewWillLayoutSubviews() {
    if (!header_) return;
    // The header takes the top; the items move below it.
    const double height = header_->frame().height();
    for (auto& sub : view().subviews())
        if (sub != header_) {
            Rect f = sub->frame();
            if (f.y() < height + 6) f.origin.y = height + 6 + f.y();
            sub->setFrame(f);
        }
}

common::Result<void> ActionController::choose(std::size_t index) {
    TRY(checkChoice(index));
    // The action is copied first because it runs after the dismissal has begun, and the copy stays
    // valid even if that releases the controller. This is the reverse of the sheet's order, where
    // the handler runs before the dismissal.
    auto action = group_.items[index].action;
    dismissViewControllerAnimated(true);
    if (action) action();
    return {};
}

}  // namespace platform::ui
