/*
 * Runs the two text-based pairing paths. On the PIN path the controller stores the PIN and device
 * that a registry notice brings, and once it has appeared it hands the PIN text to its view. The
 * view calls straight back, and the controller passes the PIN on to the registry. Listening starts
 * when a live delegate is attached or the path appears, and stops when the path is about to
 * disappear or the delegate is cleared. The manual path only lays out strings it is given.
 * Cancelling on either path ends at the delegate of whoever presented it.
 */
#include "apps/tiklowelko/pairing/AlternatePaths.h"

#include <cmath>

#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/RegistryDevice.h"
#include "platform/companionsetup/MagicCode.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Text.h"

namespace tiklowelko {

namespace companion = platform::companion;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

std::shared_ptr<ui::Label> centredLabel(double size, ui::Color color) {
    auto label = ui::make<ui::Label>();
    label->setFont(ui::Font::system(size));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setNumberOfLines(0);
    label->setTextColor(color);
    return label;
}

// The caller picks the line count to match the row the label gets in layoutSubviews: 1 for the
// device name in its row 20 high, 0 for the instructions and the data in their rows 50 high.
std::shared_ptr<ui::Label> thinLabel(std::size_t lines) {
    auto label = ui::make<ui::Label>();
    label->setBackgroundColor(ui::Color::clear());
    label->setTextColor(ui::Color::whiteColor());
    label->setFont(ui::Font::system(12, ui::FontWeight::Thin));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setNumberOfLines(lines);
    return label;
}

// A localized text used as a format with string arguments ("%@" each, in order).
std::string formatted(const std::string& format, std::initializer_list<std::string> arguments) {
    // Arguments go straight to the output and are not scanned again, so a "%@" inside an argument
    // stays as text. With "%@ (%@)" and the single argument "A" the result is "A (%@)":
    // placeholders beyond the last argument are copied as they stand, and surplus arguments are
    // ignored.
    std::string out;
    auto next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // At the last character compare sees just that one character, so a trailing "%" does not
        // match and is copied like any other.
        if (format.compare(i, 2, "%@") == 0 && next != arguments.end()) {
            out += *next++;
            // Together with the loop's own increment this steps over both characters of the
            // placeholder.
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

// 1234 becomes "001234" and 0 becomes "000000". A longer number such as 1234567 is logged as an
// error but still returned whole, so the label can receive more than six characters. Neither log
// line contains the PIN.
std::string OYPinDisplayText(std::int64_t pin) {
    std::string text = std::to_string(pin);
    if (text.size() < 6) {
        text = std::string(6 - text.size(), '0') + text;
        OYSetupLog("Padded the PIN to six digits");
    } else if (text.size() > 6) {
        platform::companionsetup::kSetupLog.error("The PIN is longer than six digits");
    }
    return text;
}

// The delegate is held weakly, so once the presenter is gone this does nothing.
void OYAlternatePathViewController::hideAlternatePath() {
    if (auto delegate = alternatePathDelegate_.lock()) delegate->hideAlternatePath();
}

// Both path controllers call this from their constructors, so the item is in place before their
// views load.
void OYAlternatePathViewController::addCancelItem() {
    // The item belongs to this controller's navigation item, so it never outlives it.
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withImage(ui::Image::named("cancelButton"), ui::BarButtonItem::Style::Plain, [this] {
        hideAlternatePath();
    }));
}

// Creates the labels and the button without frames; layoutSubviews places them later. The code
// label stays without a name until setAlternatePathDelegate supplies one.
OYPinFlowView::OYPinFlowView(ui::Rect frame) : View(frame) {
    setBackgroundColor(ui::Color::black());
    const double size = OYScreenMetric(15, 16, 16, 17);
    descriptionLabel_ = centredLabel(size, ui::Color::systemGray());
    descriptionLabel_->setText(OYLocalizedString("MANUAL_INITIAL_INSTRUCTIONS"));
    bluetoothCodeLabel_ = centredLabel(size, OYMaterialKeyColor());
    pinCodeLabel_ = centredLabel(OYScreenMetric(30, 33, 33, 34), OYMaterialKeyColor());
    pinCodeLabel_->setText(" ");
    cancelButton_ = ui::Button::withType(ui::ButtonType::System);
    cancelButton_->setTintColor(OYOrangeWhiteColor());
    cancelButton_->setTitle(OYLocalizedString("DONE"));
    cancelButton_->addTarget([this](ui::Control&) { pressedCancel(); }, ui::ControlEvent::TouchUpInside);
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{descriptionLabel_, bluetoothCodeLabel_, pinCodeLabel_, cancelButton_})
        addSubview(view);
    // The handler holds a plain pointer to this view, which is why the destructor has to remove
    // the observation.
    pairingStarted_ = platform::NotificationCenter::defaultCenter().addObserver(
        OYAdvertisingControllerPairingStarted, nullptr, std::nullopt, [this](const platform::Notification&) { updateCancelButtonEnabledState(); });
    // A function-local static, so the class is extended once per process, when the first view is
    // built. The class must already be in the registry, because the result of the lookup is
    // dereferenced unchecked.
    static const bool exposed = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        runtime::exposeField<OYPinFlowView>(cls, "pinCodeLabel", [](const OYPinFlowView& v) { return v.pinCodeLabel_; });
        runtime::exposeField<OYPinFlowView>(cls, "bluetoothCodeLabel", [](const OYPinFlowView& v) { return v.bluetoothCodeLabel_; });
        runtime::exposeMethod(cls, "beginPairing", &OYPinFlowView::beginPairing);
        // The delegate is any object that is also an alternate-path delegate; another is refused.
        cls.addMethod("setAlternatePathDelegate:", [](runtime::Object& self, const common::Array& arguments) {
            // The receiver arrives as a plain runtime object, so a call on something that is not a
            // PIN view is ignored.
            auto* view = dynamic_cast<OYPinFlowView*>(&self);
            auto delegate = arguments.empty() ? nullptr : std::dynamic_pointer_cast<OYAlternatePathViewControllerDelegate>(runtime::objectIn(arguments[0]));
            // No argument or a null one clears the delegate. An object of an unsuitable type fails
            // the cast and leaves the present delegate in place.
            if (view && (delegate || arguments.empty() || arguments[0].isNull())) view->setAlternatePathDelegate(delegate);
            return common::Value();
        });
        cls.addMethod("switchToPinDisplayModeWithText:", [](runtime::Object& self, const common::Array& arguments) {
            auto* view = dynamic_cast<OYPinFlowView*>(&self);
            if (view && !arguments.empty() && arguments[0].string()) view->switchToPinDisplayModeWithText(*arguments[0].string());
            return common::Value();
        });
        return true;
    }();
    (void)exposed;
}

OYPinFlowView::~OYPinFlowView() { pairingStarted_.remove(); }

// The device name is worked out here, once, from the identifier the delegate reports at this
// moment. If the identifier changes later, the label keeps the old name until a delegate is set
// again.
void OYPinFlowView::setAlternatePathDelegate(std::weak_ptr<OYAlternatePathViewControllerDelegate> delegate) {
    alternatePathDelegate_ = std::move(delegate);
    auto held = alternatePathDelegate_.lock();
    const std::string identifier = held ? held->setupIdentifier() : std::string();
    const common::Dictionary info = platform::companionsetup::OYAdvertisingInfoFromPayload(identifier);
    auto name = info.find(platform::companionsetup::OYCalvrenAdvertisingNameKey);
    // An advertising name that is absent or not a string becomes empty, so the label still shows
    // the surrounding text.
    const std::string shortName = name != info.end() && name->second.string() ? *name->second.string() : std::string();
    // The arguments fill the placeholders in order of appearance, so a translation has to use
    // plain "%@" twice, with the VARDEN_ALL_STRING text first and the short name second.
    bluetoothCodeLabel_->setText(formatted(OYLocalizedString("BRASK_%@_%@"), {OYLocalizedString("VARDEN_ALL_STRING"), shortName}));
    setNeedsLayout();
}

void OYPinFlowView::switchToPinDisplayModeWithText(const std::string& text) {
    pinCodeLabel_->setText(text);
    descriptionLabel_->setText(OYLocalizedString("MANUAL_INSTRUCTIONS"));
    // The frames come from measured text heights, so new text needs a new layout pass.
    setNeedsLayout();
}

// Called as soon as a PIN is shown, without waiting for a tap. delegate_ is the path controller,
// set in its viewDidLoad; before that this only logs.
void OYPinFlowView::beginPairing() {
    OYSetupLog("(UHP) Autostarted Pairing.");
    if (auto delegate = delegate_.lock()) delegate->acceptPIN();
}

// Runs on the pairing-started notice and in each layout pass, so the button becomes usable again
// at the next layout after the controller's flag clears.
void OYPinFlowView::updateCancelButtonEnabledState() {
    cancelButton_->setEnabled(!OYAdvertisingController::sharedController().disabledUntilTikloRegistryReset());
}

// Goes directly to the presenter's delegate, not through delegate_, which serves only to accept
// the PIN.
void OYPinFlowView::pressedCancel() {
    OYSetupLog("(UHP) pressed cancel");
    if (auto delegate = alternatePathDelegate_.lock()) delegate->hideAlternatePath();
}

// Stacks the name, the description and the PIN from the top, tightening the gaps if the
// description would reach the bottom. The heights are measured from the current texts, so setters
// that change a text ask for layout.
void OYPinFlowView::layoutSubviews() {
    const double W = bounds().size.width, H = bounds().size.height;
    const double nh = bluetoothCodeLabel_->sizeThatFits({W, H}).height;
    double top = OYScreenMetric(40, 42, 42, 43);
    const ui::Size button = cancelButton_->sizeThatFits({0, 0});
    const bool rtl = ui::isRightToLeftLayout();
    // In a right-to-left layout the button sits at the right edge: width 200 and a button 40 wide
    // give x = 160. On variants 2 and 3 the extra inset moves it inward from either side, so an
    // inset of 5 gives 155 here, or 5 in a left-to-right layout.
    double x = rtl ? W - button.width : 0, y = 0;
    if (OYScreenVariantIs2Or3()) {
        const double e = OYScreenVariantExtraInset();
        x = rtl ? x - e : x + e;
        y = e;
    }
    cancelButton_->setFrame({{x, y}, button});
    updateCancelButtonEnabledState();
    const double gap = OYScreenMetric(16, 22, 22, 26);
    double dy = top + nh + gap;
    const double dh = descriptionLabel_->sizeThatFits({W, H - dy}).height;
    // Two steps of tightening. Take H = 200, nh = 20, top = 42 and gap = 22, so dy = 84. A
    // description 120 high would end at 204; half the gap gives dy = 73 and an end at 193. One 130
    // high would still end at 203, so top drops to 34 and a quarter of the gap gives dy = 59,
    // ending at 189.
    if (!(dy + dh < H)) {
        ui::ParagraphStyle paragraph;
        paragraph.hyphenationFactor = 1.0;
        paragraph.alignment = ui::TextAlignment::Center;
        paragraph.lineHeightMultiple = 0.97;
        ui::TextAttributes attributes;
        attributes.paragraph = paragraph;
        attributes.font = ui::Font::system(OYScreenMetric(15, 16, 16, 17));
        descriptionLabel_->setAttributedText(ui::AttributedString(OYLocalizedString("MANUAL_INITIAL_INSTRUCTIONS"), attributes));
        dy = top + nh + std::floor(gap * 0.5);
        if (!(dy + dh < H)) {
            top -= 8;
            dy = top + nh + std::floor(gap * 0.25);
        }
    }
    bluetoothCodeLabel_->setFrame({0, top, W, nh});
    descriptionLabel_->setFrame({0, dy, W, dh});
    const double ph = pinCodeLabel_->sizeThatFits({W, H}).height;
    // The smaller of two positions: 8 below the description, or flush with the bottom edge. With H
    // = 200 and ph = 36 the limit is 164, so a description ending at 150 puts the PIN at 158,
    // while one ending at 193 puts it at 164.
    const double py = dy + dh + 8 < H - ph ? dy + dh + 8 : H - ph;
    pinCodeLabel_->setFrame({0, py, W, ph});
}

// A PIN and device given here are only stored; viewDidAppear shows and confirms them. The PIN view
// is made now, not in viewDidLoad, because setAlternatePathDelegate uses it and may run before the
// view loads.
OYPinPathViewController::OYPinPathViewController(std::optional<std::int64_t> pin, std::shared_ptr<companion::RegistryDevice> device)
    : pinCodeValue_(pin), incomingDevice_(std::move(device)) {
    addCancelItem();
    pinFlow_ = ui::make<OYPinFlowView>();
}

void OYPinPathViewController::setAlternatePathDelegate(std::weak_ptr<OYAlternatePathViewControllerDelegate> delegate) {
    OYAlternatePathViewController::setAlternatePathDelegate(delegate);
    // An empty weak pointer counts as expired, so passing one is how a caller stops the listening.
    if (!delegate.expired()) {
        // Listening first: the phone may ask for the passcode the moment the wrist advertises.
        observePasscodeRequests(true);
        OYAdvertisingController::sharedController().setSecurePairingEnabled(true);
        pinFlow_->setAlternatePathDelegate(delegate);
    } else {
        observePasscodeRequests(false);
    }
}

void OYPinPathViewController::viewDidLoad() {
    OYAlternatePathViewController::viewDidLoad();
    // The PIN view confirms through this controller.
    pinFlow_->setDelegate(std::dynamic_pointer_cast<OYPinPathViewController>(shared()));
    pinFlow_->setFrame(view().bounds());
    view().addSubview(pinFlow_);
}

void OYPinPathViewController::observePasscodeRequests(bool observe) {
    // Kept while observing: a request posted between a removal and a new registration would
    // reach neither.
    if (observe && passcodeRequests_) return;
    // Reached with nothing registered or with observe false, so at most one observation exists at
    // a time.
    passcodeRequests_.remove();
    if (!observe) return;
    // Held weakly so that the observation, itself a member of this controller, does not keep the
    // controller alive.
    std::weak_ptr<ui::ViewController> weak = shared();
    // Delivery is tied to the main queue because the handler goes on to change labels.
    passcodeRequests_ = platform::NotificationCenter::defaultCenter().addObserver(
        companion::YEPairedDeviceRegistryDeviceNeedsPasscode, nullptr, platform::Queue::main(), [weak](const platform::Notification& notice) {
            if (auto self = std::dynamic_pointer_cast<OYPinPathViewController>(weak.lock())) self->gotPinAndDevice(notice);
        });
}

void OYPinPathViewController::viewDidAppear(bool animated) {
    // Registers again after viewWillDisappear has removed the observation; on a first appearance
    // with a delegate already attached it changes nothing.
    observePasscodeRequests(true);
    std::weak_ptr<ui::ViewController> weak = shared();
    // Queued so that a PIN stored earlier is processed after this method, with the base class's
    // part, has returned. The stored pair is not cleared by processing, so a later appearance
    // shows and confirms it again.
    platform::Queue::main().async([weak] {
        if (auto self = std::dynamic_pointer_cast<OYPinPathViewController>(weak.lock())) self->processIncomingPinAndDevice();
    });
    OYAlternatePathViewController::viewDidAppear(animated);
}

void OYPinPathViewController::viewWillDisappear(bool animated) {
    observePasscodeRequests(false);
    OYAlternatePathViewController::viewWillDisappear(animated);
}

// Each notice replaces both stored values. One without a passcode, or with a device of another
// type, leaves that half empty, and processIncomingPinAndDevice then does nothing, so a new PIN is
// not combined with an earlier device.
void OYPinPathViewController::gotPinAndDevice(const platform::Notification& notice) {
    const auto pin = notice.details.int64At(companion::YEPairedDeviceRegistryPasscodeKey);
    const common::Value* device = notice.details.find(companion::YEPairedDeviceRegistryDevice);
    pinCodeValue_ = pin;
    incomingDevice_ = device ? std::dynamic_pointer_cast<companion::RegistryDevice>(platform::runtime::objectIn(*device)) : nullptr;
    OYSetupLog("A PIN arrived for %@", incomingDevice_ ? incomingDevice_->description() : std::string("(null)"));
    // Before the path has appeared its appearance shows the PIN.
    if (isAppeared()) processIncomingPinAndDevice();
}

void OYPinPathViewController::processIncomingPinAndDevice() {
    if (!pinCodeValue_ || !incomingDevice_) return;
    OYSetupLog("Took in the PIN");
    // The text is set before beginPairing, which calls acceptPIN synchronously, so the label
    // already holds the PIN when the registry is notified.
    pinFlow_->switchToPinDisplayModeWithText(OYPinDisplayText(*pinCodeValue_));
    pinFlow_->beginPairing();
}

// Reached from the PIN view's beginPairing. The pair is checked again because the method is
// public, and true is returned even when there was nothing to send.
bool OYPinPathViewController::acceptPIN() {
    OYSetupLog("The PIN was accepted");
    if (incomingDevice_ && pinCodeValue_) companion::PairedDeviceRegistry::shared().notifyPasscode(*pinCodeValue_, incomingDevice_);
    return true;
}

// Passes the question up to the presenter; an empty string means there is none.
std::string OYPinPathViewController::setupIdentifier() {
    auto delegate = alternatePathDelegate().lock();
    return delegate ? delegate->setupIdentifier() : std::string();
}

OYMagnetManualFlowView::OYMagnetManualFlowView(ui::Rect frame) : View(frame) {
    setBackgroundColor(ui::Color::black());
    instructions_ = thinLabel(0);
    instructions_->setText(formatted(OYLocalizedString("SAD_PATH_INSTRUCT"), {OYLocalizedString("CALVREN_APP")}));
    deviceName_ = thinLabel(1);
    btData_ = thinLabel(0);
    cancelButton_ = ui::Button::withType(ui::ButtonType::System);
    auto cancel = ui::Image::named("cancelButton");
    // The image lookup may yield null, in which case the button is given no image.
    cancelButton_->setImage(cancel ? cancel->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr);
    cancelButton_->addTarget([this](ui::Control&) { pressedCancel(); }, ui::ControlEvent::TouchUpInside);
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{instructions_, deviceName_, btData_, cancelButton_}) addSubview(view);
}

// The prefix is fixed text and not localized, unlike the instructions.
void OYMagnetManualFlowView::setDeviceNameString(const std::string& name) { deviceName_->setText("QOLT: " + name); }

void OYMagnetManualFlowView::setBtDataString(const std::string& data) { btData_->setText("BT: " + data); }

// The delegate is the manual path controller, which forwards the call to its own presenter.
void OYMagnetManualFlowView::pressedCancel() {
    if (auto delegate = manualPathDelegate_.lock()) delegate->hideAlternatePath();
}

// Fixed rows below the button, whatever the text lengths. With a button 30 high the instructions
// span 30 to 80, the name 85 to 105 and the data 110 to 160.
void OYMagnetManualFlowView::layoutSubviews() {
    const ui::Size button = cancelButton_->sizeThatFits({0, 0});
    const double W = bounds().size.width;
    cancelButton_->setFrame({{0, 0}, button});
    instructions_->setFrame({0, button.height, W, 50});
    deviceName_->setFrame({0, button.height + 55, W, 20});
    btData_->setFrame({0, button.height + 80, W, 50});
}

// The view exists from construction on, because the string setters in the header dereference it
// and may be called before the view loads.
OYManualPathViewController::OYManualPathViewController() {
    addCancelItem();
    manualView_ = ui::make<OYMagnetManualFlowView>();
}

void OYManualPathViewController::viewDidLoad() {
    OYAlternatePathViewController::viewDidLoad();
    manualView_->setManualPathDelegate(std::dynamic_pointer_cast<OYManualPathViewController>(shared()));
    manualView_->setFrame(view().bounds());
    view().addSubview(manualView_);
}

// Answers from the advertising controller, whereas the PIN path asks its presenter.
std::string OYManualPathViewController::setupIdentifier() { return OYAdvertisingController::sharedController().advertisingName(); }

}  // namespace tiklowelko
