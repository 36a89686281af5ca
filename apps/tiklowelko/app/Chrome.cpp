/*
 * Builds the restart menu, the black window snapshot and the back control, and leaves a text size
 * in the preferences. A menu request first looks for suppression or a menu already showing, then
 * assembles the two items and a header measured to the window's width. Internal installs also get
 * details from the device and the connection preferences. The screen variant picks the menu's
 * images, the back control's look and the default text size. A confirmed restart goes to the
 * window's delegate.
 */
#include "apps/tiklowelko/app/Chrome.h"

#include <cmath>
#include <limits>

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "libs/prefsync/PreferencesSync.h"
#include "platform/ui/ActionController.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace ui = platform::ui;
namespace setup = platform::companionsetup;

namespace {

// Without a main bundle the key itself is returned, so callers have some text to show.
std::string localized(const char* key) {
    const auto* main = platform::bundle::Bundle::main();
    return main ? main->localizedString(key, "", "Localizable") : std::string(key);
}

// The domain is opened on each call, so a newly built menu shows the current values. A domain that
// cannot be opened and a key that is not set both come back as no value.
std::optional<common::Value> connectionValue(const char* key) {
    auto prefs = common::prefs::Preferences::forDomain(setup::OYCalvrenConnectionIdentifier);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}

// A missing value becomes visible text: with no last failure code stored, the codes line starts
// "Err: (null)".
std::string textOf(const std::optional<common::Value>& value) {
    if (!value) return "(null)";
    if (const std::string* s = value->string()) return *s;
    return value->description();
}

// "Err: <last>[-<registry>][-<messaging>/<first 6 of the identifier>]" for internal test builds.
std::string failureCodesLine() {
    std::string line = "Err: " + textOf(connectionValue(setup::OYCalvrenLastFailureCode));
    if (auto registry = connectionValue(setup::OYCalvrenLastYEFailureCode)) line += "-" + textOf(registry);
    auto identifier = connectionValue(setup::OYCalvrenLastFailedMessageIdentifier);
    const std::string* text = identifier ? identifier->string() : nullptr;
    // Seven characters are needed before the first six are shown: "ABCDEF" adds nothing,
    // "123456789" adds "/123456". The messaging code is read only in this branch, so a short or
    // absent identifier hides that code too. A long identifier without a messaging code gives
    // "-/123456".
    if (text && text->size() >= 7) {
        auto messaging = connectionValue(setup::OYCalvrenLastMessagingFailureCode);
        line += "-" + (messaging ? textOf(messaging) : std::string()) + "/" + text->substr(0, 6);
    }
    return line;
}

// Passed as the height when measuring, so that only the width limits a label and its text can wrap
// onto as many lines as it needs.
constexpr double kUnbounded = std::numeric_limits<double>::max();

// What the accessibility bundle reads by name.
void exposeBackLabel() {
    // The static's initializer runs once per process, so the field is registered a single time
    // however many back controls are made.
    static const bool exposed = [] {
        auto& cls = *platform::runtime::Registry::shared().findMutable(OYUINavBackButtonView::runtimeClass().name());
        platform::runtime::exposeField<OYUINavBackButtonView>(cls, "backLabel", [](const OYUINavBackButtonView& v) { return v.backLabel(); });
        return true;
    }();
    (void)exposed;
}

}  // namespace

std::shared_ptr<ui::ActionController> OYWindow::actionController() {
    // Suppression is tested before the menu on screen, so turning it on withholds even a menu that
    // is still visible.
    if (shouldSuppressPEKAction_) return nullptr;
    // The menu on screen is the window's until it goes away, so a second press finds it visible.
    if (auto shown = shownActionController_.lock(); shown && shown->isVisible()) return shown;
    // Both images stay null for a variant outside 0 to 3. The items are still made, with their
    // titles.
    std::shared_ptr<const ui::Image> resetImage, cancelImage;
    switch (OYScreenVariant()) {
        case 0:
            resetImage = ui::Image::named("pek-reset-compact");
            cancelImage = ui::Image::named("pek-cancel-compact");
            break;
        case 1:
        case 2:
        case 3:
            resetImage = ui::Image::named("pek-reset-regular");
            cancelImage = ui::Image::named("pek-cancel-regular");
            break;
        default: break;
    }
    // The items' actions hold the window weakly, so a menu that is still around does not keep its
    // window alive. If the window is gone, the action does nothing.
    std::weak_ptr<OYWindow> weak = std::static_pointer_cast<OYWindow>(shared());
    ui::ActionItem confirm = ui::ActionItem::actionItemWithImage(resetImage, localized("RESET_OKAY"), [weak] {
        if (auto self = weak.lock()) self->resetConfirm();
    });
    confirm.type = 2;
    ui::ActionItem cancel = ui::ActionItem::actionItemWithImage(cancelImage, localized("RESET_CANCEL"), [weak] {
        if (auto self = weak.lock()) self->resetCancel();
    });
    cancel.type = 1;

    auto header = ui::make<ui::View>();
    header->setBackgroundColor(ui::Color::clear());
    auto title = ui::make<ui::Label>();
    title->setText(localized("RESTART_SETUP"));
    title->setTextAlignment(ui::TextAlignment::Center);
    title->setTextColor(ui::Color::whiteColor());
    title->setBackgroundColor(ui::Color::clear());
    title->setNumberOfLines(0);
    std::string message = localized("RESET_MESSAGE");
    if (setup::OYIsInternalInstall()) {
        auto build = platform::device::Device::shared().property("BuildVersion");
        // A device without the property still gets the line, as "[Build:(null)]".
        message += "\n[Build:" + textOf(build ? std::optional<common::Value>(*build) : std::nullopt) + "]";
    }
    ui::ParagraphStyle paragraph;
    paragraph.hyphenationFactor = 1.0;
    paragraph.alignment = ui::TextAlignment::Center;
    ui::TextAttributes attributes;
    attributes.paragraph = paragraph;
    attributes.font = ui::Font::preferred(ui::TextStyle::Caption2);
    attributes.foreground = ui::Color::whiteColor();
    attributes.background = ui::Color::clear();
    auto body = ui::make<ui::Label>();
    body->setNumberOfLines(0);
    body->setAttributedText(ui::AttributedString(message, attributes));

    // The labels are measured once their text and fonts are set, since the frames below depend on
    // the result. The limit is 8 less than the window's width, and each label is then centred at
    // its own fitted width: in a window 156 wide, a title fitted to 100 starts at (156 - 100) *
    // 0.5 = 28.
    const double width = bounds().width();
    const ui::Size titleSize = title->sizeThatFits({width - 8, kUnbounded});
    const ui::Size bodySize = body->sizeThatFits({width - 8, kUnbounded});
    title->setFrame({(width - titleSize.width) * 0.5, 0, titleSize.width, titleSize.height});
    body->setFrame({(width - bodySize.width) * 0.5, titleSize.height, bodySize.width, bodySize.height});
    // The header reaches to the body's right and bottom edges. A body at x 20 and 116 wide makes
    // it 136 wide.
    header->setFrame({0, 0, body->frame().x() + body->frame().width(), body->frame().y() + body->frame().height()});
    header->addSubview(title);
    header->addSubview(body);

    auto testCodes = connectionValue(setup::OYCalvrenTestDevErrorCodeKey);
    // Both conditions are needed: the stored flag alone shows nothing on an install that is not
    // internal.
    if (setup::OYIsInternalInstall() && testCodes && testCodes->asBool() == true) {
        auto codes = ui::make<ui::Label>();
        codes->setFont(ui::Font::system(11));
        codes->setText(failureCodesLine());
        codes->setTextAlignment(ui::TextAlignment::Center);
        codes->setTextColor(ui::Color::whiteColor());
        const double h = codes->sizeThatFits({0, 0}).height;
        const ui::Rect screen = ui::Screen::main().bounds();
        // The line is as wide as the screen, and its y is counted from the screen's height: 195
        // high with a line of 14 gives 181. The header's own frame, set above, is not enlarged for
        // it.
        codes->setFrame({0, screen.height() - h, screen.width(), h});
        header->addSubview(codes);
    }

    auto controller = ui::make<ui::ActionController>(ui::ActionGroup{{std::move(confirm), std::move(cancel)}, 2});
    controller->setHeaderView(header);
    // Kept weakly, so the caller decides how long the menu lives. The next request gets this same
    // menu only while it exists and is visible, and otherwise a new one is built.
    shownActionController_ = controller;
    return controller;
}

void OYWindow::resetConfirm() {
    // The delegate is held weakly too, and a confirmation after it has gone is dropped.
    if (auto delegate = actionDelegate_.lock()) delegate->actionControllerDidConfirm();
}

std::shared_ptr<const ui::Image> OYWindow::snapshotImage() const {
    ui::ImageContext context(bounds().size, false, ui::Screen::main().scale());
    context.setFillColor(ui::Color::black());
    // The whole area is filled and no view is drawn, so nothing of the window's content reaches
    // the image.
    context.fillRect({{0, 0}, bounds().size});
    return context.image();
}

OYUINavBackButtonView::OYUINavBackButtonView(ui::Rect frame) : View(frame) {
    exposeBackLabel();
    setTintColor(OYKeyGrayColor());
    std::shared_ptr<const ui::Image> image;
    if (OYRequireScreenVariant2Or3()) {
        // The toolkit keeps no artwork of its own: its chevron comes from the app's bundle.
        image = ui::Image::named("status-bar-chevron");
        // As a template the chevron is drawn in the tint set above, not in its own colours. An
        // image that was not found stays null and skips this step.
        if (image) image = image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    } else {
        image = ui::Image::named("chevron-simple");
        if (image) image = image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate)->flippedForRightToLeftLayoutDirection();
    }
    // The image view is made even when no image was found, because layoutSubviews uses it without
    // a null check. The label may be null, and is checked there.
    backImage_ = ui::make<ui::ImageView>(image);
    backImage_->setAlpha(0.65);
    addSubview(backImage_);
    if (!OYScreenVariantIs2Or3()) {
        backLabel_ = ui::make<ui::Label>();
        backLabel_->setText(localized("BACK"));
        backLabel_->setFont(ui::Font::system(15));
        backLabel_->setTextColor(OYKeyGrayColor());
        addSubview(backLabel_);
    }
}

// The chevron sits 5 from the leading edge with the label 2 beyond it. In a width of 75 with an
// image of 10 and a label of 30, left to right puts them at x 5 and 17. Reversed, the image is at
// 75 - 10 - 5 = 60 and the label at 60 - 30 - 2 = 28.
void OYUINavBackButtonView::layoutSubviews() {
    const ui::Size size = frame().size;
    const ui::Size image = backImage_->sizeThatFits({0, 0});
    const ui::Size label = backLabel_ ? backLabel_->sizeThatFits({0, 0}) : ui::Size{};
    const bool reversed = shouldReverseLayoutDirection();
    const double imageX = reversed ? size.width - image.width - 5 : 5;
    // Rounded down to a whole number, then raised by one: an image 12 high in a height of 25 gives
    // 6.5, then 6, then 5.
    backImage_->setFrame({imageX, std::floor((size.height - image.height) * 0.5) - 1, image.width, image.height});
    if (backLabel_) {
        const double labelX = reversed ? imageX - label.width - 2 : imageX + image.width + 2;
        backLabel_->setFrame({labelX, std::floor((size.height - label.height) * 0.5) - 1, label.width, label.height});
    }
}

std::string OYContentSizeCategory() {
    switch (OYScreenVariant()) {
        case 0: return ui::ContentSizeCategory::Small;
        case 1:
        case 2: return ui::ContentSizeCategory::Large;
        case 3: return ui::ContentSizeCategory::ExtraLarge;
        // An unknown variant is logged but still gets a usable category, so the caller has a value
        // to write.
        default:
            setup::kSetupLog.error("IMPORTANT!!! No UIContentSizeCategory defined for OYDeviceVariant!!!");
            return ui::ContentSizeCategory::Large;
    }
}

void OYFixupTextSize() {
    auto domain = common::prefs::Preferences::forDomain(ui::kContentSizeDomain);
    if (!domain) {
        OYSetupLog("Cannot open the text-size preferences: %@", domain.error());
        return;
    }
    if (domain->copyValue(ui::kContentSizeKey)) return;  // the wearer's (or an earlier setup's) choice stays
    const auto* main = platform::bundle::Bundle::main();
    const auto localizations = main ? main->preferredLocalizations() : std::vector<std::string>{};
    const std::string first = localizations.empty() ? std::string() : localizations.front();
    OYSetupLog("App running in %{public}@", first);
    // Only an exact "th" in first place counts. It overrides the variant's size, so variant 0 gets
    // ExtraLarge where it would otherwise get Small.
    const std::string category = first == "th" ? std::string(ui::ContentSizeCategory::ExtraLarge) : OYContentSizeCategory();
    // The write comes before the announcement and the sync, so whoever reacts to either finds the
    // new value. If it fails, neither happens, and the key is still unset for a later call to try
    // again.
    if (auto written = domain->setValue(ui::kContentSizeKey, category); !written) {
        OYSetupLog("Cannot keep the text size: %@", written.error());
        return;
    }
    // A failed post is only logged, and the sync below still runs.
    if (auto posted = platform::notify::post(ui::kContentSizeKey); !posted)
        OYSetupLog("Cannot announce the text size: %@", posted.error());
    prefsync::YPSManager::shared().synchronizeUserDefaultsDomain(ui::kContentSizeDomain, {std::string(ui::kContentSizeKey)});
}

}  // namespace tiklowelko
