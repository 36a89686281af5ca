/*
 * Plays a looping animation that asks the user to bring the two devices together, with the
 * instruction changing language on each round. The loop is a chain: introduceRidar runs once, then
 * introduceCompanion and cycleCompanionLanguage start each other. Each animation's completion goes
 * through stepDone, which holds the next step back while paused_ is set, and resumeAnimations
 * releases it. The screen is left through the phone's setup push, or through the info button,
 * which leads to the language screen. The labels and pictures exist only after viewDidLoad, so
 * pausing and layout depend on it.
 */
#include "apps/tiklowelko/pairing/BringDevicesNearScreen.h"

#include <chrono>
#include <cmath>

#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/locale/LocationController.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"

namespace tiklowelko {

namespace automation = platform::companionsetup;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

// Space between the two pictures when they stand side by side; both introduce steps need the same
// value so that their end positions agree.
inline constexpr double kPictureGap = 14;

// Read once per process, so changing the setting takes effect only after a restart.
bool testingAllLanguages() {
    static const bool testing = OYAppBool("TestAllLanguages");
    return testing;
}

// Freezes a layer at the moment it is showing. The local time has to be read before the speed
// becomes 0, since the conversion depends on the speed; the offset then holds the layer at that
// time.
void pauseLayer(ui::Layer& layer) {
    const double t = layer.convertTime(ui::currentMediaTime(), nullptr);
    layer.setSpeed(0);
    layer.setTimeOffset(t);
}

// Continues from the frozen moment by moving the begin time past the pause. If the layer was
// frozen at 10 and the clock now reads 25, the begin time becomes 25 - 10 = 15 and the layer goes
// on from 10. It is meant to follow pauseLayer: with an offset of 0, the layer's time would start
// again from 0.
void resumeLayer(ui::Layer& layer) {
    const double t = layer.timeOffset();
    layer.setSpeed(1);
    layer.setTimeOffset(0);
    // Cleared first so that the conversion on the next line is not shifted by the begin time of an
    // earlier resume.
    layer.setBeginTime(0);
    layer.setBeginTime(layer.convertTime(ui::currentMediaTime(), nullptr) - t);
}

}  // namespace

// The static makes this run once per process, though each constructor calls it. The class must
// already be registered, because the lookup result is dereferenced unchecked.
void OYBringDevicesNearViewController::registerScreen() {
    static const bool registered = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        cls.adoptProtocol(kWelkoControllerProtocol);
        cls.adoptProtocol("OYAutomationDocumentation");
        // Class methods, so automation can ask what the screen offers without creating one.
        cls.addClassMethod("viewsAndActions", [](const runtime::Class&, const common::Array&) {
            return automation::AutomationManager::singleButtonViewsAndActions(automation::OYAutomationStringStartPairingButton, automation::OYAutomationStringNextView);
        });
        cls.addClassMethod("subViews", [](const runtime::Class& receiver, const common::Array&) {
            return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView}});
        });
        cls.addClassMethod("documentationDescription", [](const runtime::Class&, const common::Array&) {
            return common::Value("A movie plays on this screen and there aren't any buttons to press");
        });
        cls.addClassMethod("bugrelComponent", [](const runtime::Class&, const common::Array&) { return common::Value("THIS IS THE BUGREL COMPONENT"); });
        using Self = OYBringDevicesNearViewController;
        // These fields are exposed under names with a leading underscore. The getters read the
        // members when called, so the views are null before viewDidLoad.
        runtime::exposeField<Self>(cls, "_containerView", [](const Self& s) { return s.containerView_; });
        runtime::exposeField<Self>(cls, "_localizedInstructions", [](const Self& s) { return s.localizedInstructions_; });
        runtime::exposeField<Self>(cls, "_infoButton", [](const Self& s) { return s.infoButton_; });
        runtime::exposeField<Self>(cls, "_displayLanguages", [](const Self& s) { return s.displayLanguages_; });
        runtime::exposeField<Self>(cls, "_languageIndex", [](const Self& s) { return s.languageIndex_; });
        runtime::exposeMethod(cls, "refreshLanguageText", &Self::refreshLanguageText);
        return true;
    }();
    (void)registered;
}

OYBringDevicesNearViewController::OYBringDevicesNearViewController() {
    registerScreen();
    // Registered at construction because new guesses can arrive before the view loads. The handler
    // holds a plain this, so the destructor removes the observation.
    guessObservation_ = platform::NotificationCenter::defaultCenter().addObserver(kWelkoGuessedLanguagesChanged, nullptr, std::nullopt,
                                                                                 [this](const platform::Notification&) { guessedLanguagesChanged(); });
}

OYBringDevicesNearViewController::~OYBringDevicesNearViewController() { guessObservation_.remove(); }

void OYBringDevicesNearViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    animationQueue_.clear();
    // No guesses yet is treated as an empty list, which updateDisplayLanguages then fills from the
    // base languages.
    guessedLanguages_ = WelkoLocationController::sharedWelkoLocationController().guessedLanguages().value_or(std::vector<std::string>{});
    // Has to come before refreshLanguageText below, which picks its text from this list.
    updateDisplayLanguages();
    const unsigned variant = OYScreenVariant();
    std::shared_ptr<const ui::Image> ridar;
    // For a variant outside 0 to 3 the image stays null, and refreshLayout then gives the picture
    // a size of zero.
    if (variant == 2 || variant == 3) ridar = ui::Image::named("Vorod-k7t2");
    else if (variant == 0 || variant == 1) ridar = ui::Image::named("Vorod");
    ridarImage_ = ui::make<ui::ImageView>(ridar);
    companionImage_ = ui::make<ui::ImageView>(ui::Image::named("Companion-v2"));

    localizedInstructions_ = ui::make<ui::Label>();
    localizedInstructions_->setTextColor(ui::Color::whiteColor());
    localizedInstructions_->setBackgroundColor(ui::Color::clear());
    localizedInstructions_->setNumberOfLines(3);
    localizedInstructions_->setTextAlignment(ui::TextAlignment::Center);
    localizedInstructions_->setFont(ui::Font::system(OYScreenMetric(15, 16, 16, 17)));
    refreshLanguageText();

    containerView_ = ui::make<ui::View>();
    containerView_->setBackgroundColor(ui::Color::clear());
    // Clipping hides the pictures while refreshLayout has them parked just beyond the right edge.
    containerView_->setClipsToBounds(true);
    view().addSubview(containerView_);

    infoButton_ = ui::Button::withType(ui::ButtonType::Custom);
    auto info = ui::Image::named("styledInfo");
    infoButton_->setImage(info ? info->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr);
    // Weak, because the controller owns the button and the button owns the handler; a strong
    // pointer would form a cycle.
    std::weak_ptr<ui::ViewController> weak = shared();
    infoButton_->addTarget(
        [weak](ui::Control&) {
            if (auto self = std::dynamic_pointer_cast<OYBringDevicesNearViewController>(weak.lock())) self->continueToLegacyFlow();
        },
        ui::ControlEvent::TouchUpInside);
    infoButton_->setTintColor(OYWhiteKeyColor());
    infoButton_->setChargeEnabled(true);
    infoButton_->setCharge(-1.0);

    containerView_->addSubview(ridarImage_);
    containerView_->addSubview(companionImage_);
    view().addSubview(infoButton_);
    view().addSubview(localizedInstructions_);
}

// Keeps the guesses first, in their order, then adds base languages not yet listed until there are
// five, or as many as there are base languages when testing. Guesses nl, fr with bases en, fr, de,
// es, it give nl, fr, en, de, es. A guess list already longer than the target is not cut.
void OYBringDevicesNearViewController::updateDisplayLanguages() {
    std::vector<std::string> list = guessedLanguages_;
    const auto bases = platform::intlprefs::baseSystemLanguages();
    const std::size_t desired = testingAllLanguages() ? bases.size() : 5;
    for (const auto& base : bases) {
        if (list.size() >= desired) break;
        if (std::find(list.begin(), list.end(), base) == list.end()) list.push_back(base);
    }
    displayLanguages_ = std::move(list);
    OYSetupLog("DisplayLanguages: %{public}@", OYListForLog(displayLanguages_));
}

std::string OYBringDevicesNearViewController::instruction(const std::string& language) const {
    return platform::setupsupport::PSLocalizedStringForLanguage("BRING_DEVICE_NEARBY", "Localizable", language);
}

std::vector<std::string> OYBringDevicesNearViewController::localizedInstructionStrings() const {
    std::vector<std::string> texts;
    for (const auto& language : displayLanguages_) texts.push_back(instruction(language));
    return texts;
}

// Does nothing before the label exists or when there are no languages. The remainder keeps the
// index valid after the list has shrunk: index 6 with five texts shows the text at 1.
void OYBringDevicesNearViewController::refreshLanguageText() {
    const auto texts = localizedInstructionStrings();
    if (texts.empty() || !localizedInstructions_) return;
    localizedInstructions_->setText(texts[static_cast<std::size_t>(languageIndex_) % texts.size()]);
}

// With five texts the index goes from 4 back to 0. With none it stays at 0.
void OYBringDevicesNearViewController::incrementLanguageIndex() {
    const auto count = static_cast<int>(localizedInstructionStrings().size());
    ++languageIndex_;
    if (languageIndex_ >= count) languageIndex_ = 0;
}

// Measures by putting the text into the visible label, so the label is left with this language and
// the caller has to restore it. On equal heights the earlier size is kept.
ui::Size OYBringDevicesNearViewController::candidateSize(const std::string& language, ui::Size size) {
    localizedInstructions_->setText(instruction(language));
    const ui::Size measured = localizedInstructions_->sizeThatFits({view().bounds().size.width, 0});
    return measured.height > size.height ? measured : size;
}

// Finds the tallest text among the first five so that one height can be reserved for the whole
// cycle. It changes the label's text as it measures; refreshLayout puts the current language back
// afterwards.
ui::Size OYBringDevicesNearViewController::maxInstructionsSizeForAllLanguages() {
    ui::Size kept{0, 0};
    const auto texts = localizedInstructionStrings();
    for (std::size_t i = 0; i < texts.size() && i < 5; ++i) {
        localizedInstructions_->setText(texts[i]);
        const ui::Size measured = localizedInstructions_->sizeThatFits({view().bounds().size.width, 0});
        if (measured.height > kept.height) kept = measured;
    }
    // Testing measures a few extra languages whether or not they are in the display list.
    if (testingAllLanguages())
        for (const char* language : {"fr", "pt", "ko", "el", "sk", "ms"}) kept = candidateSize(language, kept);
    return kept;
}

// Returns the screen to its starting arrangement: text hidden, pictures parked out of sight. The
// introduce steps make everything visible again, so one of them has to follow.
void OYBringDevicesNearViewController::refreshLayout() {
    OYSetupLog("%{public}s", "-[OYBringDevicesNearViewController refreshLayout]");
    if (!localizedInstructions_) return;
    const double W = view().bounds().size.width, H = view().bounds().size.height;
    // The height of the tallest text, reserved for every language so that the pictures do not
    // shift when the text changes.
    const double M = maxInstructionsSizeForAllLanguages().height;
    refreshLanguageText();
    const double top = OYScreenMetric(0, 0, 19, 25);
    const double bottomGap = OYScreenMetric(10, 20, 40, 48);
    localizedInstructions_->setFrame({0, top, W, M});
    localizedInstructions_->setAlpha(0);
    // An x equal to the full width puts both pictures just outside the clipped container, at their
    // natural size. The introduce steps later read the sizes back from these frames.
    for (const auto& picture : {companionImage_, ridarImage_})
        picture->setFrame({{W, 0}, picture->image() ? picture->image()->size() : ui::Size{0, 0}});
    const ui::Size button = infoButton_->sizeThatFits({0, 0});
    double x = W - button.width, y = H - button.height;
    if (OYScreenVariantIs2Or3()) {
        x = x - view().safeAreaInsets().right - OYScreenVariantExtraInset();
        y = H - view().safeAreaInsets().bottom;
    }
    infoButton_->setFrame({{x, y}, button});
    // The container begins under the text. With H = 240, M = 50, top = 19 and bottomGap = 40 it
    // starts at 69 and is 150 high, ending at 219.
    containerView_->setFrame({0, top + M, W, H - (M + bottomGap)});
}

// The gate between two steps of the loop. While paused the step is stored instead of run, so a
// completion that arrives during a pause does not start a new animation.
void OYBringDevicesNearViewController::stepDone(Step next) {
    if (paused_) animationQueue_.push_back(std::move(next));
    else next();
}

void OYBringDevicesNearViewController::introduceRidar() {
    const ui::Size container = containerView_->bounds().size;
    const ui::Size ridar = ridarImage_->frame().size;
    const ui::Size phone = companionImage_->frame().size;
    // Starts in the centre, alone; the animation then moves it aside to make room for the other
    // picture.
    ridarImage_->setFrame({{std::floor((container.width - ridar.width) * 0.5), std::floor((container.height - ridar.height) * 0.5)}, ridar});
    // Centres the pair as one block. In a container 180 wide with pictures of 60 and 50, the block
    // is 60 + 50 + 14 = 124 wide, so left = 28. The companion picture belongs at 28 and this one
    // at 28 + 50 + 14 = 92, ending at 152 with 28 free on the right.
    const double left = std::floor((container.width - (ridar.width + phone.width + kPictureGap)) * 0.5);
    std::weak_ptr<ui::ViewController> weak = shared();
    auto self = [weak] { return std::dynamic_pointer_cast<OYBringDevicesNearViewController>(weak.lock()); };
    ui::View::animate(
        0.4, 1.0, ui::View::kAllowUserInteraction,
        [this, left, phone, ridar, container] {
            ridarImage_->setFrame({{left + phone.width + kPictureGap, std::floor((container.height - ridar.height) * 0.5)}, ridar});
            localizedInstructions_->setAlpha(1);
        },
        [self](bool) {
            // The step takes the weak pointer again instead of the locked one, because it may wait
            // in the screen's own queue; a strong pointer there would make the screen keep itself
            // alive.
            if (auto screen = self()) screen->stepDone([self] {
                if (auto again = self()) again->introduceCompanion();
            });
        });
}

// Starts each round of the loop: the companion picture fades in while sliding from the left edge
// to its place beside the other.
void OYBringDevicesNearViewController::introduceCompanion() {
    const ui::Size container = containerView_->bounds().size;
    const ui::Size ridar = ridarImage_->frame().size;
    const ui::Size phone = companionImage_->frame().size;
    const double left = std::floor((container.width - (ridar.width + phone.width + kPictureGap)) * 0.5);
    companionImage_->setAlpha(0);
    companionImage_->setFrame({{0, std::floor((container.height - phone.height) * 0.5)}, phone});
    std::weak_ptr<ui::ViewController> weak = shared();
    auto self = [weak] { return std::dynamic_pointer_cast<OYBringDevicesNearViewController>(weak.lock()); };
    ui::View::animate(
        0.45, 0, 0,
        [this, left, phone, ridar, container] {
            companionImage_->setFrame({{left, std::floor((container.height - phone.height) * 0.5)}, phone});
            // Normally this picture is already here after introduceRidar. Placing it again brings
            // it back when refreshLayout has parked it at the edge in the middle of the loop.
            ridarImage_->setFrame({{left + phone.width + kPictureGap, std::floor((container.height - ridar.height) * 0.5)}, ridar});
            // Undoes both the fade of cycleCompanionLanguage and the hiding done by refreshLayout.
            localizedInstructions_->setAlpha(1);
            companionImage_->setAlpha(1);
        },
        [self](bool) {
            if (auto screen = self()) screen->stepDone([self] {
                if (auto again = self()) again->cycleCompanionLanguage();
            });
        });
}

void OYBringDevicesNearViewController::cycleCompanionLanguage() {
    // With a single text there is nothing to change to, so the instruction stays visible while the
    // picture fades.
    const bool fadeText = localizedInstructionStrings().size() >= 2;
    std::weak_ptr<ui::ViewController> weak = shared();
    auto self = [weak] { return std::dynamic_pointer_cast<OYBringDevicesNearViewController>(weak.lock()); };
    ui::View::animate(
        0.4, 2.0, ui::View::kAllowUserInteraction,
        [this, fadeText] {
            companionImage_->setAlpha(0);
            if (fadeText) localizedInstructions_->setAlpha(0);
        },
        [self](bool) {
            if (auto screen = self()) screen->stepDone([self] {
                auto again = self();
                if (!again) return;
                // The index and text change after the fade has finished, so the user does not see
                // the words switch.
                again->incrementLanguageIndex();
                again->refreshLanguageText();
                // A short pause with the picture gone before introduceCompanion closes the loop.
                // The weak pointer is locked once more, as the screen may have gone by then.
                platform::Queue::main().after(std::chrono::milliseconds(400), [self] {
                    if (auto later = self()) later->introduceCompanion();
                });
            });
        });
}

// Requires viewDidLoad to have run, since the layers are used without null checks. The flag stops
// new steps, while the layers freeze the animation in progress.
void OYBringDevicesNearViewController::pauseAnimations() {
    paused_ = true;
    for (const auto& view : {ridarImage_, companionImage_}) pauseLayer(*view->layer());
    pauseLayer(*localizedInstructions_->layer());
}

void OYBringDevicesNearViewController::resumeAnimations() {
    // Cleared before the stored step runs, so that later completions go on directly instead of
    // being queued again.
    paused_ = false;
    for (const auto& view : {ridarImage_, companionImage_}) resumeLayer(*view->layer());
    resumeLayer(*localizedInstructions_->layer());
    if (animationQueue_.empty()) return;
    // Taken out of the queue before it is called, so the queue is already consistent if the step
    // causes another to be stored. Only the newest stored step runs.
    Step last = std::move(animationQueue_.back());
    animationQueue_.pop_back();
    last();
}

// Clears the old observations first, so calling it twice with true does not pause or resume twice
// per notice.
void OYBringDevicesNearViewController::observeApp(bool observe) {
    appObservations_.clear();
    if (!observe) return;
    std::weak_ptr<ui::ViewController> weak = shared();
    // Builds the two handlers from one body: true gives the one that pauses in the background,
    // false the one that resumes in the foreground.
    auto on = [weak](bool pause) {
        return [weak, pause](const platform::Notification&) {
            auto self = std::dynamic_pointer_cast<OYBringDevicesNearViewController>(weak.lock());
            if (!self) return;
            if (pause) self->pauseAnimations();
            else self->resumeAnimations();
        };
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    appObservations_.push_back(center.addObserver(ui::kApplicationDidEnterBackgroundNotification, nullptr, std::nullopt, on(true)));
    appObservations_.push_back(center.addObserver(ui::kApplicationWillEnterForegroundNotification, nullptr, std::nullopt, on(false)));
}

void OYBringDevicesNearViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    observeApp(true);
    std::weak_ptr<ui::ViewController> weak = shared();
    auto self = [weak] { return std::dynamic_pointer_cast<OYBringDevicesNearViewController>(weak.lock()); };
    // On a return to this screen the animation continues from where viewWillDisappear froze it.
    // Under the lock it is left paused, and the foreground observer registered above can resume
    // it.
    if (hasIntroducedRidar_) {
        if (ui::Application::exists() && ui::Application::shared().isSuspendedUnderLock()) OYSetupLog("Defer animation until we unlock");
        else resumeAnimations();
    } else {
        // Set before the delayed start, so a second appearance resumes instead of running the
        // introduction again.
        hasIntroducedRidar_ = true;
        platform::Queue::main().after(std::chrono::milliseconds(200), [self] {
            // Taken even if the screen has gone by then, since only the line below depends on the
            // screen.
            if (auto* delegate = SetupAppDelegate::current()) delegate->takeScreenAssertionExtended(kAssertionLaunch);
            if (auto screen = self()) screen->introduceRidar();
        });
    }
    auto registration = platform::notify::registerHandler(platform::companion::YERidarSetupPushOmbrinNotification, platform::Queue::main(), [self] {
        OYSetupLog("PushSetupNotification");
        if (auto screen = self()) screen->pushToMagicCodeScreen();
    });
    // If registration fails the screen keeps working without the push, and the info button remains
    // as the way onward.
    if (registration) setupPush_ = std::move(*registration);
    else OYSetupLog("Cannot hear the phone's setup push: %@", registration.error());
    if (automation::AutomationManager::OYAutomationTesting()) {
        OYSetupLog("LOOK HERE.  WE ARE JUST ABOUT TO SAY THAT WE ARE READY FOR PAIRING PROCESS");
        auto& manager = automation::AutomationManager::sharedAutomationUtilManager();
        // Readiness is announced before the actions are handed over. The start-pairing action
        // calls the same method as the info button, so an automated run takes the legacy route.
        manager.setReadyForPairingProcess(true);
        manager.executeBlock({{automation::OYAutomationStringStartPairingButton, [self] {
                                   if (auto screen = self()) screen->continueToLegacyFlow();
                               }}},
                             std::string(objectClass()->name()) + ":" + automation::OYAutomationStringDefaultView);
    }
}

void OYBringDevicesNearViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    observeApp(false);
    // Drops the push registration so that a setup push does not move the flow on after this screen
    // has been left; viewDidAppear registers again.
    setupPush_.reset();
    if (hasIntroducedRidar_) pauseAnimations();
}

// The exit taken when the phone starts setup. It forbids going back and names no next screen to
// the delegate, whereas continueToLegacyFlow allows going back and asks for the language screen.
void OYBringDevicesNearViewController::pushToMagicCodeScreen() {
    allowsNavigatingBack_ = false;
    pauseAnimations();
    // Dropped at once so that a repeated push during the half second below does not finish the
    // screen twice.
    setupPush_.reset();
    if (auto* delegate = SetupAppDelegate::current()) delegate->takeScreenAssertionExtended(kAssertionLaunch);
    std::weak_ptr<ui::ViewController> weak = shared();
    platform::Queue::main().after(std::chrono::milliseconds(500), [weak] {
        auto self = std::dynamic_pointer_cast<OYBringDevicesNearViewController>(weak.lock());
        if (self && self->delegate_) self->delegate_->welkoControllerDone(*self);
    });
}

void OYBringDevicesNearViewController::continueToLegacyFlow() {
    allowsNavigatingBack_ = true;
    if (delegate_) delegate_->welkoControllerDone(*this, kLanguageScreen);
}

void OYBringDevicesNearViewController::guessedLanguagesChanged() {
    // Guesses are taken only while there are none, so the first list that is not empty stays in
    // use and later changes do not reorder the languages.
    if (guessedLanguages_.empty())
        guessedLanguages_ = WelkoLocationController::sharedWelkoLocationController().guessedLanguages().value_or(std::vector<std::string>{});
    // Before loading there are no views to pause or lay out; viewDidLoad reads the guesses again
    // and builds on them.
    if (!isViewLoaded()) {
        updateDisplayLanguages();
        return;
    }
    // The order matters: freeze the loop, change the list, lay out with the new tallest text, then
    // resume. refreshLayout leaves the text and pictures hidden until the next introduceCompanion
    // shows them again.
    pauseAnimations();
    updateDisplayLanguages();
    refreshLayout();
    resumeAnimations();
}

}  // namespace tiklowelko
