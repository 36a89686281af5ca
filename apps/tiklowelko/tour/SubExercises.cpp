/*
 * Turns constant artwork entries into tour pages: loading a page's view resolves the entry's texts
 * and composes a sprite-sheet name from layout direction, crown side and screen variant, then
 * fills a label and an image view with them. Becoming key starts the animation and, for some
 * gestures, hooks up an input or changes an override; resigning reverses that. The key-page
 * overrides call their base class first, so the animation has been started or stopped before the
 * gesture's own hook changes. Notifications and fast crown turns both end in playAnimation. The
 * window flag and the button overrides live outside the page, so becoming key must be paired with
 * resigning.
 */
#include "apps/tiklowelko/tour/SubExercises.h"

#include <cmath>

#include "apps/tiklowelko/app/ButtonOverride.h"
#include "apps/tiklowelko/app/Chrome.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "apps/tiklowelko/tour/ImageAnimationView.h"
#include "common/prefs/Preferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

// Event types are one-bit masks: 4 is bit 2 and 32 is bit 5, so several can be combined in one
// call.
constexpr std::uint32_t kCrownHeldEventType = 4;
constexpr std::uint32_t kSideButtonHeldEventType = 32;
constexpr std::int32_t kSheetColumns = 10;

// Logs the method a subclass left out and answers 0, which also converts to the double that
// animationDuration returns.
std::int32_t mustOverride(const char* method) {
    OYSetupLog("Subclass Must Override %{public}s", std::string("-[OYSubExerciseViewController ") + method + "]");
    return 0;
}

// A null key means the gesture has no such text, as with secondBoldKey in all entries but the
// swipe; it yields none without a lookup.
std::optional<std::string> localized(const char* key) {
    if (!key) return std::nullopt;
    return OYLocalizedString(key);
}

// The gestures' artwork, in the order of their classes below.
constexpr OYSubExerciseArtwork kSwipe{"SwipeTap", true, {440, 440, 440, 440}, 7.33, "SWIPE_EXERCISE_EXPLANATION",
                                      "SWIPE_EXERCISE_EXPLANATION_BOLD", "SWIPE_EXERCISE_EXPLANATION_BOLD_SECOND"};
// The durations play the frames at about 60 a second: 230 / 60 gives 3.83. The one duration serves
// all variants, so the sheets with 231 frames run in the same time. A changed frame count needs a
// matching duration.
constexpr OYSubExerciseArtwork kForcePress{"ForcePress", false, {230, 230, 231, 231}, 3.83, "FORCE_PRESS_EXERCISE_EXPLANATION",
                                           "FORCE_PRESS_EXERCISE_EXPLANATION_BOLD", nullptr};
constexpr OYSubExerciseArtwork kCrownClick{"CrownPress", false, {340, 340, 341, 341}, 5.66, "CROWN_CLICK_EXERCISE_EXPLANATION",
                                           "CROWN_CLICK_EXERCISE_EXPLANATION_BOLD", nullptr};
constexpr OYSubExerciseArtwork kCrownHold{"CrownHold", false, {260, 260, 261, 261}, 4.33, "CROWN_HOLD_EXERCISE_EXPLANATION",
                                          "CROWN_HOLD_EXERCISE_EXPLANATION_BOLD", nullptr};
constexpr OYSubExerciseArtwork kCrownScroll{"CrownScroll", false, {180, 180, 181, 181}, 3.0, "CROWN_SCROLL_EXERCISE_EXPLANATION",
                                            "CROWN_SCROLL_EXERCISE_EXPLANATION_BOLD", nullptr};
constexpr OYSubExerciseArtwork kButtonClick{"ButtonPress", false, {180, 180, 180, 180}, 3.0, "BUTTON_CLICK_EXERCISE_EXPLANATION",
                                            "BUTTON_CLICK_EXERCISE_EXPLANATION_BOLD", nullptr};
constexpr OYSubExerciseArtwork kButtonDoubleClick{"ButtonDoubleTap", false, {200, 200, 201, 201}, 3.33,
                                                  "BUTTON_DOUBLE_CLICK_EXERCISE_EXPLANATION",
                                                  "BUTTON_DOUBLE_CLICK_EXERCISE_EXPLANATION_BOLD", nullptr};
// Mirrored, like the swipe: only these two entries add "-RTL" to the sheet name in a right-to-left
// layout, so only they need separate sheets for it.
constexpr OYSubExerciseArtwork kButtonHold{"ButtonHold", true, {250, 250, 250, 250}, 4.17, "BUTTON_HOLD_EXERCISE_EXPLANATION",
                                           "BUTTON_HOLD_EXERCISE_EXPLANATION_BOLD", nullptr};

// The key window when it is an OYWindow itself (a subclass does not count).
OYWindow* exactSetupWindow() {
    // Comparing class names rather than casting dynamically is what keeps subclasses out. The
    // static cast below relies on that match. With no key window the answer is null, and callers
    // then skip their change.
    ui::Window* window = ui::Window::keyWindow();
    if (!window || window->objectClass()->name() != OYWindow::runtimeClass().name()) return nullptr;
    return static_cast<OYWindow*>(window);
}

// Restyles the first match only. In "Swipe up or tap up" the part "up" is found at 6, so 6 to 8
// turns bold and the "up" at 16 stays gray. A part that does not occur changes nothing; an empty
// one is turned away first because find would report it at 0.
void emphasise(ui::AttributedString& text, const std::optional<std::string>& part, const ui::TextAttributes& bold) {
    if (!part || part->empty()) return;
    const auto at = text.string().find(*part);
    if (at != std::string::npos) text.setAttributes(at, at + part->size(), bold);
}

}  // namespace

// The sub-exercise base.

std::int32_t OYSubExerciseViewController::mapColumnCount() const { return mustOverride("mapColumnCount"); }
std::int32_t OYSubExerciseViewController::animationFrameCount() const { return mustOverride("animationFrameCount"); }
double OYSubExerciseViewController::animationDuration() const { return mustOverride("animationDuration"); }

// Reads the preference on every call, so a change shows at the next name lookup or layout. A
// missing domain, a missing value or one that is not a boolean counts as crown on the right.
bool OYSubExerciseViewController::isCrownOnLeft() {
    auto prefs = common::prefs::Preferences::forDomain("com.tamsor.tiklo");
    auto value = prefs ? prefs->copyValue("invertUI") : std::nullopt;
    return value && value->asBool().value_or(false);
}

// The suffix order is part of the sheet's name and must stay as it is: a swipe in a right-to-left
// layout with the crown on the left on variant 2 gives "SwipeTap-RTL-Left-394h". Variants 0 and 1
// add no size suffix.
std::optional<std::string> OYSubExerciseViewController::animationImageName() {
    auto name = animationMapName();
    if (!name) return std::nullopt;
    if (wantsRTLImage() && view().shouldReverseLayoutDirection()) *name += "-RTL";
    *name += isCrownOnLeft() ? "-Left" : "-Right";
    const unsigned variant = OYScreenVariant();
    if (variant == 3) *name += "-448h";
    if (variant == 2) *name += "-394h";
    return name;
}

std::optional<ui::AttributedString> OYSubExerciseViewController::attributedDetailString() const {
    const auto text = detailText();
    if (!text || text->empty()) return std::nullopt;
    // One size serves both fonts, so the bold parts differ in weight and colour but not in height.
    const double size = OYScreenMetric(14, 15, 15, 16);
    ui::AttributedString result(*text, {.font = ui::Font::system(size, ui::FontWeight::Regular), .foreground = ui::Color::lightGray()});
    const ui::TextAttributes bold{.font = ui::Font::system(size, ui::FontWeight::Semibold), .foreground = ui::Color::whiteColor()};
    // Both parts get the same attributes, so the order of these two calls does not matter even if
    // the parts overlap.
    emphasise(result, boldDetailText(), bold);
    emphasise(result, secondBoldDetailText(), bold);
    return result;
}

// Creates the label and the image view even when there is no text or sheet name, because layout
// and playback use both members without a null check.
void OYSubExerciseViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view().setClipsToBounds(true);
    detailLabel_ = ui::make<ui::Label>();
    if (auto detail = attributedDetailString()) detailLabel_->setAttributedText(std::move(*detail));
    detailLabel_->setNumberOfLines(0);
    view().addSubview(detailLabel_);
    const auto name = animationImageName();
    animationView_ = ui::make<OYImageAnimationView>();
    if (name) animationView_->setAnimationImagesWithMapNamed(*name, mapColumnCount(), animationFrameCount(), animationDuration());
    view().addSubview(animationView_);
}

// Places the picture from its own fitted size and gives the label all the height left below it.
void OYSubExerciseViewController::viewDidLayoutSubviews() {
    const ui::Rect bounds = view().bounds();
    const ui::Size picture = animationView_->sizeThatFits({0, 0});
    // Half of the shift ends up as the offset from the centre, 20 points towards the crown. With a
    // width of 156 and a picture of 90, the left crown gives (156 - 130) / 2 = 13 and the right
    // one (156 - 50) / 2 = 53, where the centre would be 33.
    const double shift = isCrownOnLeft() ? 40 : -40;
    const double x = std::floor((bounds.size.width - (picture.width + shift)) / 2);
    animationView_->setFrame({{x, OYScreenMetric(18.5, 18.5, 25, 25)}, picture});
    const double labelY = animationView_->frame().maxY() + OYScreenMetric(1, 4, 4, 5);
    detailLabel_->setFrame({0, labelY, bounds.size.width, bounds.size.height - labelY});
}

void OYSubExerciseViewController::didBecomeKeyPageController() {
    OYExerciseStepViewController::didBecomeKeyPageController();
    playAnimation();
}

void OYSubExerciseViewController::didResignAsKeyPageController() {
    OYExerciseStepViewController::didResignAsKeyPageController();
    pauseAnimation();
}

// Does nothing to an animation that is already running, so repeated presses or crown events do not
// restart it midway.
void OYSubExerciseViewController::playAnimation() {
    // Called for its effect: it loads the view if needed, and viewDidLoad creates animationView_.
    // A page can become key before its view was used.
    view();
    const bool animating = animationView_->isAnimating();
    OYSetupLog("Play Animation (%{public}@ -- %{public}@)", animationMapName().value_or("(null)"),
               animating ? "Was Animating" : "Not Animating");
    if (!animating) animationView_->startAnimating();
}

// Stops without checking the state first, since resigning may be reported repeatedly. The view is
// loaded here too, for the same reason as in playAnimation.
void OYSubExerciseViewController::pauseAnimation() {
    view();
    OYSetupLog("Pause Animation (%{public}@ -- %{public}@)", animationMapName().value_or("(null)"),
               animationView_->isAnimating() ? "Was Animating" : "Not Animating");
    animationView_->stopAnimating();
}

// Gestures described by their artwork.

std::optional<std::string> OYDescribedSubExerciseViewController::detailText() const {
    // Without an entry, as after the default constructor, the texts and the map name are none, so
    // the page loads with an empty label and no images.
    return artwork_ ? localized(artwork_->detailKey) : std::nullopt;
}
std::optional<std::string> OYDescribedSubExerciseViewController::boldDetailText() const {
    return artwork_ ? localized(artwork_->boldKey) : std::nullopt;
}
std::optional<std::string> OYDescribedSubExerciseViewController::secondBoldDetailText() const {
    return artwork_ ? localized(artwork_->secondBoldKey) : std::nullopt;
}
std::optional<std::string> OYDescribedSubExerciseViewController::animationMapName() const {
    return artwork_ ? std::optional<std::string>(artwork_->mapName) : std::nullopt;
}
bool OYDescribedSubExerciseViewController::wantsRTLImage() const { return artwork_ && artwork_->mirrored; }
std::int32_t OYDescribedSubExerciseViewController::mapColumnCount() const {
    // Without an entry the base method runs, which logs the missing override and answers 0. The
    // frame count and duration do likewise.
    return artwork_ ? kSheetColumns : OYSubExerciseViewController::mapColumnCount();
}
std::int32_t OYDescribedSubExerciseViewController::animationFrameCount() const {
    if (!artwork_) return OYSubExerciseViewController::animationFrameCount();
    // The four counts are passed in the order of the screen variants, 0 to 3: the force press has
    // 230 frames on variant 0 and 231 on variant 3.
    const auto& f = artwork_->frames;
    return OYScreenIntegerMetric(f[0], f[1], f[2], f[3]);
}
double OYDescribedSubExerciseViewController::animationDuration() const {
    return artwork_ ? artwork_->duration : OYSubExerciseViewController::animationDuration();
}

void OYNotifiedSubExerciseViewController::didBecomeKeyPageController() {
    OYDescribedSubExerciseViewController::didBecomeKeyPageController();
    // The observer holds the page weakly, so the subscription cannot keep it alive; if the page is
    // gone, the lock fails and the notification is ignored.
    std::weak_ptr<ui::ViewController> weak = shared();
    observation_ = platform::NotificationCenter::defaultCenter().addObserver(
        notification_, nullptr, std::nullopt, [weak](const platform::Notification&) {
            if (auto page = std::static_pointer_cast<OYNotifiedSubExerciseViewController>(weak.lock())) page->playAnimation();
        });
}

void OYNotifiedSubExerciseViewController::didResignAsKeyPageController() {
    OYDescribedSubExerciseViewController::didResignAsKeyPageController();
    // Dropping the observation ends the subscription, so a press no longer restarts a page that is
    // not key.
    observation_ = {};
}

// The eight gestures.

OYSwipeSubExerciseViewController::OYSwipeSubExerciseViewController() : OYDescribedSubExerciseViewController(&kSwipe) {}

OYForcePressSubExerciseViewController::OYForcePressSubExerciseViewController()
    : OYDescribedSubExerciseViewController(&kForcePress) {}

// The flag goes to whichever window is key at the time of the call; in a window of another class
// the page still animates but suppresses nothing.
void OYForcePressSubExerciseViewController::didBecomeKeyPageController() {
    OYDescribedSubExerciseViewController::didBecomeKeyPageController();
    if (auto* window = exactSetupWindow()) window->setShouldSuppressPEKAction(true);
}

void OYForcePressSubExerciseViewController::didResignAsKeyPageController() {
    OYDescribedSubExerciseViewController::didResignAsKeyPageController();
    if (auto* window = exactSetupWindow()) window->setShouldSuppressPEKAction(false);
}

OYCrownClickSubExerciseViewController::OYCrownClickSubExerciseViewController()
    : OYNotifiedSubExerciseViewController(&kCrownClick, OYCrownButtonTappedEventNotification) {}

OYCrownHoldSubExerciseViewController::OYCrownHoldSubExerciseViewController()
    : OYDescribedSubExerciseViewController(&kCrownHold) {}

// The reverse of the button hold page: the override is lifted while key and put back on resigning.
// That resigning ends with it in force suits a setup that overrides crown holds for its whole run.
void OYCrownHoldSubExerciseViewController::didBecomeKeyPageController() {
    OYDescribedSubExerciseViewController::didBecomeKeyPageController();
    OYButtonEventOverrideController::sharedController().stopOverridingEventTypes(kCrownHeldEventType);
}

void OYCrownHoldSubExerciseViewController::didResignAsKeyPageController() {
    OYDescribedSubExerciseViewController::didResignAsKeyPageController();
    OYButtonEventOverrideController::sharedController().beginOverridingEventTypes(kCrownHeldEventType);
}

OYCrownScrollSubExerciseViewController::OYCrownScrollSubExerciseViewController()
    : OYDescribedSubExerciseViewController(&kCrownScroll) {}

// Makes a new sequencer each time, so no velocity carries over from an earlier visit. It is fully
// set up before the page becomes first responder, so that the first crown event finds it ready.
void OYCrownScrollSubExerciseViewController::didBecomeKeyPageController() {
    OYDescribedSubExerciseViewController::didBecomeKeyPageController();
    crownInputSequencer_ = std::make_shared<ui::CrownInputSequencer>();
    crownInputSequencer_->setDelegate(std::static_pointer_cast<OYCrownScrollSubExerciseViewController>(shared()));
    crownInputSequencer_->setStart(0.0);
    crownInputSequencer_->setEnd(1.0);
    crownInputSequencer_->setOffset(0.0);
    crownInputSequencer_->setRubberBandingEnabled(false);
    becomeFirstResponder();
}

void OYCrownScrollSubExerciseViewController::didResignAsKeyPageController() {
    OYDescribedSubExerciseViewController::didResignAsKeyPageController();
    // The sequencer is shared through its accessor, so another holder could keep it alive;
    // clearing the delegate stops its callbacks to this page regardless.
    if (crownInputSequencer_) crownInputSequencer_->setDelegate({});
    crownInputSequencer_.reset();
    resignFirstResponder();
}

// While key, the event goes to the sequencer and counts as handled, which can lead to the velocity
// callback below. Otherwise the base class decides.
bool OYCrownScrollSubExerciseViewController::crownRotated(const ui::CrownEvent& event) {
    if (!crownInputSequencer_) return OYDescribedSubExerciseViewController::crownRotated(event);
    crownInputSequencer_->updateWithCrownInputEvent(event);
    return true;
}

void OYCrownScrollSubExerciseViewController::crownInputSequencerAverageCrownVelocityDidChange(ui::CrownInputSequencer& sequencer) {
    // The comparison is strict and ignores direction: 3.5 and -3.5 do nothing, while 3.6 and -3.6
    // replay.
    if (std::fabs(sequencer.averageCrownVelocity()) > kReplayVelocity) playAnimation();
}

OYButtonClickSubExerciseViewController::OYButtonClickSubExerciseViewController()
    : OYNotifiedSubExerciseViewController(&kButtonClick, OYSideButtonTappedEventNotification) {}

// Listens for the double press alone, so the single-press notification does not replay this page.
OYButtonDoubleClickSubExerciseViewController::OYButtonDoubleClickSubExerciseViewController()
    : OYNotifiedSubExerciseViewController(&kButtonDoubleClick, OYSideButtonButtonDoubleTappedEventNotification) {}

OYButtonHoldSubExerciseViewController::OYButtonHoldSubExerciseViewController()
    : OYDescribedSubExerciseViewController(&kButtonHold) {}

// Overrides the hold only while key; resigning lifts it, which is harmless if it was not in force.
void OYButtonHoldSubExerciseViewController::didBecomeKeyPageController() {
    OYDescribedSubExerciseViewController::didBecomeKeyPageController();
    OYButtonEventOverrideController::sharedController().beginOverridingEventTypes(kSideButtonHeldEventType);
}

void OYButtonHoldSubExerciseViewController::didResignAsKeyPageController() {
    OYDescribedSubExerciseViewController::didResignAsKeyPageController();
    OYButtonEventOverrideController::sharedController().stopOverridingEventTypes(kSideButtonHeldEventType);
}

}  // namespace tiklowelko
