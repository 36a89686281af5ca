#pragma once
// The wrist media remote framework's now-playing controllers and origin manager, over the media
// remote-control stand-in: a controller observes the origins its options select (bit 0 the
// wrist's own origin, bit 1 the mirrored custom origins; -1 all), tells its observer delegate
// when an origin's now-playing information changed and its controller delegate when the active
// now-playing origin did, both on the framework's queue.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/mediaremote/RemoteControl.h"

namespace platform::mediaremote {

class NowPlayingController;

class OriginObserverDelegate {
public:
    virtual ~OriginObserverDelegate() = default;
    virtual void originObserverDidUpdateNowPlayingInfoForOrigin(NowPlayingController& controller, const OriginRef& origin) = 0;
};

class NowPlayingControllerDelegate {
public:
    virtual ~NowPlayingControllerDelegate() = default;
    virtual void activeNowPlayingOriginDidUpdateForController(NowPlayingController& controller) = 0;
};

inline constexpr std::int64_t kObserveLocalOrigin = 1;
inline constexpr std::int64_t kObserveCustomOrigins = 2;

class NowPlayingController : public RemoteControlObserver, public std::enable_shared_from_this<NowPlayingController> {
public:
    static std::shared_ptr<NowPlayingController> create(std::int64_t options);

    std::int64_t options() const { return options_; }
    void setObserverDelegate(std::weak_ptr<OriginObserverDelegate> delegate) { observerDelegate_ = std::move(delegate); }
    void setDelegate(std::weak_ptr<NowPlayingControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Set the delegates first.
    void beginObservingOrigins();

    std::optional<NowPlayingState> nowPlayingStateForOrigin(const OriginRef& origin) const;
    // The origin playing now, and the media remote-control origin behind it (none once removed).
    OriginRef activeNowPlayingOrigin() const;

    // RemoteControlObserver
    void nowPlayingInfoDidChange(const OriginRef& origin) override;
    void nowPlayingOriginDidChange(const OriginRef& origin) override;

private:
    explicit NowPlayingController(std::int64_t options) : options_(options) {}
    bool observes(const OriginRef& origin) const;

    const std::int64_t options_;
    std::weak_ptr<OriginObserverDelegate> observerDelegate_;
    std::weak_ptr<NowPlayingControllerDelegate> delegate_;
};

class OriginManager {
public:
    static OriginManager& shared();
    OriginRef activeOrigin() const { return RemoteControl::shared().activeOrigin(); }
};

// A local origin's own bundle identifier; for a mirrored one, the wrist app that stands for the
// phone's: "com.tamsor.TikloRadio" for the phone's music app playing radio, "com.tamsor.TikloMusic"
// for it otherwise, "com.tamsor.podcasts" for podcasts, none for any other app.
std::optional<std::string> localBundleIdentifierForOrigin(const NowPlayingState& state, const OriginRef& origin);
// "title-album-artist", and with the bundle identifier "title-album-artist-bundle".
std::string briefInfo(const NowPlayingState& state, bool includingBundleIdentifier);

}  // namespace platform::mediaremote
