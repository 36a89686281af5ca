// The navigation engine: pushes with the back control, the phone's push and pop commands run one
// at a time through the operation queue (the next only after the previous screen has shown),
// what happens once a screen shows, and the pairing pattern (the insignia) behind the screens.
#include <algorithm>

#include "apps/tiklowelko/app/Chrome.h"
#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/locale/RegionScreen.h"
#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

bool isExactly(const ui::ViewController* screen, const char* className) {
    return screen && screen->objectClass() && screen->objectClass()->name() == className;
}

std::string nameOf(const ui::ViewController* screen) { return screen ? screen->objectClass()->name() : std::string("(null)"); }

void takeAssertionForType(std::uint64_t type) {
    if (auto* delegate = SetupAppDelegate::current()) delegate->takeScreenAssertionExtended(type == 2 ? kAssertionPairing : kAssertionNormal);
}

}  // namespace

std::shared_ptr<ui::ViewController> WelkoNavigationController::popViewControllerAnimated(bool animated) {
    auto popped = NavigationController::popViewControllerAnimated(animated);
    if (auto delegate = welkoNavDelegate_.lock()) delegate->popViewController(popped.get());
    return popped;
}

void SetupController::addCustomBackButtonToContoller(ui::ViewController& controller) {
    auto back = ui::make<OYUINavBackButtonView>(ui::Rect{{0, 0}, {75, 25}});
    std::weak_ptr<SetupController> weak = self();
    back->addGestureRecognizer(ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock()) self->goBack();
    }));
    controller.navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(back));
    controller.navigationItem().setHidesBackButton(true);
    controller.navigationItem().setBackButtonViewHidden(true);
}

SetupController::ScreenPtr SetupController::viewControllerForWelkoController(const ScreenPtr& screen) {
    if (!screen) return nullptr;
    auto* protocol = welkoControllerOf(*screen);
    if (auto answer = protocol ? protocol->viewController() : std::nullopt) return *answer;
    return screen;
}

void SetupController::pushWelkoController(const ScreenPtr& screen) {
    if (!screen || !nav_) return;
    auto shown = viewControllerForWelkoController(screen);
    if (!shown) {
        // Nothing to show: the flow moves past it (it is never top-most, so the plain done would
        // refuse it and stall the setup).
        welkoControllerDone(screen.get(), std::nullopt, nullptr, 0);
        return;
    }
    const auto& stack = nav_->viewControllers();
    if (std::find(stack.begin(), stack.end(), shown) != stack.end()) {
        // A screen its owner keeps (the unlock screen) pushed again: no second copy on the stack,
        // and the phone's operation still ends.
        OYSetupLog("Controller already on the navigation stack, not pushed: %@", shown->description());
        cleanupLatestNavOperationAndForceNextAction(true);
        return;
    }
    welkoControllers_.push_back(screen);
    nav_->pushViewController(shown, true);
}

void SetupController::transitionFromWelkoController(ui::ViewController* from, const ScreenPtr& to) {
    if (!to) return;
    auto* fromProtocol = from ? welkoControllerOf(*from) : nullptr;
    auto shown = viewControllerForWelkoController(to);
    if (fromProtocol && fromProtocol->controllerAllowsNavigatingBack() && shown) {
        addCustomBackButtonToContoller(*shown);
        if (auto* locale = dynamic_cast<WelkoLocaleController*>(to.get())) {
            auto* item = shown->navigationItem().leftBarButtonItem().get();
            auto* back = item ? dynamic_cast<OYUINavBackButtonView*>(item->customView().get()) : nullptr;
            if (back && back->backLabel()) {
                if (!OYRequireScreenVariant2Or3())
                    back->backLabel()->setText(platform::setupsupport::PSLocalizedStringForLanguage("BACK", "Localizable", locale->language()));
                back->backLabel()->setFont(OYLanguageFont(locale->language(), 15).value_or(ui::Font::system(15)));
            }
        }
    }
    platform::telemetry::tracePoint(kTraceTransition);
    pushWelkoController(to);
}

void SetupController::runFirstOperation(const char* logLine) {
    if (navigationOperationQueue_.size() != 1) return;
    OYSetupLog("%{public}s", logLine);
    auto operation = navigationOperationQueue_.front();
    operation();
}

void SetupController::pushControllerType(std::uint64_t type, double intendedFireTime) {
    std::weak_ptr<SetupController> weak = self();
    platform::Queue::main().async([weak, type, intendedFireTime] {
        auto self = weak.lock();
        if (!self || !self->nav_) return;
        self->showOrHideInsigniaForController(type);
        ui::ViewController* top = self->nav_->topViewController();
        std::weak_ptr<ui::ViewController> weakTop = top ? top->shared() : nullptr;
        const std::string className = ViewControllerClassForControllerType(type, true);
        if (self->nav_->presentedViewController()) self->nav_->dismissViewControllerAnimated(true);
        Operation operation = [weak, weakTop, className, intendedFireTime] {
            OYSetupLog("Push %{public}@", className);
            auto self = weak.lock();
            if (!self) return;
            OYSetupLog("_navigationOperationQueue: %lu", static_cast<unsigned long>(self->navigationOperationQueue_.size()));
            auto top = weakTop.lock();
            self->welkoControllerDone(top.get(), className, nullptr, intendedFireTime);
        };
        OYSetupLog("Stashing Push %{public}@ %lu", className, static_cast<unsigned long>(self->navigationOperationQueue_.size()));
        self->navigationOperationQueue_.push_back(std::move(operation));
        self->runFirstOperation("Nav Queue is has only one item, push.");
        takeAssertionForType(type);
    });
}

void SetupController::popToControllerType(std::uint64_t type, double) {
    std::weak_ptr<SetupController> weak = self();
    platform::Queue::main().async([weak, type] {
        auto self = weak.lock();
        if (!self || !self->nav_) return;
        self->showOrHideInsigniaForController(type);
        takeAssertionForType(0);
        if (self->nav_->presentedViewController()) self->nav_->dismissViewControllerAnimated(true);
        const std::string className = ViewControllerClassForControllerType(type, false);
        Operation operation = [weak, className] {
            auto self = weak.lock();
            if (!self || !self->nav_) return;
            const std::size_t before = self->nav_->viewControllers().size();
            OYSetupLog("POP %{public}@", className);
            OYSetupLog("_navigationOperationQueue: %lu", static_cast<unsigned long>(self->navigationOperationQueue_.size()));
            self->popToWelkoControllerWithClass(className, true);
            if (self->nav_->viewControllers().size() == before) {
                OYSetupLog("Popped to controller already on top of stack.");
                self->cleanupLatestNavOperationAndForceNextAction(true);
            }
        };
        OYSetupLog("Stashing pop %{public}@ %lu", className, static_cast<unsigned long>(self->navigationOperationQueue_.size()));
        self->navigationOperationQueue_.push_back(std::move(operation));
        self->runFirstOperation("Nav Queue is has only one item, pop.");
        takeAssertionForType(type);
    });
}

ui::ViewController* SetupController::popToWelkoControllerWithClass(const std::string& className, bool animated) {
    if (!nav_) return nullptr;
    const auto stack = nav_->viewControllers();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if ((*it)->isKindOf(className)) {
            nav_->popToViewController(**it, animated);
            return it->get();
        }
    return nullptr;
}

ui::ViewController* SetupController::topWelkoController() { return welkoControllers_.empty() ? nullptr : welkoControllers_.back().get(); }

void SetupController::popViewController(ui::ViewController*) { platform::telemetry::tracePoint(kTracePopped); }

void SetupController::goBack() {
    if (nav_) nav_->popViewControllerAnimated(true);
}

void SetupController::cleanupLatestNavOperationAndForceNextAction(bool force) {
    if (navigationOperationQueue_.empty()) {
        OYSetupLog("Cleanup block: Queue was empty");
        return;
    }
    OYSetupLog("Cleanup block: %lu left", static_cast<unsigned long>(navigationOperationQueue_.size() - 1));
    navigationOperationQueue_.pop_front();
    if (!force || navigationOperationQueue_.empty()) return;
    OYSetupLog("Forced Push/Pop");
    std::weak_ptr<SetupController> weak = self();
    platform::Queue::main().async([weak] {
        auto self = weak.lock();
        if (!self || self->navigationOperationQueue_.empty()) return;
        auto operation = self->navigationOperationQueue_.front();
        OYSetupLog("Commit Forced Action %lu", static_cast<unsigned long>(self->navigationOperationQueue_.size()));
        operation();
    });
}

void SetupController::removeViewControllerFromNavHierarchy(const ui::ViewController& controller) {
    if (!nav_) return;
    auto stack = nav_->viewControllers();
    std::erase_if(stack, [&](const auto& c) { return c.get() == &controller; });
    nav_->setViewControllers(std::move(stack), false);
}

void SetupController::removeViewControllerIndexesFromNavHierarchyOnNextPush(const std::set<std::size_t>& indexes) {
    viewControllerIndexesToRemoveOnPush_.insert(indexes.begin(), indexes.end());
    ui::ViewController* top = nav_ ? nav_->topViewController() : nullptr;
    topViewControllerForRemovingIndexes_ = top ? top->shared() : nullptr;
}

void SetupController::navigationControllerWillShow(ui::NavigationController&, ui::ViewController& shown, bool) {
    shown.view().setBackgroundColor(ui::Color::clear());
    if (preMagicCodeScreenClass(shown.objectClass()->name())) {
        hidesInsignia(true);
        OYSetupMovieController::sharedMovieController().switchToPhase(OYSetupMovieControllerPhasePrePlay);
    }
    if (shown.isKindOf(kPairingScreen)) createStallViewIfNeeded();
}

void SetupController::navigationControllerDidShow(ui::NavigationController&, ui::ViewController& shown, bool) {
    OYSetupLog("Setup showing controller %{public}@", nameOf(&shown));
    if (!navigationOperationQueue_.empty()) {
        cleanupLatestNavOperationAndForceNextAction(false);
        if (navigationOperationQueue_.empty()) return;
        OYSetupLog("Nested Deferred Push/Pop");
        std::weak_ptr<SetupController> weak = self();
        platform::Queue::main().async([weak] {
            auto self = weak.lock();
            if (!self || self->navigationOperationQueue_.empty()) return;
            auto operation = self->navigationOperationQueue_.front();
            OYSetupLog("Commit Action %lu", static_cast<unsigned long>(self->navigationOperationQueue_.size()));
            operation();
        });
        return;
    }
    // The wearer went back: the screens above the shown one leave the list.
    auto found = std::find_if(welkoControllers_.begin(), welkoControllers_.end(), [&](const auto& s) { return viewControllerForWelkoController(s).get() == &shown; });
    if (found != welkoControllers_.end() && std::next(found) != welkoControllers_.end()) {
        const auto keep = static_cast<std::size_t>(found - welkoControllers_.begin()) + 1;
        while (welkoControllers_.size() > keep) {
            auto popped = welkoControllers_.back();
            welkoControllers_.pop_back();
            if (auto* protocol = welkoControllerOf(*popped)) protocol->controllerWasPopped();
        }
    }
    auto recordedTop = topViewControllerForRemovingIndexes_.lock();
    if (!viewControllerIndexesToRemoveOnPush_.empty() && recordedTop) {
        const auto& stack = nav_->viewControllers();
        if (std::find(stack.begin(), stack.end(), recordedTop) != stack.end()) {
            std::vector<ScreenPtr> kept;
            for (std::size_t i = 0; i < stack.size(); ++i)
                if (!viewControllerIndexesToRemoveOnPush_.contains(i)) kept.push_back(stack[i]);
            nav_->setViewControllers(std::move(kept), false);
        }
    }
    viewControllerIndexesToRemoveOnPush_.clear();
    topViewControllerForRemovingIndexes_.reset();

    ScreenPtr below = welkoControllers_.size() >= 2 ? welkoControllers_[welkoControllers_.size() - 2] : nullptr;
    if (below && below->isKindOf(kRegionScreen) && !shown.isKindOf("OYBugrelReporterController")) {
        if (languageController_) languageController_->switchToRealMode();
        if (localeController_) {
            localeController_->switchToRealMode();
            localeController_->controllerWasPopped();
        }
    }
    if (isExactly(&shown, kBringDevicesNearScreen) || isExactly(&shown, kCompanionHandOffScreen)) {
        OYSetupLog("BeginAdvertising on OYBringDevicesNearViewController || OYLaunchCalvrenViewController");
        OYAdvertisingController::sharedController().setSecurePairingEnabled(false);
    } else if (isExactly(&shown, kRegionScreen)) {
        OYSetupLog("EndAdvertising on WelkoLocaleController");
        OYAdvertisingController::sharedController().endAdvertising();
    }
    if (below) {
        auto* protocol = welkoControllerOf(*below);
        if (protocol && protocol->removesItselfFromNavHierarchy()) {
            const auto* cls = below->objectClass();
            bool stillNeeded = false;
            if (cls->respondsToClassMethod(kControllerNeedsToRunSelector)) {
                auto needs = cls->performClassMethod(kControllerNeedsToRunSelector);
                stillNeeded = needs && needs->asBool().value_or(false);
            }
            if (!stillNeeded) {
                protocol->removeFromNavHierarchyOf(*nav_);
                std::erase(welkoControllers_, below);
            } else {
                OYSetupLog("Controller not finished: %@", below->description());
            }
        }
    }
}

void SetupController::hidesInsignia(bool hides) {
    auto& movie = OYSetupMovieController::sharedMovieController();
    if (!hides) {
        removeStallViewAndStartMovie();
        return;
    }
    auto view = movie.movieView();
    ui::View::animate(0.25, [view] { view->setAlpha(0); });
    if (auto* delegate = SetupAppDelegate::current()) delegate->lockMaxBrightness(false);
    movie.pause();
}

void SetupController::showOrHideInsigniaForController(std::uint64_t type) { hidesInsignia(controllerBlocksInsignia(type)); }

void SetupController::showLockedOnAnimation() {
    ui::ViewController* top = nav_ ? nav_->topViewController() : nullptr;
    if (!isExactly(top, kPairingScreen)) {
        platform::companionsetup::kSetupLog.error("Tried to show lock on animation over incorrect screen %{public}@", nameOf(top));
        return;
    }
    auto& movie = OYSetupMovieController::sharedMovieController();
    auto view = movie.movieView();
    ui::View::animate(0.2, [view] { view->setAlpha(1); });
    movie.switchToPhase(OYSetupMovieControllerPhaseMagicCodeOutro);
    if (auto* delegate = SetupAppDelegate::current()) delegate->lockMaxBrightness(false);
    OYSetupLog("notifyPairingShouldContinue");
    platform::companion::PairedDeviceRegistry::shared().notifyPairingShouldContinue();
}

}  // namespace tiklowelko
