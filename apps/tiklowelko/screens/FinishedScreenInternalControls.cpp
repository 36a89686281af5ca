// The setup-finished screen's internal-build controls: the Carry/dev choice (which experiment
// group the device joins, synced to the phone) that holds the exit until made, and the way out
// when the sync trap is skipped.
#include <cmath>

#include "apps/tiklowelko/screens/FinishedScreen.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "libs/prefsync/PreferencesSync.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

constexpr std::uint32_t kTouchUpInsideEvent = 64;
constexpr const char* kExperimentDomain = "com.tamsor.da";
constexpr const char* kExperimentGroupKey = "ExperimentGroup";
constexpr double kExplanationSeconds = 6.0;

}  // namespace

// Only creates the controls and wires their targets; nothing here adds them to the view. A control
// left null means it isn't offered, and the methods below test for that before they touch one.
void OYWelkoFinishedViewController::makeInternalControls() {
    if (!platform::companionsetup::OYIsInternalInstall()) return;
    // The screen owns the buttons and the buttons own this closure, so a strong capture would keep
    // the screen alive in a cycle.
    std::weak_ptr<ui::ViewController> weak = shared();
    auto pressed = [weak](ui::Control& sender) {
        if (auto screen = std::dynamic_pointer_cast<OYWelkoFinishedViewController>(weak.lock())) screen->buttonPressed(sender);
    };
    // Comes before the SuppressTrindleUI return, so the way out exists even when the Carry/dev
    // choice is suppressed.
    if (OYSkipSyncTrap()) {
        doneButton_ = ui::Button::withType(ui::ButtonType::Custom);
        doneButton_->setTitle(OYLocalizedString("GET_STARTED"));
        doneButton_->addTarget(pressed, kTouchUpInsideEvent);
    }
    if (OYAppBool("SuppressTrindleUI")) return;
    devButton_ = ui::Button::withType(ui::ButtonType::Custom);
    devButton_->setImage(ui::Image::named("dev"));
    devButton_->addTarget(pressed, kTouchUpInsideEvent);
    carry_ = ui::Button::withType(ui::ButtonType::System);
    carry_->setTitle("Carry");
    carry_->addTarget(pressed, kTouchUpInsideEvent);
    carryExplanation_ = ui::make<ui::Label>(ui::Rect{});
    carryExplanation_->setBackgroundColor(ui::Color::clear());
    carryExplanation_->setFont(ui::Font::system(11));
    carryExplanation_->setTextColor(ui::Color::whiteColor());
    carryExplanation_->setTextAlignment(ui::TextAlignment::Center);
    carryExplanation_->setNumberOfLines(0);
    // Builds one handler for either direction: hide(true) dims the buttons when a drag in the tour
    // begins, hide(false) brings them back when it ends.
    auto hide = [weak](bool hidden) {
        return [weak, hidden](const platform::Notification&) {
            if (auto screen = std::dynamic_pointer_cast<OYWelkoFinishedViewController>(weak.lock())) screen->hideButtons(hidden);
        };
    };
    observe(kGuidedTourWillBeginDraggingNotification, hide(true));
    observe(kGuidedTourDidEndDraggingNotification, hide(false));
}

// carry_ doubles as the record of a pending choice: non-null from makeInternalControls() until
// buttonPressed() resets it.
bool OYWelkoFinishedViewController::requiresTrindleResponse() const {
    return platform::companionsetup::OYIsInternalInstall() && carry_ != nullptr;
}

// Stores the choice, takes the buttons away, starts the explanation's timer, then runs the exit
// rules. The order matters: the sender is matched by address while the members still hold the
// buttons, and requiresTrindleResponse() turns false only after the reset.
void OYWelkoFinishedViewController::buttonPressed(ui::Control& sender) {
    if (platform::companionsetup::OYIsInternalInstall()) {
        // The done button counts as Carry, so only the dev button passes false. A member that is
        // null never matches, since the sender has an address.
        setTrindleEnabled(&sender == carry_.get() || &sender == doneButton_.get());
        // Resetting may release the last owner of the pressed button, so sender must not be used
        // after this loop.
        for (auto* button : {&doneButton_, &devButton_, &carry_}) {
            if (*button) (*button)->removeFromSuperview();
            button->reset();
        }
        carryExplanationTimer_ = after(kExplanationSeconds, [](OYWelkoFinishedViewController& screen) {
            auto label = screen.carryExplanation_;
            if (!label) return;
            std::weak_ptr<ui::ViewController> owner = screen.shared();
            // The screen may go, or hold another label, during the quarter-second fade; the member
            // is cleared only if it still holds the label that faded.
            ui::View::animate(0.25, [label] { label->setAlpha(0); }, [owner, label](bool) {
                label->removeFromSuperview();
                if (auto s = std::dynamic_pointer_cast<OYWelkoFinishedViewController>(owner.lock()); s && s->carryExplanation_ == label)
                    s->carryExplanation_.reset();
            });
        });
    }
    OYSetupLog("buttonPressed:! isAutomationTesting %@ / _syncExitComplete %@ / _syncProgressComplete %@",
               isAutomationTesting() ? "YES" : "NO", "NO", syncProgressComplete_ ? "YES" : "NO");
    evaluateExitCriteria();
}

// Carry stores "trindle" and dev removes the key, so a missing key stands for the dev choice. A
// failed write is logged, and the sync and the label's text still follow.
void OYWelkoFinishedViewController::setTrindleEnabled(bool enabled) {
    if (!platform::companionsetup::OYIsInternalInstall()) return;
    if (auto prefs = common::prefs::Preferences::forDomain(kExperimentDomain)) {
        auto written = enabled ? prefs->setValue(kExperimentGroupKey, "trindle") : prefs->removeValue(kExperimentGroupKey);
        if (!written) OYSetupLog("Cannot write %{public}s: %@", kExperimentGroupKey, written.error());
        (void)prefs->synchronize();
    }
    prefsync::YPSManager::shared().synchronizeUserDefaultsDomain(kExperimentDomain, {kExperimentGroupKey});
    if (carryExplanation_) carryExplanation_->setText(enabled ? "[Device configured for Carry]" : "[Device configured for Engineering]");
    // The text is kept on the label either way; without a loaded view there is nothing to lay out.
    if (isViewLoaded()) {
        view().setNeedsLayout();
        view().layoutIfNeeded();
    }
}

void OYWelkoFinishedViewController::bounceButtons() {
    if (!devButton_ && !carry_) return;
    for (const auto& button : {devButton_, carry_}) {
        if (!button) continue;
        // Taken before the animation so that the bounce ends on the button's own transform: 0.15 s
        // up to 1.5 times its size, then 0.15 s back.
        const ui::Transform3D before = button->layer()->transform();
        ui::View::animate(0.15, 0, ui::View::kCurveEaseOut, [button, before] { button->layer()->setTransform(before.scaled(1.5, 1.5, 1.5)); },
                          [button, before](bool) {
                              ui::View::animate(0.15, 0, ui::View::kCurveEaseIn, [button, before] { button->layer()->setTransform(before); });
                          });
    }
}

// Changes the alpha only. The buttons stay members, so a pending choice still counts while they
// are dimmed. The copied pointers keep them alive if a press resets the members during the
// animation.
void OYWelkoFinishedViewController::hideButtons(bool hide) {
    if (!devButton_ && !carry_) return;
    auto buttons = std::vector<std::shared_ptr<ui::Button>>{devButton_, carry_};
    auto apply = [buttons](double alpha) {
        return [buttons, alpha] {
            for (const auto& button : buttons)
                if (button) button->setAlpha(alpha);
        };
    };
    // Dimming to 0.15 is immediate, while the return waits 0.75 s and takes 0.25 s, so the buttons
    // are full again one second after a drag ends. Starting from the current state avoids a jump
    // when a new drag interrupts the return.
    if (hide) ui::View::animate(0.09, 0, ui::View::kBeginFromCurrentState | ui::View::kCurveEaseOut, apply(0.15));
    else ui::View::animate(0.25, 0.75, ui::View::kBeginFromCurrentState | ui::View::kCurveEaseIn, apply(1.0));
}

void OYWelkoFinishedViewController::viewWillLayoutSubviews() {
    ViewController::viewWillLayoutSubviews();
    const ui::Size bounds = view().bounds().size;
    if (doneButton_) {
        const double height = doneButton_->sizeThatFits({0, 0}).height;
        doneButton_->setFrame({0, bounds.height - height, bounds.width, height});
    }
    if (!platform::companionsetup::OYIsInternalInstall()) return;
    const bool large = OYScreenVariantIs2Or3();
    if (devButton_) {
        const double height = devButton_->sizeThatFits({0, 0}).height;
        // The frame is as wide as the view, so its middle lies well right of its left edge: with
        // view and screen 156 wide and the large variant, x is 48 and the middle is at 126.
        devButton_->setFrame({ui::Screen::main().bounds().size.width - (large ? 108 : 90), bounds.height - height, bounds.width, height});
    }
    if (carry_) {
        const ui::Size size = carry_->sizeThatFits({0, 0});
        // Sits 5 above the bottom edge: a button 30 high in a view 195 high gets y = 160.
        carry_->setFrame({large ? 5.0 : 0.0, bounds.height - 5 - size.height, size.width, size.height});
    }
    // Takes the upper half, rounded down to a whole number: 195 gives 97.
    if (carryExplanation_) carryExplanation_->setFrame({0, 0, bounds.width, std::floor(bounds.height / 2)});
}

}  // namespace tiklowelko
