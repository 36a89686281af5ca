/*
 * Plays the pairing film, four clips joined into one composition, in a view that also draws the
 * magic code. Loading notes the times where the loop starts and ends; a periodic time observer
 * jumps between them, and switchToPhase() seeks to the part wanted. The play state is kept apart
 * from the phase, so that an explicit pause outlasts a reload. When the player fails, a timer
 * rebuilds it and enters the last phase again. Observers belong to one player, so they must be
 * removed before that player is replaced.
 */
#include "apps/tiklowelko/pairing/MovieController.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/companionsetup/DeviceAttributes.h"
#include "platform/companionsetup/MagicCode.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/Asset.h"
#include "platform/media/Player.h"
#include "platform/notify/Notify.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace cs = platform::companionsetup;
namespace media = platform::media;
namespace ui = platform::ui;

namespace {

// A missing domain, a missing key and a value that is not a boolean all read as false. Outside
// internal installs the preferences are not read at all.
bool internalDefault(const char* key) {
    if (!cs::OYIsInternalInstall()) return false;
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    auto value = prefs ? prefs->copyValue(key) : std::nullopt;
    return value && value->asBool().value_or(false);
}

const char* statusName(media::PlayerStatus status) {
    switch (status) {
        case media::PlayerStatus::Unknown: return "StatusUnknown";
        case media::PlayerStatus::ReadyToPlay: return "ReadyToPlay";
        case media::PlayerStatus::Failed: return "StatusFailed";
    }
    // Reached only by a value that is none of the three enumerators.
    return "StatusUnknown";
}

const char* playStateName(std::uint64_t state) {
    switch (state) {
        case OYPlayStateExplicitPlaying: return "OYPlayStateExplicitPlaying";
        case OYPlayStateExplicitPaused: return "OYPlayStateExplicitPaused";
        default: return "OYPlayStateUnset";
    }
}

// The colour of hue, saturation and brightness (each 0..1).
ui::Color colorWithHueSaturationBrightness(double hue, double saturation, double brightness) {
    // The hue wraps, so 1 gives the same red as 0, and becomes a position on six sectors. Hue 0.5
    // at full saturation and brightness gives h = 3, c = 1, x = 1 and m = 0; case 3 then sets
    // green and blue to 1, which is cyan.
    const double h = std::fmod(hue, 1.0) * 6;
    const double c = brightness * saturation;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    // What the strongest channel lacks to reach the brightness; added to all three channels, it
    // greys the colour as saturation falls.
    const double m = brightness - c;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
        case 0: r = c, g = x; break;
        case 1: r = x, g = c; break;
        case 2: g = c, b = x; break;
        case 3: g = x, b = c; break;
        case 4: r = x, b = c; break;
        default: r = c, b = x; break;
    }
    return ui::Color::rgb(r + m, g + m, b + m);
}

}  // namespace

// Made on the first call and kept until the process ends, so that callers share one player and one
// view.
std::shared_ptr<OYSetupMovieController> OYSetupMovieController::sharedPointer() {
    static const std::shared_ptr<OYSetupMovieController> shared = std::make_shared<OYSetupMovieController>();
    return shared;
}

OYSetupMovieController& OYSetupMovieController::sharedMovieController() { return *sharedPointer(); }

OYSetupMovieController::OYSetupMovieController() {
    // Made first, because loading the film attaches the player to this view.
    playerView_ = ui::make<OYWatermarkedPlayerLayerView>(ui::Screen::main().bounds());
    setupMovieAssets();
    // Loading is skipped while the app is suspended for events only. The observers are then left
    // to reloadMovieAssetsIfNeeded().
    if (assetsLoaded_) {
        startObserving();
        startObservingStatus();
    }
    if (cs::OYIsInternalInstall()) setupInternalDebugAids();
    // self_ holds a pointer to this controller, and callbacks keep only a weak link to it. One
    // that arrives after the controller is gone finds nothing and returns; the same pattern is
    // used for the callbacks below.
    std::weak_ptr<OYSetupMovieController*> weak = self_;
    resignObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        ui::kApplicationWillResignActiveNotification, nullptr, std::nullopt, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) (*self)->showOverlayIfNeeded();
        });
    const std::int64_t kind = cobranding();
    // Only the kinds 1 and 2 get an overlay. For others overlay_ stays null, which is why later
    // uses test it.
    if (kind == 1 || kind == 2) {
        const auto& attributes = cs::DeviceAttributes::sharedDeviceController();
        auto name = attributes.resourceString(kind == 1 ? "overlay" : "overlay-tressal", attributes.material(),
                                              attributes.internalSize(), 4);
        overlay_ = ui::make<ui::ImageView>(name ? ui::Image::named(*name) : nullptr);
        // Multiplying can only darken: white parts of the image leave the film as it is.
        overlay_->layer()->setCompositingFilter(ui::CompositingFilter::Multiply);
        // Stays invisible until the outro fades it in or the done phase shows it at once.
        overlay_->setAlpha(0);
        overlay_->setFrame(playerView_->bounds());
        playerView_->addSubview(overlay_);
    }
}

OYSetupMovieController::~OYSetupMovieController() {
    endObservation_.remove();
    debugWatermarkObservation_.remove();
    if (magicCodeStatsRegistration_) magicCodeStatsRegistration_->cancel();
    if (magicCodeDebugTimer_) magicCodeDebugTimer_.cancel();
    if (reloadTimer_) reloadTimer_.cancel();
    // Both calls hand their tokens back to player_, so they run while it still exists.
    cleanupObservers();
    stopObservingStatus();
}

void OYSetupMovieController::setupInternalDebugAids() {
    if (internalDefault("ForceFlatMagicCode")) {
        playerView_->layer()->setAllowsGroupOpacity(false);
        playerView_->layer()->setAllowsGroupBlending(false);
    }
    // With both settings on, the blending test decides the background. NO_MOVIES still keeps the
    // clips from loading, since preparePairingAssets() reads it separately.
    if (internalDefault("ColorBlending")) testWithColorBlending();
    else if (internalDefault("NO_MOVIES")) playerView_->setBackgroundColor(ui::Color::gray());
    std::weak_ptr<OYSetupMovieController*> weak = self_;
    debugWatermarkObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        "ToggleDebugWatermark", nullptr, std::nullopt, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) (*self)->toggleDebugWatermark();
        });
    auto stats = platform::notify::registerHandler("ToggleMagicCodeStats", platform::Queue::main(), [weak] {
        OYSetupLog("%s", "_toggleMagicCodeStats");
        if (auto self = weak.lock()) (*self)->toggleMagicCodeStats();
    });
    // A failed registration costs only this debug switch: it is logged and setup goes on.
    if (stats)
        magicCodeStatsRegistration_ = std::make_shared<platform::notify::Registration>(std::move(*stats));
    else
        OYSetupLog("Cannot observe ToggleMagicCodeStats: %@", stats.error());
}

void OYSetupMovieController::testWithColorBlending() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Each part is one of 0/255 to 254/255, so it stays below 1 and the hue never wraps.
    const double hue = (std::rand() % 255) / 255.0, saturation = (std::rand() % 255) / 255.0,
                 brightness = (std::rand() % 255) / 255.0;
    const ui::Color color = colorWithHueSaturationBrightness(hue, saturation, brightness);
    playerView_->setBackgroundColor(color);
    // The same colour lies behind the film and, at 60 %, over it in overlay mode, so the blending
    // shows in both places.
    colorOverlay_ = ui::make<ui::View>(playerView_->bounds());
    colorOverlay_->setBackgroundColor(color);
    colorOverlay_->layer()->setCompositingFilter(ui::CompositingFilter::Overlay);
    colorOverlay_->setAlpha(0.6);
    playerView_->addSubview(colorOverlay_);
}

void OYSetupMovieController::toggleDebugWatermark() {
    OYSetupLog("%d %s", __LINE__, "-[OYSetupMovieController _toggleDebugWatermark]");
    playerView_->setDebugWatermark(!playerView_->debugWatermark());
}

void OYSetupMovieController::toggleMagicCodeStats() {
    OYSetupLog("%s", "_toggleMagicCodeStats");
    // A timer that is set means the statistics are on. Stopping also empties it, or the next
    // toggle would take it for running and never start a new one.
    if (magicCodeDebugTimer_) {
        magicCodeDebugTimer_.cancel();
        magicCodeDebugTimer_ = {};
        return;
    }
    std::weak_ptr<OYSetupMovieController*> weak = self_;
    magicCodeDebugTimer_ = platform::Timer::start(platform::Queue::main(), std::chrono::seconds(1), platform::Repeat::Repeating, [weak] {
        if (auto self = weak.lock()) (*self)->logMagicCodeDebugStats();
    });
}

void OYSetupMovieController::logMagicCodeDebugStats() {
    if (player_)
        OYSetupLog("Video: Time: %.2f Status: %ld Rate: %.1f", player_->currentTime().seconds(), static_cast<long>(player_->status()),
                   player_->rate());
    if (item_)
        OYSetupLog("Composed Item: Duration: %.2f Status: %ld Size: %@", item_->duration().seconds(), static_cast<long>(item_->status()),
                   ui::describe(item_->presentationSize()));
    OYSetupLog("Magic Code: %@", playerView_->debugDescription());
    OYSetupLog("%@", OYAdvertisingController::sharedController().description());
}

// Callers treat 1 and 2 alike apart from the image names they load; any other value means no
// overlay and no snapshot.
std::int64_t OYSetupMovieController::cobranding() const { return cs::DeviceAttributes::sharedDeviceController().hardwareBehavior(); }

std::string OYSetupMovieController::phaseDescription(std::uint64_t phase) {
    switch (phase) {
        case OYSetupMovieControllerPhasePrePlay: return "OYSetupMovieControllerPhasePrePlay";
        case OYSetupMovieControllerPhaseMagicCodeIntro: return "OYSetupMovieControllerPhaseMagicCodeIntro";
        case OYSetupMovieControllerPhaseMagicCodeLooping: return "OYSetupMovieControllerPhaseMagicCodeLooping";
        case OYSetupMovieControllerPhaseMagicCodeOutro: return "OYSetupMovieControllerPhaseMagicCodeOutro";
        case OYSetupMovieControllerPhaseMagicCodeOutroForMaterial: return "OYSetupMovieControllerPhaseMagicCodeOutroForMaterial";
        case OYSetupMovieControllerPhaseMagicCodeDone: return "OYSetupMovieControllerPhaseMagicCodeDone";
        default: return "Unsupported Phase";
    }
}

void OYSetupMovieController::setupMovieAssets() {
    // Where no application object exists, all three flags are false and loading goes ahead.
    const bool app = ui::Application::exists();
    const bool suspended = app && ui::Application::shared().isSuspended();
    const bool eventsOnly = app && ui::Application::shared().isSuspendedEventsOnly();
    const bool underLock = app && ui::Application::shared().isSuspendedUnderLock();
    OYSetupLog("isSuspended:%d isSuspendedEventsOnly:%d isSuspendedUnderLock:%d", suspended ? 1 : 0, eventsOnly ? 1 : 0, underLock ? 1 : 0);
    // Of the three states only this one stops the loading. assetsLoaded_ keeps its value, so a
    // later reload can try again.
    if (eventsOnly) {
        OYSetupLog("Skipping Video Loading Since We're suspended.");
        return;
    }
    preparePairingAssets();
    createPairingCompositionPlayerItem();
    // Set even when no clip was found: it says that loading was tried. Only a player failure
    // clears it again.
    assetsLoaded_ = true;
}

void OYSetupMovieController::reloadMovieAssetsIfNeeded() {
    if (assetsLoaded_) {
        OYSetupLog("Skipped; Video Assets Already Loaded.");
        return;
    }
    // The observers come off before loading can put a new player in place, because their tokens
    // mean nothing to another player.
    stopObservingStatus();
    cleanupObservers();
    OYSetupLog("Reloading Video Assets.");
    setupMovieAssets();
    startObserving();
    startObservingStatus();
}

void OYSetupMovieController::preparePairingAssets() {
    // Emptied first, so that each early return below leaves no clips, and the composition step
    // then builds no player.
    assets_.clear();
    const auto& attributes = cs::DeviceAttributes::sharedDeviceController();
    // The order counts: createPairingCompositionPlayerItem() goes by index, with 0 the intro, 1
    // the loop and 2 and 3 the outros.
    std::vector<std::optional<std::string>> names{attributes.resourceString("Intro", 4), attributes.resourceString("Loop", 4),
                                                  attributes.resourceString("Outro1", 4),
                                                  attributes.resourceString("Outro2", attributes.edition() == 3 ? 6 : 5)};
    if (cs::OYIsInternalInstall()) {
        if (internalDefault("NO_MOVIES")) {
            OYSetupLog("Debug: No Movie Mode");
            return;
        }
        if (internalDefault("LOW_BIT_MOVIES"))
            names = {std::string("Intro-LowBitRate"), std::string("Loop-LowBitRate"), std::string("Outro-LowBitRate"),
                     std::string("Outro2-LowBitRate")};
    }
    const auto* bundle = platform::bundle::Bundle::main();
    // Gives null for a missing bundle, name or file and for an asset that reports an error, so
    // callers need only one test.
    auto assetNamed = [bundle](const std::optional<std::string>& name) -> std::shared_ptr<media::Asset> {
        if (!bundle || !name) return nullptr;
        auto path = bundle->pathForResource(*name, "mov");
        if (!path) return nullptr;
        auto asset = media::Asset::withURL(*path);
        return asset && !asset->error() ? asset : nullptr;
    };
    // Failed clips stay in as null, which keeps each index in step with its name and log label.
    std::vector<std::shared_ptr<media::Asset>> found;
    for (const auto& name : names) found.push_back(assetNamed(name));
    const char* labels[] = {"Intro Movie: %@ / %@ / %@", "Loop Movie: %@ / %@ / %@", "Generic Outro Movie: %@ / %@ / %@",
                            "Per Material Movie: %@ / %@ / %@"};
    for (std::size_t i = 0; i < found.size(); ++i)
        OYSetupLog(labels[i], names[i].value_or("(null)"), found[i] ? found[i]->url().filename().string() : std::string("(null)"),
                   found[i] ? std::string("asset") : std::string("(null)"));
    const bool missing = !found[0] || !found[1] || !found[2] || !found[3];
    if (missing) {
        cs::kSetupLog.error("Material (%@) was missing one or more assets!! introAsset:%@ loopAsset:%@ outroAsset:%@ outroTwoAsset:%@",
                            attributes.attributesDescription(), found[0] ? "YES" : "NO", found[1] ? "YES" : "NO",
                            found[2] ? "YES" : "NO", found[3] ? "YES" : "NO");
        // One missing clip gives up all four. The regular loop clip then stands in for each, so
        // the film still has every part and its time marks. This also applies when a low bit rate
        // clip is missing.
        auto loop = assetNamed(attributes.resourceString("Loop", 4));
        if (!loop) {
            OYSetupLog("Still didn't find material movies. Skipping movie loading.");
            return;
        }
        found = {loop, loop, loop, loop};
    }
    assets_ = std::move(found);
}

void OYSetupMovieController::createPairingCompositionPlayerItem() {
    if (!assets_.empty()) {
        auto composition = std::make_shared<media::Composition>();
        // The end of what has been joined so far, and so the place where the next clip goes in.
        media::MediaTime cursor = media::MediaTime::zero();
        bool failed = false;
        for (std::size_t i = 0; i < assets_.size() && !failed; ++i) {
            const auto duration = assets_[i]->duration();
            const auto tracks = assets_[i]->videoTracks();
            // A clip without a video track ends the whole build, as a gap would put the time marks
            // in the wrong place.
            if (tracks.empty()) {
                failed = true;
                break;
            }
            // The loop clip goes in six times, so the jump back is needed only once in six rounds.
            const int copies = i == 1 ? 6 : 1;
            for (int copy = 0; copy < copies; ++copy) {
                // The marks are taken before the clip is added. With clips of 2, 3, 4 and 5 s the
                // loop starts at 2, the six copies end at 20, loopEnd_ is 19.9 and totalTime_ is
                // 24, where the fourth clip begins.
                if (i == 1 && copy == 0) loopStart_ = cursor;
                if (i == 2) loopEnd_ = media::MediaTime::fromSeconds(cursor.seconds() - 0.1);
                if (i == 3) totalTime_ = cursor;
                if (auto inserted = composition->insertTimeRange({media::MediaTime::zero(), duration}, tracks.front(), cursor); !inserted) {
                    OYSetupLog("Cannot build the pairing film: %@", inserted.error());
                    failed = true;
                    break;
                }
                cursor = cursor + duration;
            }
        }
        // A failed build replaces neither item nor player, and the waiting blocks stay queued.
        if (failed) return;
        item_ = media::PlayerItem::withComposition(composition);
        player_ = media::Player::withItem(item_);
        // Playback starts when asked, instead of waiting for a fuller buffer.
        player_->setAutomaticallyWaitsToMinimizeStalling(false);
        player_->setPreventsDisplaySleepDuringVideoPlayback(false);
        playerView_->attachToPlayer(player_);
        // Taken out of the member before they run: a block may queue another one, which would
        // otherwise change the list during the walk.
        auto blocks = std::move(blocksWaitingForLoadCompletion_);
        blocksWaitingForLoadCompletion_.clear();
        for (auto& block : blocks) block();
    }
    hasCompletedLoadingMovies_ = true;
}

// Calls the block directly, on the caller's thread, when loading is done, and otherwise keeps it
// for the end of a successful build. It does not change queues itself, so call it on the main
// queue. An empty function is ignored.
void OYSetupMovieController::runBlockOnMainQueueWhenLoaded(std::function<void()> block) {
    if (!block) return;
    if (hasCompletedLoadingMovies_) block();
    else blocksWaitingForLoadCompletion_.push_back(std::move(block));
}

void OYSetupMovieController::setupTimeObservation() {
    // Both startObserving() and play() come here, so a second observer is refused; two would both
    // try to jump back.
    if (timeObserver_ || !player_) return;
    OYSetupLog("%{public}s", "-[OYSetupMovieController _setupTimeObservation]");
    std::weak_ptr<OYSetupMovieController*> weak = self_;
    // Ticks every 0.05 s against a mark 0.1 s before the outro, so about two ticks fall between
    // the mark and the outro's first frame. With the mark at 19.9 and the outro at 20, a tick at
    // 19.95 makes the jump.
    timeObserver_ = player_->addPeriodicTimeObserver(media::MediaTime::fromSeconds(0.05), platform::Queue::main(), [weak](media::MediaTime now) {
        auto self = weak.lock();
        if (!self) return;
        OYSetupMovieController& movie = **self;
        if (!(now > movie.loopEnd_) || movie.seekingToLoopPoint_) return;
        OYSetupLog("Loop (Time: %f) (Loop Back Time: %f) (Start Loop Time: %f)", now.seconds(), movie.loopEnd_.seconds(), movie.loopStart_.seconds());
        // Set before the seek, because ticks go on while it runs and each would otherwise start
        // another one.
        movie.seekingToLoopPoint_ = true;
        movie.player_->pause();
        movie.player_->seekToTime(movie.loopStart_, [weak](bool finished) {
            auto again = weak.lock();
            if (!again) return;
            // Only a finished seek starts the film again; a cancelled one leaves that to whoever
            // moved the playhead. The flag is cleared either way, or the film could never loop
            // again.
            if (finished) {
                OYSetupLog("Did Loop");
                (*again)->player_->play();
            } else {
                OYSetupLog("Cancelled Loop");
            }
            (*again)->seekingToLoopPoint_ = false;
        });
    });
}

void OYSetupMovieController::removeTimeObserver() {
    if (timeObserver_ && player_) player_->removeTimeObserver(*timeObserver_);
    // Cleared even without a player, so that setupTimeObservation() can add a new observer.
    timeObserver_.reset();
}

void OYSetupMovieController::startObserving() {
    // The list doubles as the mark that these observers are in place, so repeated calls add
    // nothing.
    if (player_ && attributeObservations_.empty()) {
        OYSetupLog("Start Observing");
        OYSetupLog("___Start Observing");
        std::weak_ptr<OYSetupMovieController*> weak = self_;
        attributeObservations_.push_back(player_->addObserver("currentItem", [weak] {
            if (auto self = weak.lock()) OYSetupLog("Phase (%lu) keyPath currentItem", static_cast<unsigned long>((*self)->phase_));
        }));
        attributeObservations_.push_back(player_->addObserver("rate", [weak] {
            auto self = weak.lock();
            if (!self) return;
            OYSetupLog("New Rate! (%f --  _playingState: %{public}s) Phase: %{public}@", (*self)->player_->rate(),
                       playStateName((*self)->playingState_), phaseDescription((*self)->phase_));
        }));
    }
    // Outside the test above: the outro removes the time observer alone, and this puts it back
    // even when the others are still there.
    setupTimeObservation();
}

void OYSetupMovieController::cleanupObservers() {
    OYSetupLog("Cleanup Observers");
    OYSetupLog("___Cleanup Observers");
    // The tokens go back to the player that gave them out, so this has to come before player_ is
    // reset.
    if (player_)
        for (auto token : attributeObservations_) player_->removeObserver(token);
    attributeObservations_.clear();
    removeTimeObserver();
}

void OYSetupMovieController::startObservingStatus() {
    OYSetupLog("_startObservingStatus?");
    // Does nothing without a player or when the status is already observed, so it can be called
    // after each load.
    if (!player_ || statusObservation_) return;
    OYSetupLog("_startObservingStatus");
    std::weak_ptr<OYSetupMovieController*> weak = self_;
    statusObservation_ = player_->addObserver("status", [weak] {
        auto self = weak.lock();
        if (!self || !(*self)->player_) return;
        const auto status = (*self)->player_->status();
        const char* name = status == media::PlayerStatus::ReadyToPlay ? "AVPlayerItemStatusReadyToPlay"
                           : status == media::PlayerStatus::Failed    ? "AVPlayerItemStatusFailed"
                                                                      : "AVPlayerItemStatusUnknown";
        OYSetupLog("Player Status Change Observed to (%{public}s)", name);
        // A failure seen here asks for the long delay of ten seconds, while one found by
        // isMoviePlayerStatusReady() asks for three.
        if (status == media::PlayerStatus::Failed) (*self)->movedToFailedStateExtended(true);
    });
}

void OYSetupMovieController::stopObservingStatus() {
    OYSetupLog("_stopObservingStatus");
    if (statusObservation_ && player_) player_->removeObserver(*statusObservation_);
    statusObservation_.reset();
}

// False only after a failure: no player, no item or a status still unknown all count as ready, and
// callers test player_ themselves. It is more than a query, since finding a failure also schedules
// the rebuild.
bool OYSetupMovieController::isMoviePlayerStatusReady() {
    const bool failed = (player_ && player_->status() == media::PlayerStatus::Failed) ||
                        (item_ && item_->status() == media::PlayerStatus::Failed);
    if (failed) {
        OYSetupLog("WE WERE NOT READY TO PLAY!!!");
        movedToFailedStateExtended(false);
    }
    if (player_) OYSetupLog("Player Status was (%{public}s)", statusName(player_->status()));
    else OYSetupLog("No Player!");
    if (item_) OYSetupLog("Composition Status was (%{public}s)", statusName(item_->status()));
    else OYSetupLog("No Composition Item!");
    return !failed;
}

void OYSetupMovieController::movedToFailedStateExtended(bool extended) {
    std::weak_ptr<OYSetupMovieController*> weak = self_;
    // Put on the main queue, so that a failure reported from inside a player callback is handled
    // only after that callback has returned.
    platform::Queue::main().async([weak, extended] {
        auto self = weak.lock();
        if (!self) return;
        OYSetupMovieController& movie = **self;
        OYSetupLog("movedToFailedState");
        // Cleared before the return below, so that reloadMovieAssetsIfNeeded() can load again even
        // when no timer is started because the app is suspended.
        movie.assetsLoaded_ = false;
        const bool suspended = ui::Application::exists() && ui::Application::shared().isSuspended();
        // A timer already running is kept, so the first failure sets the delay and further ones do
        // not push it back.
        if (movie.reloadTimer_ || suspended) return;
        movie.reloadTimer_ = platform::Timer::start(platform::Queue::main(), std::chrono::seconds(extended ? 10 : 3), platform::Repeat::Once,
                                                    [weak] {
                                                        if (auto again = weak.lock()) (*again)->rebuildVideoInfrastructure();
                                                    });
    });
}

void OYSetupMovieController::rebuildVideoInfrastructure() {
    OYSetupLog("Rebuild Video Infrastructure");
    // Emptied first: a failure during the rebuild can then start a new timer.
    reloadTimer_ = platform::Timer();
    observeIssues(false);
    endObservation_.remove();
    stopObservingStatus();
    cleanupObservers();
    // Released only after the status, attribute and time observers have been taken off it.
    player_.reset();
    item_.reset();
    setupMovieAssets();
    if (assetsLoaded_) {
        startObserving();
        startObservingStatus();
    }
    // Takes the new player to where the old one was. If that was the intro and the film had been
    // paused explicitly, it stays paused.
    switchToPhase(phase_);
}

void OYSetupMovieController::observeIssues(bool observe) {
    // Always starts from none, so turning it on twice does not log each issue twice.
    for (auto& observation : issueObservations_) observation.remove();
    issueObservations_.clear();
    if (!observe) return;
    for (const char* name : {media::kPlayerItemNewErrorLogEntryNotification, media::kPlayerItemFailedToPlayToEndTimeNotification,
                             media::kPlayerItemPlaybackStalledNotification, media::kPlayerItemNewAccessLogEntryNotification})
        issueObservations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, std::nullopt, [](const platform::Notification& notice) { OYSetupLog("playerHitIssue %{public}@", notice.name); }));
}

void OYSetupMovieController::switchToPhase(std::uint64_t phase) {
    // Noted before the readiness check: if the player has failed, this is the phase the rebuild
    // goes back to.
    phase_ = phase;
    OYSetupLog("SetupMovieController switch to phase %{public}@", phaseDescription(phase));
    if (phase == OYSetupMovieControllerPhasePrePlay) {
        OYSetupLog("Moved to OYPlayStateUnset");
        playingState_ = OYPlayStateUnset;
    }
    if (!isMoviePlayerStatusReady()) return;
    // Hides both cobranding images at each switch; the outro and done phases bring back what they
    // need.
    cleanupCobrandingPlaceholder();
    switch (phase) {
        case OYSetupMovieControllerPhasePrePlay:
            if (overlay_) overlay_->setAlpha(0);
            OYSetupLog("SWITCH TO PRE-PLAY");
            break;
        case OYSetupMovieControllerPhaseMagicCodeIntro:
            platform::telemetry::tracePoint(kTraceMovieIntro);
            // An explicit pause wins over a reload. The phase stays at the intro, and play()
            // starts the film when it is called.
            if (playingState_ == OYPlayStateExplicitPaused) {
                OYSetupLog("Tried to reload to intro but we're paused.");
                return;
            }
            OYSetupLog("Switch to intro ~ Go with preroll");
            if (player_) player_->seekToTime(media::MediaTime::zero());
            // A jump back that was still under way no longer counts; a flag left set would stop
            // the time observer from looping.
            seekingToLoopPoint_ = false;
            if (player_) player_->play();
            playerView_->play();
            break;
        case OYSetupMovieControllerPhaseMagicCodeLooping:
            // Nothing is asked of the player: the film runs on from the intro and the time
            // observer does the looping. The phase matters to generateMagicCodeFromPayload(),
            // which starts the code's playback only here.
            OYSetupLog("SWITCH TO LOOP");
            platform::telemetry::tracePoint(kTraceMovieLoop);
            break;
        case OYSetupMovieControllerPhaseMagicCodeOutro: {
            OYSetupLog("SWITCH TO OUTRO");
            platform::telemetry::tracePoint(kTraceMovieOutro);
            playerView_->cleanupMagicCode();
            // Has to go before the seek to loopEnd_. The outro lies past that mark, so the next
            // tick would send the film back into the loop.
            removeTimeObserver();
            if (!internalDefault("DisableVideoWorkaround")) {
                std::weak_ptr<OYSetupMovieController*> weak = self_;
                // At the film's end this moves the playhead to the last frame and holds it there.
                endObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
                    media::kPlayerItemDidPlayToEndTimeNotification, nullptr, std::nullopt, [weak](const platform::Notification&) {
                        if (auto self = weak.lock()) (*self)->playerItemDidReachEnd();
                    });
            }
            // Starts 0.1 s before the outro, at the end of the last loop copy.
            if (player_) player_->seekToTime(loopEnd_);
            seekingToLoopPoint_ = false;
            if (player_) player_->play();
            const std::int64_t kind = cobranding();
            if ((kind == 1 || kind == 2) && overlay_) {
                // The copy keeps the overlay alive for the animation, which starts after 4.7 s and
                // ends at full opacity 6.2 s from now.
                auto overlay = overlay_;
                ui::View::animate(1.5, 4.7, 0, [overlay] { overlay->setAlpha(1); }, {});
            }
            break;
        }
        case OYSetupMovieControllerPhaseMagicCodeOutroForMaterial: break;
        case OYSetupMovieControllerPhaseMagicCodeDone:
            OYSetupLog("SWITCH TO DONE");
            removeTimeObserver();
            // phase_ already holds the done phase, so the snapshot's phase test passes.
            showOverlayIfNeeded();
            // Set at once, without a fade, since the cleanup above has just hidden it.
            if (overlay_ && (cobranding() == 1 || cobranding() == 2)) overlay_->setAlpha(1);
            drivePlayheadToFinalFrame();
            break;
        default: break;
    }
}

void OYSetupMovieController::playerItemDidReachEnd() {
    // Works once: removed on its first call, so a later end notification does not move the
    // playhead again.
    endObservation_.remove();
    drivePlayheadToFinalFrame();
}

void OYSetupMovieController::drivePlayheadToFinalFrame() {
    if (!item_ || !player_) return;
    // One sixtieth of a second before the end, so that a picture is still on screen: a film of 29
    // s stops at about 28.98.
    const auto last = media::MediaTime::fromSeconds(item_->duration().seconds() - 1.0 / 60);
    // Leaves everything as it is when the duration is not known or is shorter than that step.
    if (!last.isValid() || last.seconds() < 0) return;
    player_->seekToTime(last);
    player_->pause();
    // Set directly rather than through switchToPhase(), which would seek here a second time. From
    // now on play() leaves the player alone.
    phase_ = OYSetupMovieControllerPhaseMagicCodeDone;
}

void OYSetupMovieController::showOverlayIfNeeded() {
    const std::int64_t kind = cobranding();
    // At most one snapshot at a time, and only from the outro on. The comparison relies on the
    // outro, the material outro and the done phase having the highest numbers.
    if (overlaySnapshot_ || (kind != 1 && kind != 2) || phase_ < OYSetupMovieControllerPhaseMagicCodeOutro) return;
    auto name = cs::DeviceAttributes::sharedDeviceController().resourceString(kind == 1 ? "Snapshot" : "Snapshot-tressal", 4);
    overlaySnapshot_ = ui::make<ui::ImageView>(name ? ui::Image::named(*name) : nullptr);
    overlaySnapshot_->setFrame(playerView_->bounds());
    playerView_->addSubview(overlaySnapshot_);
}

// The overlay is only hidden, as the constructor alone makes it. The snapshot is let go, so that
// showOverlayIfNeeded() can make a new one.
void OYSetupMovieController::cleanupCobrandingPlaceholder() {
    if (overlay_) overlay_->setAlpha(0);
    if (overlaySnapshot_) overlaySnapshot_->removeFromSuperview();
    overlaySnapshot_.reset();
}

void OYSetupMovieController::play() {
    OYSetupLog("SetupMovieController Play");
    // A failed player gets its rebuild scheduled by this check, and its issues are not observed.
    if (isMoviePlayerStatusReady()) observeIssues(true);
    switch (phase_) {
        case OYSetupMovieControllerPhaseMagicCodeOutro:
        case OYSetupMovieControllerPhaseMagicCodeOutroForMaterial:
            // The outro needs no time observer, since its playhead is past the loop mark, and the
            // play state is left alone.
            if (player_) player_->play();
            break;
        case OYSetupMovieControllerPhaseMagicCodeIntro:
        case OYSetupMovieControllerPhaseMagicCodeLooping:
            // Puts the observer back if an earlier outro removed it; without it the film would run
            // out of the loop into the outro.
            setupTimeObservation();
            if (player_) player_->play();
            playerView_->play();
            OYSetupLog("Moved to OYPlayStateExplicitPlaying");
            playingState_ = OYPlayStateExplicitPlaying;
            break;
        // Before the first phase and after the last there is nothing to start, so the call has no
        // effect on the player.
        default: break;
    }
}

void OYSetupMovieController::pauseExplicitly(bool explicitly) {
    observeIssues(false);
    if (explicitly) {
        OYSetupLog("Moved to OYPlayStateExplicitPaused");
        playingState_ = OYPlayStateExplicitPaused;
    }
    if (player_) player_->pause();
    playerView_->pause();
}

// Counts as explicit only after an explicit play. A film never started through play() keeps the
// unset state, so a later switch to the intro still starts it. A second pause() leaves the paused
// state as it is.
void OYSetupMovieController::pause() { pauseExplicitly(playingState_ == OYPlayStateExplicitPlaying); }

void OYSetupMovieController::setMagicCodePayload(std::optional<std::string> payload) {
    // The payload carries the key: its length only.
    OYSetupLog("Set Watermark Payload (%lu bytes)", static_cast<unsigned long>(payload ? payload->size() : 0));
    // Stored before the frames are made, because generateMagicCodeFromPayload() reads the member.
    // No payload clears the code.
    payload_ = std::move(payload);
    generateMagicCodeFromPayload();
}

void OYSetupMovieController::oobKeyDidChange(const std::optional<common::Bytes>& key) {
    OYSetupLog("OOB key changed (%lu bytes)", static_cast<unsigned long>(key ? key->size() : 0));
    // No key means no code: the old one is taken down, so that it cannot be scanned any longer.
    if (!key || key->empty()) {
        setMagicCodePayload(std::nullopt);
        return;
    }
    const std::string name = OYAdvertisingController::sharedController().advertisingName();
    // The code carries the advertised name next to the key, so advertising has to be under way
    // before the key arrives.
    if (name.empty()) {
        OYSetupLog("Device not advertising, dropping OOB key.");
        setMagicCodePayload(std::nullopt);
        return;
    }
    const auto& attributes = cs::DeviceAttributes::sharedDeviceController();
    std::string payload = cs::OYCalvrenMagicCodeString(*key, name, attributes.material(), attributes.internalSize());
    OYSetupLog("magicCodePayload (%lu bytes)", static_cast<unsigned long>(payload.size()));
    setMagicCodePayload(std::move(payload));
}

void OYSetupMovieController::generateMagicCodeFromPayload() {
    if (!payload_ || payload_->empty()) {
        playerView_->cleanupMagicCode();
        return;
    }
    const ui::Size bounds = ui::Screen::main().bounds().size;
    const double scale = ui::Screen::main().scale();
    // Points times scale: a screen of 200 by 240 points at scale 2 needs a code of 400 by 480
    // pixels.
    const ui::Size pixels{bounds.width * scale, bounds.height * scale};
    // A copy taken now: a newer payload makes its own frames, and the latest wins.
    std::vector<std::uint8_t> data(payload_->begin(), payload_->end());
    // The shared copy keeps the view alive while the frames are made on the background queue.
    auto view = playerView_;
    std::weak_ptr<OYSetupMovieController*> weak = self_;
    platform::Queue::global().async([view, data = std::move(data), pixels, weak]() mutable {
        view->setWatermarkData(std::move(data), pixels);
        // Back on the main queue, where the phase is read. If it is no longer the loop, the new
        // frames are left for play() or the next intro to start.
        platform::Queue::main().async([weak] {
            auto self = weak.lock();
            if (!self || (*self)->phase_ != OYSetupMovieControllerPhaseMagicCodeLooping) return;
            OYSetupLog("Play Magic Code post-preheat");
            (*self)->playerView_->play();
        });
    });
}

}  // namespace tiklowelko
