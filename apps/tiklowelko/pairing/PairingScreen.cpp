/*
 * Runs the screen shown while the pairing film plays, and leads from it to the lock-on animation
 * or to one of two alternate paths, manual or PIN. Registry and advertising notices drive it: a
 * passcode opens the PIN path, a pairing request closes an open path and then shows the lock-on,
 * and status or key changes may tell automation that pairing can start. A PIN and device can also
 * be left in process-wide state before the screen appears. Callbacks hold the screen through a
 * weak handle, and work that changes the interface from a pairing notice is queued on the main
 * queue.
 */
#include "apps/tiklowelko/pairing/PairingScreen.h"

#include <cstdio>
#include <cstdlib>

#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/core/Time.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/RegistryDevice.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace automation = platform::companionsetup;
namespace companion = platform::companion;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

// A PIN and its device waiting to be handed to the PIN path. It lives outside any screen, so it
// can be filled before one exists; enterPinFlow uses it up, and a disappearing or dismissing
// screen discards it.
struct PendingPin {
    std::optional<std::int64_t> pin;
    std::shared_ptr<companion::RegistryDevice> device;
};
// Process-wide, main thread.
PendingPin& pending() {
    static PendingPin value;
    return value;
}
void clearPending() { pending() = {}; }

// Gives null when the entry is missing or holds an object of another type, so callers must be
// ready for no device.
std::shared_ptr<companion::RegistryDevice> deviceIn(const common::Value& details, const char* key) {
    const common::Value* value = details.find(key);
    return value ? std::dynamic_pointer_cast<companion::RegistryDevice>(runtime::objectIn(*value)) : nullptr;
}

bool testButtonPositions() {
    return automation::OYIsInternalInstall() && OYAppBool("TestMovingButton");
}

}  // namespace

void OYMagnetViewController::registerScreen() {
    // The static's initialiser makes the registration run once per process, however many screens
    // are created.
    static const bool registered = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        cls.adoptProtocol(kWelkoControllerProtocol);
        cls.adoptProtocol("OYAutomationDocumentation");
        cls.addClassMethod("viewsAndActions", [](const runtime::Class&, const common::Array&) {
            return automation::AutomationManager::singleButtonViewsAndActions(automation::OYAutomationStringDummyButton,
                                                                              automation::OYAutomationStringNextView);
        });
        // The receiver's own name is used, so a subclass reports itself. viewDidAppear builds its
        // automation path from the same two parts, class name and default view.
        cls.addClassMethod("subViews", [](const runtime::Class& receiver, const common::Array&) {
            return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView}});
        });
        cls.addClassMethod("documentationDescription", [](const runtime::Class&, const common::Array&) {
            return common::Value("The movie plays on this screen, so there aren't any buttons to press (don't worry about (i) right now)");
        });
        cls.addClassMethod("bugrelComponent", [](const runtime::Class&, const common::Array&) { return common::Value("THIS IS THE BUGREL COMPONENT"); });
        runtime::exposeField<OYMagnetViewController>(cls, "securePairingButton", [](const OYMagnetViewController& s) { return s.securePairingButton_; });
        runtime::exposeField<OYMagnetViewController>(cls, "isInUHPFlow", [](const OYMagnetViewController& s) { return s.isInUHPFlow(); });
        return true;
    }();
    (void)registered;
}

// Replaces both values together, so a PIN from an earlier request cannot be paired with a newer
// device.
void OYMagnetViewController::setPopIntoUHPWithPin(std::optional<std::int64_t> pin, std::shared_ptr<companion::RegistryDevice> device) {
    pending() = {pin, std::move(device)};
}

// Either value counts as pending here, whereas viewDidAppear opens the PIN path only when both are
// there.
bool OYMagnetViewController::hasPendingPin() { return pending().pin.has_value() || pending().device != nullptr; }

std::weak_ptr<OYMagnetViewController> OYMagnetViewController::weakSelf() {
    return std::dynamic_pointer_cast<OYMagnetViewController>(shared());
}

void OYMagnetViewController::observe(const char* name, void (OYMagnetViewController::*handler)(const platform::Notification&)) {
    // The weak handle, not the screen, is captured: a notice that arrives after the screen has
    // gone fails to lock and is ignored. No queue is given for these observers, so handlers that
    // need the main queue go there themselves.
    std::weak_ptr<OYMagnetViewController*> weak = self_;
    observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, std::nullopt,
                                                                                     [weak, handler](const platform::Notification& notice) {
                                                                                         if (auto self = weak.lock()) ((**self).*handler)(notice);
                                                                                     }));
}

OYMagnetViewController::OYMagnetViewController() {
    registerScreen();
    if (automation::OYIsInternalInstall()) {
        std::weak_ptr<OYMagnetViewController*> weak = self_;
        // Made on internal installs only; elsewhere the recognizer stays null, which viewDidLoad
        // checks before adding it.
        magicCodeToggle_ = ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
            if (auto self = weak.lock()) (*self)->toggleMagicCodeType();
        });
        magicCodeToggle_->setNumberOfTapsRequired(3);
    }
    titleLabel()->setFont(ui::Font::system(12, ui::FontWeight::Thin));
    observe(OYAdvertisingControllerPairingStarted, &OYMagnetViewController::pairingStarted);
    observe(companion::YEPairedDeviceRegistryDeviceDidBeginPairingNotification, &OYMagnetViewController::incomingPairingRequest);
    observe(companion::YEPairedDeviceRegistryDeviceDidPairNotification, &OYMagnetViewController::didPair);
    observe(companion::YEPairedDeviceRegistryStatusDidChange, &OYMagnetViewController::tikloRegistryStatusChanged);
    observe(companion::YEPairedDeviceRegistryDeviceDidBeginActivation, &OYMagnetViewController::deviceDidBeginActivation);
    observe(OYAdvertisingControllerGeneratedName, &OYMagnetViewController::generatedName);
    // From creation on, so a key that changes before the view loads still reaches the screen.
    // The manager holds it weakly through the screen's own handle, which dies with the screen.
    OYOutOfBandKeyManager::sharedManager().addObserver(std::shared_ptr<OYOOBKeyObserver>(self_, static_cast<OYOOBKeyObserver*>(this)));
    // Each new screen starts with secure pairing off, whatever an earlier one left behind.
    // showLockOnIfMagicPair relies on this setting to tell the film's pairing from the alternate
    // paths.
    OYAdvertisingController::sharedController().setSecurePairingEnabled(false);

    securePairingButton_ = ui::Button::withType(ui::ButtonType::Custom);
    auto info = ui::Image::named("styledInfo");
    securePairingButton_->setImage(info ? info->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr);
    std::weak_ptr<OYMagnetViewController*> weak = self_;
    securePairingButton_->addTarget(
        [weak](ui::Control&) {
            if (auto self = weak.lock()) (*self)->showHelp();
        },
        ui::ControlEvent::TouchUpInside);
    securePairingButton_->setTintColor(OYWhiteKeyColor());
    securePairingButton_->setChargeEnabled(true);
    securePairingButton_->setCharge(-1.0);
}

OYMagnetViewController::~OYMagnetViewController() {
    // The handle is a member and still alive in the destructor body, so the manager can lock its
    // weak entry and match it against this screen.
    OYOutOfBandKeyManager::sharedManager().removeObserver(this);
    observations_.clear();
    passcodeObservation_.remove();
    // Advertising lasts no longer than the screen: destroying it ends the advertising.
    OYAdvertisingController::sharedController().endAdvertising();
}

// No title means no top button, and updateLayout uses the same answer to decide whether there is
// one to move. Both an internal install and a preference set to true are needed.
std::optional<std::string> OYMagnetViewController::buttonTitle() {
    auto prefs = common::prefs::Preferences::forDomain("com.tamsor.tiklowelko.automationhelper");
    auto show = prefs ? prefs->copyValue("_ShowInternalAutomationUI") : std::nullopt;
    // Internal builds only: the automation path shows the out-of-band key.
    if (!automation::OYIsInternalInstall() || !show || show->asBool() != true) return std::nullopt;
    return std::string("Automation");
}

void OYMagnetViewController::viewDidLoad() {
    OYCenteredTextViewController::viewDidLoad();
    view().addSubview(securePairingButton_);
    if (magicCodeToggle_) view().addGestureRecognizer(magicCodeToggle_);
}

// The button works only once there is an advertising name, since that name is what the manual path
// shows as the device's. It is checked again on appearing, on a registry status change and when a
// name is generated, because the name may come after the screen.
void OYMagnetViewController::refreshSecurePairingButton(const char* when) {
    const bool enabled = !OYAdvertisingController::sharedController().advertisingName().empty();
    securePairingButton_->setEnabled(enabled);
    OYSetupLog("_securePairingButton %{public}s: %{public}s", enabled ? "Enabled" : "Disabled", when);
}

void OYMagnetViewController::viewWillAppear(bool animated) {
    std::weak_ptr<OYMagnetViewController*> weak = self_;
    // Passcode requests are heard only from here until viewWillDisappear, unlike the notices
    // observed since creation. Delivery on the main queue matters because the handler presents a
    // controller directly.
    passcodeObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        companion::YEPairedDeviceRegistryDeviceNeedsPasscode, nullptr, platform::Queue::main(), [weak](const platform::Notification& notice) {
            if (auto self = weak.lock()) (*self)->gotPinAndDevice(notice);
        });
    refreshSecurePairingButton("View Will Appear");
    OYCenteredTextViewController::viewWillAppear(animated);
}

void OYMagnetViewController::viewDidAppear(bool animated) {
    OYCenteredTextViewController::viewDidAppear(animated);
    std::weak_ptr<OYMagnetViewController*> weak = self_;
    const std::string path = std::string(objectClass()->name()) + ":" + automation::OYAutomationStringDefaultView;
    // Queued so that the PIN path is presented after the current appearance callback has returned,
    // not from inside it. The screen may be gone by then, hence the lock.
    platform::Queue::main().async([weak, path] {
        auto self = weak.lock();
        if (!self) return;
        // Covers a PIN and device stored before the screen was up. With only one of them set
        // nothing opens, and the value stays until the screen disappears.
        if (pending().pin && pending().device) (*self)->enterPinFlow();
        if (automation::AutomationManager::OYAutomationTesting())
            automation::AutomationManager::sharedAutomationUtilManager().executeBlock({{automation::OYAutomationStringDummyButton, [] {}}}, path);
    });
}

void OYMagnetViewController::viewWillDisappear(bool animated) {
    passcodeObservation_.remove();
    // By the time the PIN path covers this screen it has already been given its PIN and device, so
    // clearing here only drops values nobody used.
    clearPending();
    OYSetupLog("ViewWillDisappear: Dismissing Alternate path Controllers");
    OYCenteredTextViewController::viewWillDisappear(animated);
}

void OYMagnetViewController::updateLayout() {
    // The base lays out its title and wires its top button; this screen moves both.
    OYCenteredTextViewController::updateLayout();
    const ui::Size screen = ui::Screen::main().bounds().size;
    const double W = screen.width, H = screen.height;
    // The title is measured at the width it will get, so wrapped lines count in its height. With a
    // screen 200 wide it runs from 0.5 to 199.5, half a point in from each side.
    const double fitted = titleLabel()->sizeThatFits({W - 1, H}).height;
    titleLabel()->setFrame({0.5, 0, W - 1, fitted});
    // Only the height on screen changes: the button keeps the x the base class gave it and moves
    // to y 10.
    if (buttonTitle() && button()) {
        button()->sizeToFit();
        button()->setFrame({{button()->frame().origin.x, 10}, button()->frame().size});
    }
    const ui::Size size = securePairingButton_->sizeThatFits({0, 0});
    const bool rtl = ui::isRightToLeftLayout();
    // The button goes in the bottom corner, on the right, or on the left in right-to-left layouts.
    // On a 200 by 240 screen a 30 by 30 button lands at (170, 210), or at (0, 210) when mirrored.
    double x = rtl ? 0 : W - size.width, y = H - size.height;
    if (OYScreenVariantIs2Or3()) {
        const ui::EdgeInsets insets = view().safeAreaInsets();
        x -= insets.right;
        x = rtl ? x + OYScreenVariantExtraInset() : x - OYScreenVariantExtraInset();
        // On these screens the button's top edge sits on the lower edge of the safe area, so the
        // button lies in the strip below it. With a view 240 high and a bottom inset of 40, y is
        // 200.
        y = view().bounds().size.height - insets.bottom;
    }
    securePairingButton_->setFrame({{x, y}, size});
    if (testButtonPositions()) {
        // Seeding with the current second means that layouts within one second pick the same
        // position, while later ones may move the button.
        std::srand(static_cast<unsigned>(common::now().seconds));
        const int r = std::rand();
        // An earlier layout may have hidden the button, so it is shown again before a new position
        // is chosen.
        securePairingButton_->setHidden(false);
        // The remainder runs from 0 to 4: 0 hides the button, 1 to 3 pick the bottom right, top
        // right and top left corners, and 4 falls to the default, bottom left.
        switch (r % 5) {
            case 0: securePairingButton_->setHidden(true); break;
            case 1: securePairingButton_->setFrame({{W - size.width, H - size.height}, size}); break;
            case 2: securePairingButton_->setFrame({{W - size.width, 10}, size}); break;
            case 3: securePairingButton_->setFrame({{0, 10}, size}); break;
            default: securePairingButton_->setFrame({{0, H - size.height}, size}); break;
        }
    }
    titleLabel()->setTextColor(ui::Color::whiteColor());
}

void OYMagnetViewController::buttonPressed(ui::Control&) {
    // A second press while the manual path is up does nothing; dismissal clears the pointer and
    // allows the next one.
    if (manualPathController_) return;
    OYSetupLog("User Entered Sad flow");
    manualPathController_ = ui::make<OYManualPathViewController>();
    manualPathController_->setAlternatePathDelegate(std::dynamic_pointer_cast<OYMagnetViewController>(shared()));
    manualPathController_->setModalPresentationStyle(17);
    std::string hex;
    if (const auto& key = OYOutOfBandKeyManager::sharedManager().oobKey()) {
        hex.reserve(key->size() * 2);
        // Room for two hex digits and the terminator. The zero padding keeps every byte two digits
        // wide, so the bytes 0A and FF become "0AFF" and the text is exactly twice the key's
        // length.
        char byte[3];
        for (auto b : *key) {
            std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(b));
            hex += byte;
        }
    }
    // Only the fact of the conversion is logged, because the text is the secret key itself.
    OYSetupLog("Converted the out-of-band key to text");
    manualPathController_->setBtDataString(hex);
    manualPathController_->setDeviceNameString(setupIdentifier());
    presentViewController(manualPathController_, true);
}

void OYMagnetViewController::enterPinFlow() {
    // While a PIN path is open a further PIN does not replace it or open another; it is just
    // discarded by the clearPending below.
    if (!pinPathController_) {
        // Stays disabled until dismissViewControllerAnimated turns it on again.
        securePairingButton_->setEnabled(false);
        OYSetupLog("User Entered Pin Flow");
        // The path takes the pending values in its constructor, so they must not be cleared before
        // this line.
        pinPathController_ = ui::make<OYPinPathViewController>(pending().pin, pending().device);
        // Made our path's delegate, the path listens for the phone's passcode request and then
        // turns secure pairing on: a phone that asks as soon as the wrist advertises for a
        // passcode reaches it, though this screen stops listening while the path covers it.
        pinPathController_->setAlternatePathDelegate(std::dynamic_pointer_cast<OYMagnetViewController>(shared()));
        pinPathController_->setModalPresentationStyle(17);
        platform::telemetry::tracePoint(kTracePinPathShown);
        // The notice goes out when the presentation completes, and dismissal posts its
        // counterpart, OYMagicCodePairingDidHideUHP.
        presentViewController(pinPathController_, true,
                              [] { platform::NotificationCenter::defaultCenter().post("OYMagicCodePairingDidShowUHP"); });
    }
    clearPending();
}

void OYMagnetViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    // With no alternate path open this is an ordinary dismissal, and the button, secure pairing
    // and notices are left alone.
    if (!pinPathController_ && !manualPathController_) {
        OYCenteredTextViewController::dismissViewControllerAnimated(animated, std::move(completion));
        return;
    }
    // The members are emptied before the animation starts, so a new path can be opened without
    // waiting for it. The completion block's copies keep the old controllers alive until the
    // animation ends; they then lose their delegate before the caller's completion runs.
    auto pin = std::move(pinPathController_);
    auto manual = std::move(manualPathController_);
    pinPathController_.reset();
    manualPathController_.reset();
    clearPending();
    securePairingButton_->setEnabled(true);
    OYAdvertisingController::sharedController().setSecurePairingEnabled(false);
    platform::NotificationCenter::defaultCenter().post("OYMagicCodePairingDidHideUHP");
    platform::telemetry::tracePoint(kTraceAlternatePathHidden);
    OYCenteredTextViewController::dismissViewControllerAnimated(animated, [pin, manual, completion = std::move(completion)] {
        if (pin) pin->setAlternatePathDelegate({});
        if (manual) manual->setAlternatePathDelegate({});
        if (completion) completion();
    });
}

// Empty until there is an advertising name.
std::string OYMagnetViewController::setupIdentifier() { return OYAdvertisingController::sharedController().advertisingName(); }

void OYMagnetViewController::showLockOn() {
    platform::telemetry::tracePoint(kTraceShowLockOn);
    if (alreadyShowedLockOn_) return;
    // Set before the work is queued, so a second call made before the queue runs cannot start the
    // animation twice. Nothing here resets it: a screen shows its lock-on once, though the trace
    // point above records each call.
    alreadyShowedLockOn_ = true;
    std::weak_ptr<OYMagnetViewController*> weak = self_;
    platform::Queue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        OYSetupLog("showing LockOn animation");
        SetupController::sharedSetupController()->showLockedOnAnimation();
        if (auto* delegate = SetupAppDelegate::current()) delegate->takeScreenAssertionExtended(kAssertionPairing);
        OYMagnetViewController& screen = **self;
        // Pairing is under way, so the ways off to another path are taken away along with the bar
        // button.
        screen.navigationItem().setLeftBarButtonItem(nullptr);
        screen.securePairingButton_->setHidden(true);
        screen.securePairingButton_->setEnabled(false);
        OYSetupLog("_securePairingButton Disabled: Incoming Pairing Request");
    });
}

void OYMagnetViewController::showLockOnIfMagicPair() {
    // With secure pairing on nothing is shown from here; for an open alternate path,
    // incomingPairingRequest shows the lock-on once that path is dismissed.
    if (!OYAdvertisingController::sharedController().securePairingEnabled()) showLockOn();
}

void OYMagnetViewController::gotPinAndDevice(const platform::Notification& notice) {
    const auto pin = notice.details.int64At(companion::YEPairedDeviceRegistryPasscodeKey);
    auto device = deviceIn(notice.details, companion::YEPairedDeviceRegistryDevice);
    OYSetupLog("A PIN arrived for %@", device ? device->description() : std::string("(null)"));
    // Without a PIN there is nothing to enter and the notice is dropped. A missing device does not
    // stop the flow, so the path may be given a null one.
    if (!pin) return;
    setPopIntoUHPWithPin(pin, std::move(device));
    enterPinFlow();
}

void OYMagnetViewController::incomingPairingRequest(const platform::Notification& notice) {
    // The block runs after this call has returned, so it takes its own copy of the details instead
    // of a reference to the notice.
    const common::Value details = notice.details;
    std::weak_ptr<OYMagnetViewController*> weak = self_;
    platform::Queue::main().async([weak, details] {
        auto self = weak.lock();
        if (!self) return;
        platform::telemetry::tracePoint(kTracePairingBegan);
        OYSetupLog("Sender: (%@)", details.description());
        // Setup is touched only when the notice carries a dictionary, and the device is recorded
        // before the transaction begins. The device may still be null if the entry is missing.
        if (details.dictionary()) {
            auto device = deviceIn(details, companion::YEPairedDeviceRegistryDevice);
            auto& setup = *SetupController::sharedSetupController();
            setup.setPairedDevice(device);
            setup.calvrenController().beginSetupTransaction();
        }
        OYMagnetViewController& screen = **self;
        if (!screen.isInUHPFlow()) return;
        OYSetupLog("Show lockon for UHP");
        // The lock-on waits for the dismissal to finish, or the path would still cover it. The
        // handle is locked again because the screen can go away during the animation.
        screen.dismissViewControllerAnimated(true, [weak] {
            if (auto again = weak.lock()) (*again)->showLockOn();
        });
    });
}

void OYMagnetViewController::didPair(const platform::Notification& notice) {
    // Taken before the hop, so the queued block needs neither the notice nor the screen.
    const std::string description = notice.details.description();
    platform::Queue::main().async([description] { OYSetupLog("Sender: (%@)", description); });
}

void OYMagnetViewController::tikloRegistryStatusChanged(const platform::Notification& notice) {
    // A notice without a status is logged as 0. The readiness check below does not use this value;
    // it asks the registry itself.
    const std::int64_t status = notice.details.int64At(companion::YEPairedDeviceRegistryStatusKey).value_or(0);
    OYSetupLog("Registry status %lld (%{public}@)", static_cast<long long>(status), companion::PairedDeviceRegistry::statusCodeString(status));
    refreshSecurePairingButton("Tiklo Registry Status Changed");
    checkIfShouldNotifyAutomationReadyToPair();
}

void OYMagnetViewController::deviceDidBeginActivation(const platform::Notification& notice) {
    if (!notice.details.dictionary()) return;
    platform::telemetry::tracePoint(kTraceActivationBegan);
    // The first device found is kept and later notices leave it alone. If a notice held no device
    // the member stays null, so the next notice gets another try.
    if (activationDevice_) return;
    activationDevice_ = deviceIn(notice.details, companion::YEPairedDeviceRegistryDevice);
    if (auto* delegate = SetupAppDelegate::current()) {
        delegate->setDevice(activationDevice_);
        delegate->takeScreenAssertionExtended(kAssertionPairing);
    }
}

void OYMagnetViewController::generatedName(const platform::Notification&) { refreshSecurePairingButton("Generated Name"); }

// The argument can be ignored: the manager stores the key before telling its observers, so the
// check reads the same value from there.
void OYMagnetViewController::oobKeyDidChange(const std::optional<common::Bytes>&) {
    OYSetupLog("The out-of-band key changed");
    checkIfShouldNotifyAutomationReadyToPair();
}

// Key and advertising status can arrive in either order, so both handlers call this and the later
// one completes the set. If the key comes first, the status test returns early and the status
// notice posts. A further change while all three conditions hold posts again.
void OYMagnetViewController::checkIfShouldNotifyAutomationReadyToPair() {
    if (OYAdvertisingController::sharedController().disabledUntilTikloRegistryReset()) return;
    if (!OYOutOfBandKeyManager::sharedManager().oobKey()) return;
    if (companion::PairedDeviceRegistry::shared().status() != companion::kRegistryStatusAdvertising) return;
    automation::AutomationManager::sharedAutomationUtilManager().postOmbrinNotification(automation::OYAutomationStringReadyToPairNotification);
}

void OYMagnetViewController::toggleMagicCodeType() {
    OYSetupLog("Toggle Debug Mode");
    // The watermark toggle also needs the internal interface to be enabled, while the statistics
    // toggle is posted on every triple tap.
    if (OYInternalUIEnabled()) platform::NotificationCenter::defaultCenter().post("ToggleDebugWatermark");
    if (auto posted = platform::notify::post("ToggleMagicCodeStats"); !posted) OYSetupLog("Cannot post the statistics toggle: %@", posted.error());
}

}  // namespace tiklowelko
