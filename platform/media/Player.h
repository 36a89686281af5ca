#pragma once
// Playing a film: an item (from an asset or a composition) with a status (0 unknown, 1 ready to
// play, 2 failed), and a player that runs it on the uptime clock (virtual in tests, the device's
// across processes): play, pause, rate, seek with a completion, periodic time observers and
// observers of "status", "rate" and "currentItem". Reaching the end posts
// kPlayerItemDidPlayToEndTimeNotification (object: the item) and pauses; a failure (a bad movie,
// a "FailAt" time reached, or failForTesting) moves the statuses to 2 and posts
// kPlayerItemFailedToPlayToEndTimeNotification. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/media/Asset.h"

namespace platform::ui {
class Image;
}

namespace platform::media {

inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification = "com.tamsor.media.item.did-play-to-end";
inline constexpr const char* kPlayerItemFailedToPlayToEndTimeNotification = "com.tamsor.media.item.failed-to-play-to-end";
inline constexpr const char* kPlayerItemPlaybackStalledNotification = "com.tamsor.media.item.playback-stalled";
inline constexpr const char* kPlayerItemNewErrorLogEntryNotification = "com.tamsor.media.item.new-error-log-entry";
inline constexpr const char* kPlayerItemNewAccessLogEntryNotification = "com.tamsor.media.item.new-access-log-entry";

enum class PlayerStatus : std::int64_t { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

class Observable {
public:
    using Handler = std::function<void()>;
    std::uint64_t addObserver(const std::string& keyPath, Handler handler);
    void removeObserver(std::uint64_t token);

protected:
    void changed(const std::string& keyPath);

private:
    std::map<std::uint64_t, std::pair<std::string, Handler>> observers_;
    std::uint64_t next_ = 1;
};

class PlayerItem : public Observable, public std::enable_shared_from_this<PlayerItem> {
public:
    static std::shared_ptr<PlayerItem> withAsset(std::shared_ptr<Asset> asset);
    static std::shared_ptr<PlayerItem> withComposition(std::shared_ptr<Composition> composition);

    // Ready (or failed) from the next main-queue turn on.
    PlayerStatus status() const { return status_; }
    const std::optional<common::Error>& error() const { return error_; }
    MediaTime duration() const;
    ui::Size presentationSize() const;
    // The still of the film at `seconds`.
    std::shared_ptr<const ui::Image> stillAt(double seconds) const;
    std::optional<double> failAt() const;
    void failForTesting(common::Error error);

private:
    friend class Player;
    void becomeReadyLater();
    void fail(common::Error error);

    std::shared_ptr<Asset> asset_;
    std::shared_ptr<Composition> composition_;
    PlayerStatus status_ = PlayerStatus::Unknown;
    std::optional<common::Error> error_;
};

class Player : public Observable, public std::enable_shared_from_this<Player> {
public:
    static std::shared_ptr<Player> withItem(std::shared_ptr<PlayerItem> item);

    const std::shared_ptr<PlayerItem>& currentItem() const { return item_; }
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item);
    PlayerStatus status() const;
    double rate() const { return rate_; }
    void setRate(double rate);
    void play() { setRate(1); }
    void pause() { setRate(0); }
    MediaTime currentTime() const;
    // Moves the play head; `completion(finished)` runs on the main queue, false when a later
    // seek took over first.
    void seekToTime(MediaTime time, std::function<void(bool)> completion = {});
    // Runs `block(current time)` every `interval` on `queue` until removed.
    std::uint64_t addPeriodicTimeObserver(MediaTime interval, Queue queue, std::function<void(MediaTime)> block);
    void removeTimeObserver(std::uint64_t token);
    void setAutomaticallyWaitsToMinimizeStalling(bool waits) { waitsToMinimizeStalling_ = waits; }
    void setPreventsDisplaySleepDuringVideoPlayback(bool prevents) { preventsDisplaySleep_ = prevents; }
    bool automaticallyWaitsToMinimizeStalling() const { return waitsToMinimizeStalling_; }
    bool preventsDisplaySleepDuringVideoPlayback() const { return preventsDisplaySleep_; }
    // The still of the film at the current time.
    std::shared_ptr<const ui::Image> currentStill() const;

private:
    double positionSeconds() const;
    void rearmTimers();
    void reachedEnd();
    void failed(common::Error error);

    std::shared_ptr<PlayerItem> item_;
    double rate_ = 0;
    double base_ = 0;
    std::int64_t baseAt_ = 0;  // uptime nanoseconds when base_ held
    std::uint64_t seekGeneration_ = 0;
    bool waitsToMinimizeStalling_ = true, preventsDisplaySleep_ = true;
    Timer endTimer_, failTimer_;
    std::map<std::uint64_t, Timer> timeObservers_;
    std::uint64_t nextObserver_ = 1;
    std::uint64_t itemStatusToken_ = 0;
};

}  // namespace platform::media
