/*
 * Builds and runs a launch screen with a single OK action and an info pane that it presents over
 * itself. The ways forward (button, countdown, automation block and PIN notice) end in a call to
 * the flow's delegate, after the countdown has been shut off for the process. Showing the pane
 * only suspends the countdown; the pane reports back through a weak parent pointer, and the launch
 * screen then dismisses it and counts afresh. Both classes also register themselves once with the
 * runtime registry, so automation can look up their views and actions by name.
 */
#include "apps/tiklowelko/pairing/CompanionHandOffScreens.h"

#include <chrono>
#include <cmath>

#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/PairingScreen.h"
#include "apps/tiklowelko/screens/CenteredTextViewController.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/RegistryDevice.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextView.h"

namespace tiklowelko {

namespace automation = platform::companionsetup;
namespace companion = platform::companion;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

constexpr int kFullScreenPresentation = 17;
constexpr ui::EdgeInsets kTitleInsets{2, 0, 2, 0};

// Main thread only.
bool& autoAdvancedFlag() {
    // A function-local static gives all launch screens one shared flag. cleanupAutoAdvanceTimer()
    // sets it, and only resetAutoAdvancedForTesting() clears it.
    static bool advanced = false;
    return advanced;
}

// The closure keeps the pointer, not a copy of the text, so description must outlive the class
// entry; the callers pass string literals.
void addStandardDocumentation(runtime::Class& cls, const char* description) {
    cls.adoptProtocol("OYAutomationDocumentation");
    cls.addClassMethod("documentationDescription", [description](const runtime::Class&, const common::Array&) {
        return common::Value(description);
    });
    cls.addClassMethod("bugrelComponent", [](const runtime::Class&, const common::Array&) { return common::Value("THIS IS THE BUGREL COMPONENT"); });
}

}  // namespace

// The launch screen.

void OYLaunchCalvrenViewController::registerScreen() {
    // The static's initializer runs on the first call only, so constructing many screens registers
    // the methods once. The class must already be in the registry, because the lookup result is
    // dereferenced unchecked.
    static const bool registered = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        cls.adoptProtocol(kWelkoControllerProtocol);
        cls.addClassMethod(kControllerNeedsToRunSelector, [](const runtime::Class&, const common::Array&) { return common::Value(true); });
        addStandardDocumentation(cls, "Start pairing screen.  goes to the movie next");
        cls.addClassMethod("viewsAndActions", [](const runtime::Class&, const common::Array&) {
            return automation::AutomationManager::singleButtonViewsAndActions(automation::OYAutomationStringStartPairingButton,
                                                                              automation::OYAutomationStringNextView);
        });
        // Each entry pairs a class name with a view name. The first uses the receiver's name, so a
        // subclass asked the same question would report itself.
        cls.addClassMethod("subViews", [](const runtime::Class& receiver, const common::Array&) {
            return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView},
                                               common::Array{std::string(OYWhereIsCalvrenViewController::runtimeClass().name()),
                                                             automation::OYAutomationStringDefaultView}});
        });
        using Self = OYLaunchCalvrenViewController;
        // These closures can read private members because they are written inside a member
        // function of the same class.
        runtime::exposeField<Self>(cls, "_okButton", [](const Self& s) { return s.okButton_; });
        runtime::exposeField<Self>(cls, "_titleLabel", [](const Self& s) { return s.titleLabel_; });
        runtime::exposeField<Self>(cls, "_appIcon", [](const Self& s) { return s.appIcon_; });
        // A receiver of another type fails the cast, and the call then returns an empty value
        // without doing anything.
        cls.addMethod("viewDidLoad", [](runtime::Object& self, const common::Array&) {
            if (auto* screen = dynamic_cast<Self*>(&self)) screen->viewDidLoad();
            return common::Value();
        });
        // Registering the pane from here makes it known before any pane exists. The pane's
        // registration must not call back into this function: re-entering a static that is still
        // being initialized is undefined behaviour.
        OYWhereIsCalvrenViewController::registerScreen();
        return true;
    }();
    (void)registered;
}

OYLaunchCalvrenViewController::OYLaunchCalvrenViewController() { registerScreen(); }

// Cancels only this screen's timer and leaves the process-wide flag alone, so a screen destroyed
// before it advanced does not use up the countdown.
OYLaunchCalvrenViewController::~OYLaunchCalvrenViewController() { pauseAutoAdvanceTimer(); }

bool OYLaunchCalvrenViewController::autoAdvanced() { return autoAdvancedFlag(); }
void OYLaunchCalvrenViewController::resetAutoAdvancedForTesting() { autoAdvancedFlag() = false; }

// Size and line spacing are parameters because layout calls this again with tighter values when
// the text is too tall.
std::shared_ptr<ui::TextView> OYLaunchCalvrenViewController::makeTitleLabel(double fontSize, double lineHeightMultiple) const {
    return newOYCenteredTextLabel(OYLocalizedString("LAUNCH_CALVREN"), fontSize, lineHeightMultiple, kTitleInsets);
}

void OYLaunchCalvrenViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    titleLabel_ = makeTitleLabel(OYScreenMetric(14, 16, 16, 17), 1.0);
    setAutomaticallyAdjustsScrollViewInsets(false);
    appIcon_ = ui::make<ui::ImageView>(ui::Image::named("ridarApp"));

    // Variants 2 and 3 get a filled pill with black text. The others get orange text here and
    // their background picture in viewWillLayoutSubviews(), where the button's width is known.
    if (OYScreenVariantIs2Or3()) {
        okButton_ = ui::make<ui::Button>(ui::ButtonType::Custom, ui::Rect{0, 0, 0, 0});
        okButton_->setBackgroundTint(OYOrangeKeyColor());
        okButton_->setBackgroundCornerRadius(ui::Button::pillCornerRadius());
        okButton_->setTitleColor(ui::Color::black());
    } else {
        okButton_ = ui::make<ui::Button>();
        okButton_->setTitleColor(OYOrangeKeyColor());
    }
    okButton_->setTitle(OYLocalizedString("OK_LAUNCH_CALVREN"));
    // The screen owns the button and the button owns its handler, so a strong capture would form a
    // cycle and the screen would never be freed. The countdown and the automation block use the
    // same pattern.
    std::weak_ptr<ui::ViewController> weak = shared();
    okButton_->addTarget(
        [weak](ui::Control&) {
            if (auto self = std::dynamic_pointer_cast<OYLaunchCalvrenViewController>(weak.lock())) self->controllerDone();
        },
        ui::ControlEvent::TouchUpInside);
    okButton_->setCharge(-1.0);

    auto info = ui::BarButtonItem::withImage(ui::Image::named("styledInfo"), ui::BarButtonItem::Style::Plain, [weak] {
        if (auto self = std::dynamic_pointer_cast<OYLaunchCalvrenViewController>(weak.lock())) self->showWhereIsCalvrenPane();
    });
    info->setTintColor(OYWhiteKeyColor());
    if (OYScreenVariantIs2Or3()) {
        auto space = ui::BarButtonItem::withSystemItem(ui::BarButtonItem::SystemItem::FixedSpace);
        space->setWidth(OYScreenVariantExtraInset());
        navigationItem().setRightBarButtonItems({space, info});
    } else {
        navigationItem().setRightBarButtonItem(info);
    }

    view().setTintColor(OYMaterialKeyColor());
    view().setBackgroundColor(ui::Color::clear());
    view().addSubview(appIcon_);
    if (titleLabel_) view().addSubview(titleLabel_);
    view().addSubview(okButton_);
}

void OYLaunchCalvrenViewController::viewWillLayoutSubviews() {
    ViewController::viewWillLayoutSubviews();
    // No button means viewDidLoad() has not built the views yet. It creates the icon before the
    // button, so past this check the icon exists too.
    if (!okButton_) return;
    const double W = view().bounds().size.width, H = view().bounds().size.height;
    const double bh = OYScreenMetric(31, 32.5, 40, 44), m = OYScreenMetric(0, 1, 3, 3);
    if (OYScreenVariantIs2Or3()) {
        const double e = OYScreenVariantExtraInset();
        // The button is inset by e on both sides and sits m above the bottom: with W 180, H 200, e
        // 10, bh 40 and m 3 it starts at (10, 157) and is 160 wide.
        okButton_->setFrame({e, H - bh - m, W - 2 * e, bh});
    } else {
        // The picture is drawn at exactly the size given to the button's frame below and at the
        // screen's scale. Keep the two sizes equal when changing either. It is redrawn on each
        // layout pass, so it follows a change of width.
        ui::ImageContext context({W - 2 * m, bh}, false, ui::Screen::main().scale());
        context.setFillColor(OYOrangeKeyColor().withAlpha(0.15));
        context.fillRoundedRect({0, 0, W - 2 * m, bh}, OYScreenMetric(7, 8.5, 8.5, 9.5));
        okButton_->setFrame({m, H - bh - m, W - 2 * m, bh});
        okButton_->setBackgroundImage(context.image());
    }
    const ui::Size icon = appIcon_->sizeThatFits({0, 0});
    // Rounding down keeps the icon on a whole coordinate: with W 187 and an icon 60 wide, 63.5
    // becomes 63.
    appIcon_->setFrame({std::floor((W - icon.width) / 2), OYScreenMetric(30, 32.5, 32.5, 33.5), icon.width, icon.height});

    if (!titleLabel_) return;
    const double iconBottom = appIcon_->frame().origin.y + appIcon_->frame().size.height;
    // The title may use only the gap between the icon's bottom and the button's top, so both
    // frames must be set before this point.
    const double space = okButton_->frame().origin.y - iconBottom;
    double height = titleLabel_->sizeThatFits({W, space}).height;
    const ui::Size room{W, space};
    // An empty rebuiltFor_ compares unequal to any size, so the first overflow always rebuilds.
    // After that, only a different room allows another attempt. The value is stored before the new
    // label is added, so the layout pass this causes already finds it.
    if (height > space && rebuiltFor_ != room) {
        rebuiltFor_ = room;
        titleLabel_->removeFromSuperview();
        // Ordered from the mildest change to the strongest. Taking the first metric column, the
        // label starts at 14 with spacing 1.0, then tries 14 at 0.8, 13 at 1.0 and 13 at 0.8. The
        // first that fits wins; if none does, the last one stays.
        const std::pair<double, double> tries[] = {{OYScreenMetric(14, 16, 16, 17), 0.8},
                                                   {OYScreenMetric(13, 15, 15, 16), 1.0},
                                                   {OYScreenMetric(13, 15, 15, 16), 0.8}};
        for (const auto& [size, multiple] : tries) {
            titleLabel_ = makeTitleLabel(size, multiple);
            height = titleLabel_->sizeThatFits({W, space}).height;
            if (height <= space) break;
        }
        // Only the chosen label joins the view; each rejected one is released when titleLabel_ is
        // assigned again.
        view().addSubview(titleLabel_);
    }
    // Centres the text in the gap: with the icon's bottom at 90, a space of 70 and a height of 50,
    // y is 100. A text 80 high would get y 85 and stick out by 5 at both ends.
    titleLabel_->setFrame({0, iconBottom + (space - height) / 2, W, height});
}

// The observation lasts from here until viewWillDisappear(), so a PIN notice is acted on only
// while this screen is showing.
void OYLaunchCalvrenViewController::viewDidAppear(bool animated) {
    std::weak_ptr<ui::ViewController> weak = shared();
    passcodeObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        companion::YEPairedDeviceRegistryDeviceNeedsPasscode, nullptr, std::nullopt, [weak](const platform::Notification& notice) {
            if (auto self = std::dynamic_pointer_cast<OYLaunchCalvrenViewController>(weak.lock())) self->gotPinAndDevice(notice);
        });
    startAutoAdvanceTimer();
    ViewController::viewDidAppear(animated);
    if (automation::AutomationManager::OYAutomationTesting()) {
        // The path has the form "class name:view name" and uses the object's runtime class. The
        // block is keyed by the button's automation name and does the same as a tap on OK.
        const std::string path = std::string(objectClass()->name()) + ":" + automation::OYAutomationStringDefaultView;
        automation::AutomationManager::sharedAutomationUtilManager().executeBlock(
            {{automation::OYAutomationStringStartPairingButton,
              [weak] {
                  if (auto self = std::dynamic_pointer_cast<OYLaunchCalvrenViewController>(weak.lock())) self->controllerDone();
              }}},
            path);
    }
}

void OYLaunchCalvrenViewController::viewWillDisappear(bool animated) {
    passcodeObservation_.remove();
    ViewController::viewWillDisappear(animated);
    // This is a pause, not a cleanup: a screen that is left without advancing counts the full time
    // again when it reappears.
    pauseAutoAdvanceTimer();
}

// The countdown is ended first, so whatever the delegate does next, including bringing this screen
// back, cannot start it again. The resetting mark is also cleared before the delegate runs.
void OYLaunchCalvrenViewController::controllerDone() {
    cleanupAutoAdvanceTimer();
    SetupController::sharedSetupController()->setIsResetting(false);
    if (delegate_) delegate_->welkoControllerDone(*this);
}

void OYLaunchCalvrenViewController::gotPinAndDevice(const platform::Notification& notice) {
    const auto pin = notice.details.int64At(companion::YEPairedDeviceRegistryPasscodeKey);
    const common::Value* value = notice.details.find(companion::YEPairedDeviceRegistryDevice);
    // A missing entry or an object of another type gives a null device. That does not stop the
    // flow, since only the PIN is required.
    auto device = value ? std::dynamic_pointer_cast<companion::RegistryDevice>(runtime::objectIn(*value)) : nullptr;
    OYSetupLog("A PIN arrived for %@", device ? device->description() : std::string("(null)"));
    // Tests whether a PIN is present, not its value, so a PIN of 0 still goes through. Without one
    // the notice is only logged and the countdown keeps running.
    if (pin) enterPinFlow(*pin, std::move(device));
}

void OYLaunchCalvrenViewController::enterPinFlow(std::int64_t pin, std::shared_ptr<companion::RegistryDevice> device) {
    OYAdvertisingController::sharedController().setSecurePairingEnabled(true);
    cleanupAutoAdvanceTimer();
    SetupController::sharedSetupController()->setIsResetting(false);
    // The PIN and device are handed over through a static call, as no pairing screen instance is
    // at hand here. This has to come before the delegate call, which asks for that screen. The
    // device pointer is moved from and must not be used afterwards.
    OYMagnetViewController::setPopIntoUHPWithPin(pin, std::move(device));
    if (delegate_) delegate_->welkoControllerDone(*this, kPairingScreen);
}

void OYLaunchCalvrenViewController::showWhereIsCalvrenPane() {
    // Otherwise the countdown could move the flow on underneath the pane while the wearer is
    // reading it.
    pauseAutoAdvanceTimer();
    auto pane = ui::make<OYWhereIsCalvrenViewController>();
    // The pane stores this as a weak pointer, so it does not keep the launch screen alive.
    pane->setParentController(std::dynamic_pointer_cast<OYLaunchCalvrenViewController>(shared()));
    pane->setModalPresentationStyle(kFullScreenPresentation);
    presentViewController(pane, true);
}

void OYLaunchCalvrenViewController::dismissWhereIsCalvrenViewController(OYWhereIsCalvrenViewController&) {
    dismissViewControllerAnimated(true);
    // The count restarts from the full time instead of resuming. If viewDidAppear() also starts
    // it, the second call finds a timer in place and does nothing.
    startAutoAdvanceTimer();
}

void OYLaunchCalvrenViewController::startAutoAdvanceTimer() {
    // Makes repeated calls harmless: a timer already held is not replaced, and once the shared
    // flag is set no new one starts.
    if (autoAdvanceTimer_ || autoAdvancedFlag()) {
        OYSetupLog("Skipping auto-advance.");
        return;
    }
    OYSetupLog("Will advance in 15 seconds");
    std::weak_ptr<ui::ViewController> weak = shared();
    // std::chrono::seconds counts whole seconds, so the double is cut to an int: 15 stays 15, but
    // a value such as 2.5 would become 2.
    autoAdvanceTimer_ = platform::Timer::start(platform::Queue::main(), std::chrono::seconds(static_cast<int>(kAutoAdvanceSeconds)),
                                               platform::Repeat::Once, [weak] {
                                                   if (auto self = std::dynamic_pointer_cast<OYLaunchCalvrenViewController>(weak.lock()))
                                                       self->controllerDone();
                                               });
}

void OYLaunchCalvrenViewController::pauseAutoAdvanceTimer() {
    if (autoAdvanceTimer_) autoAdvanceTimer_.cancel();
    // Dropping the handle as well as cancelling lets startAutoAdvanceTimer() begin again and makes
    // autoAdvanceTimerPending() return false.
    autoAdvanceTimer_ = {};
}

// The final counterpart of pauseAutoAdvanceTimer(): with the flag set, later appearances of the
// launch screen skip the countdown.
void OYLaunchCalvrenViewController::cleanupAutoAdvanceTimer() {
    autoAdvancedFlag() = true;
    pauseAutoAdvanceTimer();
}

// The where-is pane.

void OYWhereIsCalvrenViewController::registerScreen() {
    // Runs once, whether reached first from the launch screen's registration or from this class's
    // constructor.
    static const bool registered = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        addStandardDocumentation(cls, "Info screen for the launch calvren view controller");
        cls.addClassMethod("viewsAndActions", [](const runtime::Class&, const common::Array&) {
            // The launch screen's name is looked up when the method is called, not during
            // registration, and the Done action is described as leading back to that screen.
            const std::string launch(OYLaunchCalvrenViewController::runtimeClass().name());
            return automation::AutomationManager::singleButtonViewsAndActionsLeadingTo(
                automation::OYAutomationStringDoneButton,
                automation::AutomationManager::viewInClass(launch, launch, automation::OYAutomationStringDefaultView, 1.0));
        });
        cls.addClassMethod("subViews", [](const runtime::Class& receiver, const common::Array&) {
            return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView}});
        });
        return true;
    }();
    (void)registered;
}

OYWhereIsCalvrenViewController::OYWhereIsCalvrenViewController() {
    registerScreen();
    // Created in the constructor so that contentScrollView() returns a real view even before
    // viewDidLoad() has run.
    contentScrollView_ = ui::make<ui::ScrollView>();
    contentScrollView_->setCrownInputScrollDirection(ui::CrownScrollDirection::Vertical);
}

// All frames are worked out once from the bounds at load time. The class has no layout override,
// so a later change of bounds does not move them.
void OYWhereIsCalvrenViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const double W = view().bounds().size.width;
    // Added before the scroll view and outside it, so the black area lies behind the content and
    // stays still while that scrolls.
    auto background = ui::make<ui::View>(view().bounds());
    background->setBackgroundColor(ui::Color::black());
    view().addSubview(background);

    cancelButton_ = ui::Button::withType(ui::ButtonType::System);
    cancelButton_->setTintColor(OYOrangeWhiteColor());
    std::weak_ptr<ui::ViewController> weak = shared();
    cancelButton_->addTarget(
        [weak](ui::Control&) {
            if (auto self = std::dynamic_pointer_cast<OYWhereIsCalvrenViewController>(weak.lock())) self->dismissView();
        },
        ui::ControlEvent::TouchUpInside);
    cancelButton_->setTitle(OYLocalizedString("DONE"));
    const ui::Size button = cancelButton_->sizeThatFits({0, 0});

    // Stays null for a variant outside 0 to 3; the image view is then given a null image and no
    // lookup by name takes place.
    const char* iconName = nullptr;
    switch (OYScreenVariant()) {
        case 0: iconName = "ridarAppLaunch-compact"; break;
        case 1: iconName = "ridarAppLaunch-regular"; break;
        case 2:
        case 3: iconName = "ridarAppLaunch-k7t2"; break;
        default: break;
    }
    appIcon_ = ui::make<ui::ImageView>(iconName ? ui::Image::named(iconName) : nullptr);
    ui::Size icon = appIcon_->sizeThatFits({0, 0});
    if (OYScreenVariant() == 0) {
        // Shrinks the icon to 80 percent and rounds down to whole device pixels: at scale 2, a
        // width of 53 gives 42.4, or 84.8 pixels, which becomes 84 pixels or 42.
        const double s = ui::Screen::main().scale();
        icon = {std::floor(icon.width * 0.8 * s) / s, std::floor(icon.height * 0.8 * s) / s};
    }

    titleLabel_ = newOYCenteredTextLabel(OYLocalizedString("WHERE_IS_CALVREN"), OYLocalizedString("WHERE_IS_CALVREN_DETAIL"));
    // Stays zero when there is no label, so the content height below still adds up.
    ui::Size text{0, 0};
    if (titleLabel_) {
        // The label sits inside contentScrollView_ at its full measured height, so the outer view
        // does the scrolling.
        titleLabel_->setScrollEnabled(false);
        text = titleLabel_->sizeThatFits({W, 0});
    }
    contentScrollView_->addSubview(appIcon_);
    if (titleLabel_) contentScrollView_->addSubview(titleLabel_);
    contentScrollView_->addSubview(cancelButton_);

    const bool rightToLeft = ui::isRightToLeftLayout();
    // Done sits at the leading edge: with W 180 and a button 50 wide, x is 0, or 130 in a
    // right-to-left layout. With an extra inset of 8, these become 16 and 114.
    double x = rightToLeft ? W - button.width : 0, y = 0, padding = 0;
    if (OYScreenVariantIs2Or3()) {
        const double e = OYScreenVariantExtraInset();
        x += rightToLeft ? -2 * e : 2 * e;
        y = e;
        // Matches the downward shift in y, so the content height ends exactly at the text's
        // bottom. With button 30, icon 40, text 100 and inset 8, the height is 198; the text
        // starts at 98 and ends at 198.
        padding = e;
        contentScrollView_->setContentInsetAdjustmentBehavior(2);
    }
    contentScrollView_->setFrame(view().bounds());
    contentScrollView_->setContentSize({W, button.height + 5 + icon.height + 15 + text.height + padding});
    cancelButton_->setFrame({x, y, button.width, button.height});
    appIcon_->setFrame({std::floor((W - icon.width) / 2), y + button.height + 5, icon.width, icon.height});
    if (titleLabel_)
        titleLabel_->setFrame({std::floor((W - text.width) / 2), appIcon_->frame().origin.y + icon.height + 15, text.width, text.height});
    view().addSubview(contentScrollView_);
}

void OYWhereIsCalvrenViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    contentScrollView_->becomeFirstResponder();
    contentScrollView_->flashCrownIndicator();
    if (automation::AutomationManager::OYAutomationTesting()) {
        std::weak_ptr<ui::ViewController> weak = shared();
        // Same path form as on the launch screen; in a test run the block takes the place of a tap
        // on Done.
        const std::string path = std::string(objectClass()->name()) + ":" + automation::OYAutomationStringDefaultView;
        automation::AutomationManager::sharedAutomationUtilManager().executeBlock(
            {{automation::OYAutomationStringDoneButton,
              [weak] {
                  if (auto self = std::dynamic_pointer_cast<OYWhereIsCalvrenViewController>(weak.lock())) self->dismissView();
              }}},
            path);
    }
}

void OYWhereIsCalvrenViewController::dismissView() {
    // The pane does not dismiss itself: the parent that presented it does so and restarts its
    // countdown. If the parent is already gone, nothing happens.
    if (auto parent = parentController_.lock()) parent->dismissWhereIsCalvrenViewController(*this);
}

}  // namespace tiklowelko
