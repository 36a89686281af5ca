/*
 * Builds the screens of a language change and carries the wearer's answer back to the setup
 * controller. A confirmation screen sits inside its own navigation controller, which is also its
 * delegate, so a button tap runs from the confirmation to that controller, which dismisses itself.
 * After an acceptance the setup controller is told once the dismissal has finished; after a
 * rejection nothing more is sent. The two own each other while the question is open, and the
 * dismissal's completion breaks that tie. A separate screen shows the "setting language" text and
 * tells the setup controller when it is up.
 */
#include "apps/tiklowelko/locale/LanguageChange.h"

#include <cmath>

#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

constexpr double kButtonWidth = 54, kButtonHeight = 32;

// Both confirmation buttons come from here. The action is moved into the tap handler, so it lives
// as long as the button keeps that handler, and whatever it captures lives as long too.
std::shared_ptr<ui::Button> imageButton(const char* image, std::function<void()> action) {
    auto button = ui::Button::withType(ui::ButtonType::Custom);
    auto picture = ui::Image::named(image);
    // A missing image gives a button with no picture that still takes taps. A found one is
    // flattened to white so that it shows on the black background.
    button->setImage(picture ? picture->flatImageWithColor(ui::Color::whiteColor()) : nullptr);
    button->addTarget([action = std::move(action)](ui::Control&) { action(); }, ui::ControlEvent::TouchUpInside);
    return button;
}

// What other components (the accessibility bundle) reach by name.
void exposeMembers() {
    // Both constructors call this, and the static initializer makes the registration run a single
    // time per process, at the first screen built.
    static const bool exposed = [] {
        namespace runtime = platform::runtime;
        using Confirmation = OYLanguageChoiceConfirmationViewController;
        // The lookup result is dereferenced at once, so the class must already be in the registry
        // under its runtime name when the first screen is constructed.
        runtime::Class& confirmation = *runtime::Registry::shared().findMutable(Confirmation::runtimeClass().name());
        runtime::exposeField<Confirmation>(confirmation, "titleLabel", [](const Confirmation& c) { return c.titleLabel(); });
        runtime::exposeField<Confirmation>(confirmation, "acceptButton", [](const Confirmation& c) { return c.acceptButton(); });
        runtime::exposeField<Confirmation>(confirmation, "rejectButton", [](const Confirmation& c) { return c.rejectButton(); });
        runtime::Class& change = *runtime::Registry::shared().findMutable(OYLanguageChangeController::runtimeClass().name());
        runtime::exposeField<OYLanguageChangeController>(change, "choiceController",
                                                         [](const OYLanguageChangeController& c) { return c.choiceController(); });
        return true;
    }();
    (void)exposed;
}

}  // namespace

// Only the base language counts, so a region makes no difference: "ar-EG" is reduced to "ar" and
// gives true, while "de-DE" becomes "de" and gives false.
bool OYLanguageIsRightToLeft(const std::string& language) {
    const std::string base = platform::intlprefs::baseLanguageIdentifierFromIdentifier(language);
    return base == "ar" || base == "he" || base == "fa" || base == "ur";
}

OYLanguageChoiceConfirmationViewController::OYLanguageChoiceConfirmationViewController(std::string language)
    : language_(std::move(language)) {
    exposeMembers();
    titleLabel_ = ui::make<ui::Label>();
    titleLabel_->setText(platform::setupsupport::PSLocalizedStringForLanguage("SET_LANGUAGE_CONFIRMATION", "Localizable", language_));
    // The language's own font is asked for at 15 points. Languages without one get the system
    // font, at 16.5 instead.
    titleLabel_->setFont(OYLanguageFont(language_, 15).value_or(ui::Font::system(16.5)));
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    titleLabel_->setBackgroundColor(ui::Color::clear());
    titleLabel_->setTextColor(ui::Color::whiteColor());
    titleLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
}

void OYLanguageChoiceConfirmationViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view().setBackgroundColor(ui::Color::black());
    // The screen owns its buttons and the buttons own their actions, so a strong pointer here
    // would keep the screen alive forever. Each tap locks the weak pointer and does nothing if the
    // screen is gone.
    std::weak_ptr<ui::ViewController> weak = shared();
    auto self = [weak] { return std::dynamic_pointer_cast<OYLanguageChoiceConfirmationViewController>(weak.lock()); };
    acceptButton_ = imageButton("lang-accept", [self] {
        if (auto screen = self()) screen->accept();
    });
    rejectButton_ = imageButton("lang-reject", [self] {
        if (auto screen = self()) screen->reject();
    });
    view().addSubview(titleLabel_);
    view().addSubview(acceptButton_);
    view().addSubview(rejectButton_);
}

// The label takes everything above a strip of button height, and the buttons sit in the strip's
// corners. In a view of 162 by 197 the label is 165 high, the buttons start at 165 and the right
// one at 108. Accept is on the right for left-to-right languages and on the left for the others,
// so the pair mirrors with the reading direction of the language offered, not of the one in use.
void OYLanguageChoiceConfirmationViewController::viewWillLayoutSubviews() {
    const ui::Rect frame = view().frame();
    titleLabel_->setFrame({frame.origin, {frame.size.width, frame.size.height - kButtonHeight}});
    const double top = frame.size.height - kButtonHeight, right = frame.size.width - kButtonWidth;
    const bool rtl = OYLanguageIsRightToLeft(language_);
    rejectButton_->setFrame({rtl ? right : 0, top, kButtonWidth, kButtonHeight});
    acceptButton_->setFrame({rtl ? 0 : right, top, kButtonWidth, kButtonHeight});
}

// The delegate is cleared once the controller has been dismissed, so a late tap or call ends here
// without effect. The same holds for reject().
void OYLanguageChoiceConfirmationViewController::accept() {
    if (changeDelegate_) changeDelegate_->acceptLanguageChange();
}

void OYLanguageChoiceConfirmationViewController::reject() {
    if (changeDelegate_) changeDelegate_->rejectLanguageChange();
}

OYLanguageChangeController::OYLanguageChangeController() { exposeMembers(); }

// The delegate must be a shared pointer to the finished controller, which is why this is a factory
// and not part of the constructor. It closes an ownership loop: controller to confirmation to
// controller. The loop ends when a dismissal's completion clears the delegate.
std::shared_ptr<OYLanguageChangeController> OYLanguageChangeController::withLanguage(const std::string& language) {
    auto controller = ui::make<OYLanguageChangeController>();
    controller->choiceController_ = ui::make<OYLanguageChoiceConfirmationViewController>(language);
    controller->choiceController_->setChangeDelegate(controller);
    controller->setViewControllers({controller->choiceController_}, false);
    return controller;
}

void OYLanguageChangeController::acceptLanguageChange() {
    // The confirmation holds this controller; let go of it once dismissed.
    auto keep = std::static_pointer_cast<OYLanguageChangeController>(shared());
    // The presenter does the dismissing, so a controller that nobody presents makes this call a
    // no-op and the setup controller hears nothing.
    if (auto* presenting = presentingViewController())
        presenting->dismissViewControllerAnimated(true, [keep] {
            // The captured pointer keeps the controller alive through the animation. Clearing the
            // delegate drops the confirmation's hold on it, and the controller then goes when this
            // closure and any other owners let go.
            keep->choiceController_->setChangeDelegate(nullptr);
            SetupController::sharedSetupController()->languageControllerAlertDone();
        });
}

void OYLanguageChangeController::rejectLanguageChange() {
    auto keep = std::static_pointer_cast<OYLanguageChangeController>(shared());
    if (auto* presenting = presentingViewController())
        presenting->dismissViewControllerAnimated(true, [keep] { keep->choiceController_->setChangeDelegate(nullptr); });
}

// The text is looked up for the language passed in, not the current one, since the screen
// announces a language that is not yet in force.
OYSettingLanguageViewController::OYSettingLanguageViewController(std::string language) : language_(std::move(language)) {
    titleLabel_ = ui::make<ui::Label>();
    titleLabel_->setText(platform::setupsupport::PSLocalizedStringForLanguage("SETTING_LANGUAGE", "Localizable", language_));
    titleLabel_->setFont(OYLanguageFont(language_, 13).value_or(ui::Font::system(11)));
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    titleLabel_->setBackgroundColor(ui::Color::clear());
    titleLabel_->setTextColor(ui::Color::systemGray());
    titleLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
}

void OYSettingLanguageViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view().setBackgroundColor(ui::Color::black());
    view().addSubview(titleLabel_);
    const ui::Size size = view().bounds().size;
    // The label is measured at the full view width and then centred vertically, rounded down to a
    // whole point: a 30 point text in a 197 point view starts at 83, not 83.5. This happens once,
    // on load, so a later change of the view's size does not move it.
    const double height = titleLabel_->sizeThatFits({size.width, 0}).height;
    titleLabel_->setFrame({0, std::floor((size.height - height) * 0.5), size.width, height});
}

void OYSettingLanguageViewController::presentChangingAlertOn(ui::NavigationController& navigation) {
    // The setup controller is told from the completion, so its next step starts after the screen
    // has been presented and not while it is still animating in.
    navigation.presentViewController(shared(), true, [] { SetupController::sharedSetupController()->languageChangeAlertDone(); });
}

}  // namespace tiklowelko
