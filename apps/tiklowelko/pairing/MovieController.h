#pragma once
// The pairing film: one composition of the intro, six copies of the loop, the generic outro and
// the outro for the device's material, shown full-screen in the watermarked player view. The
// setup controller moves it through its phases (intro while the pairing screen waits, outro once
// the phone has locked on, done at the end), pauses and resumes it with the app. It loops between
// two points while the pattern is wanted, turns each new out-of-band key into the pairing payload
// for the player view (whose frames are made off the main thread), and rebuilds the film after a
// delay when the player fails. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/tiklowelko/pairing/OutOfBandKeyManager.h"
#include "platform/dispatch/Timer.h"
#include "platform/media/MediaTime.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::media {
class Asset;
class Player;
class PlayerItem;
}  // namespace platform::media
namespace platform::ui {
class ImageView;
class View;
}  // namespace platform::ui
namespace platform::notify {
class Registration;
}

namespace tiklowelko {

class OYWatermarkedPlayerLayerView;

enum OYSetupMovieControllerPhase : std::uint64_t {
    OYSetupMovieControllerPhasePrePlay = 0,
    OYSetupMovieControllerPhaseMagicCodeIntro = 1,
    OYSetupMovieControllerPhaseMagicCodeLooping = 2,
    OYSetupMovieControllerPhaseMagicCodeOutro = 3,
    OYSetupMovieControllerPhaseMagicCodeOutroForMaterial = 4,
    OYSetupMovieControllerPhaseMagicCodeDone = 5,
};
enum OYPlayState : std::uint64_t { OYPlayStateUnset = 0, OYPlayStateExplicitPlaying = 1, OYPlayStateExplicitPaused = 2 };

inline constexpr std::uint32_t kTraceMovieIntro = 0x2BBA007C;
inline constexpr std::uint32_t kTraceMovieLoop = 0x2BBA0080;
inline constexpr std::uint32_t kTraceMovieOutro = 0x2BBA0084;

class OYSetupMovieController : public OYOOBKeyObserver {
public:
    static OYSetupMovieController& sharedMovieController();
    // The shared instance as an observer the key manager may hold.
    static std::shared_ptr<OYSetupMovieController> sharedPointer();
    OYSetupMovieController();
    ~OYSetupMovieController() override;
    OYSetupMovieController(const OYSetupMovieController&) = delete;
    OYSetupMovieController& operator=(const OYSetupMovieController&) = delete;

    const std::shared_ptr<OYWatermarkedPlayerLayerView>& movieView() const { return playerView_; }
    // Now when the film has been built (on the caller's thread), else once it is.
    void runBlockOnMainQueueWhenLoaded(std::function<void()> block);
    void switchToPhase(std::uint64_t phase);
    void play();
    void pause();
    void pauseExplicitly(bool explicitly);
    void setMagicCodePayload(std::optional<std::string> payload);
    void oobKeyDidChange(const std::optional<common::Bytes>& key) override;
    void reloadMovieAssetsIfNeeded();
    std::int64_t cobranding() const;

    std::uint64_t phase() const { return phase_; }
    std::uint64_t playingState() const { return playingState_; }
    bool assetsLoaded() const { return assetsLoaded_; }
    bool hasCompletedLoadingMovies() const { return hasCompletedLoadingMovies_; }
    const std::optional<std::string>& magicCodePlayloadString() const { return payload_; }
    const std::shared_ptr<platform::media::Player>& moviePlayer() const { return player_; }
    const std::vector<std::shared_ptr<platform::media::Asset>>& pairingAssets() const { return assets_; }
    platform::media::MediaTime loopStartTime() const { return loopStart_; }
    platform::media::MediaTime loopEndTime() const { return loopEnd_; }
    bool reloadPending() const { return static_cast<bool>(reloadTimer_); }

    static std::string phaseDescription(std::uint64_t phase);

private:
    void setupMovieAssets();
    void preparePairingAssets();
    void createPairingCompositionPlayerItem();
    void generateMagicCodeFromPayload();
    void setupTimeObservation();
    void removeTimeObserver();
    void startObserving();
    void cleanupObservers();
    void startObservingStatus();
    void stopObservingStatus();
    bool isMoviePlayerStatusReady();
    void movedToFailedStateExtended(bool extended);
    void rebuildVideoInfrastructure();
    void observeIssues(bool observe);
    void playerItemDidReachEnd();
    void drivePlayheadToFinalFrame();
    void showOverlayIfNeeded();
    void cleanupCobrandingPlaceholder();
    // Internal installs: the player view's debug defaults and the two debug toggles.
    void setupInternalDebugAids();
    void testWithColorBlending();
    void toggleDebugWatermark();
    void toggleMagicCodeStats();
    void logMagicCodeDebugStats();

    std::uint64_t phase_ = OYSetupMovieControllerPhasePrePlay;
    std::uint64_t playingState_ = OYPlayStateUnset;
    std::shared_ptr<OYWatermarkedPlayerLayerView> playerView_;
    std::vector<std::shared_ptr<platform::media::Asset>> assets_;
    std::shared_ptr<platform::media::PlayerItem> item_;
    std::shared_ptr<platform::media::Player> player_;
    platform::media::MediaTime loopStart_ = platform::media::MediaTime::zero();
    platform::media::MediaTime loopEnd_ = platform::media::MediaTime::zero();
    platform::media::MediaTime totalTime_ = platform::media::MediaTime::zero();
    std::optional<std::uint64_t> timeObserver_;
    bool seekingToLoopPoint_ = false;
    bool assetsLoaded_ = false;
    bool hasCompletedLoadingMovies_ = false;
    std::vector<std::function<void()>> blocksWaitingForLoadCompletion_;
    std::vector<std::uint64_t> attributeObservations_;
    std::optional<std::uint64_t> statusObservation_;
    platform::Timer reloadTimer_;
    std::optional<std::string> payload_;
    std::shared_ptr<platform::ui::ImageView> overlay_;
    std::shared_ptr<platform::ui::ImageView> overlaySnapshot_;
    std::vector<platform::NotificationCenter::Observation> issueObservations_;
    platform::NotificationCenter::Observation debugWatermarkObservation_;
    std::shared_ptr<platform::notify::Registration> magicCodeStatsRegistration_;
    platform::Timer magicCodeDebugTimer_;
    std::shared_ptr<platform::ui::View> colorOverlay_;
    platform::NotificationCenter::Observation endObservation_;
    platform::NotificationCenter::Observation resignObservation_;
    std::shared_ptr<OYSetupMovieController*> self_ = std::make_shared<OYSetupMovieController*>(this);
};

}  // namespace tiklowelko
