/*
 * Plays an item without a running loop: the player stores a position, the uptime at which it held
 * and a rate, and works out the current time on demand. Changes to item, rate or position settle
 * that stored position first, then rearm two one-shot timers, one for the end and one for the
 * movie's failure time. Items settle their status on a later main-queue turn, and the player
 * listens to that status to start its timers. Callbacks hold weak pointers, so pending work does
 * not keep a player or item alive.
 */
#include "platform/media/Player.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Dispatch.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/MainThreadChecks.h"

namespace platform::media {

namespace {
constexpr std::int32_t kNanos = 1000000000;
std::chrono::nanoseconds nanos(double seconds) { return std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(0.0, seconds) * 1e9)); }
}  // namespace

std::uint64_t Observable::addObserver(const std::string& keyPath, Handler handler) {
    // Tokens start at 1, which leaves 0 free to mean no observer.
    const std::uint64_t token = next_++;
    observers_.emplace(token, std::pair{keyPath, std::move(handler)});
    return token;
}

void Observable::removeObserver(std::uint64_t token) { observers_.erase(token); }

void Observable::changed(const std::string& keyPath) {
    // Walks a copy, since a handler may add or remove observers. The count check skips those
    // removed during the walk; those added wait for the next change.
    for (const auto& [token, entry] : std::map<std::uint64_t, std::pair<std::string, Handler>>(observers_))
        if (entry.first == keyPath && observers_.count(token) && entry.second) entry.second();
}

std::shared_ptr<PlayerItem> PlayerItem::withAsset(std::shared_ptr<Asset> asset) {
    auto item = std::make_shared<PlayerItem>();
    item->asset_ = std::move(asset);
    item->becomeReadyLater();
    return item;
}

std::shared_ptr<PlayerItem> PlayerItem::withComposition(std::shared_ptr<Composition> composition) {
    auto item = std::make_shared<PlayerItem>();
    item->composition_ = std::move(composition);
    item->becomeReadyLater();
    return item;
}

void PlayerItem::becomeReadyLater() {
    // weak_from_this works only once a shared_ptr owns the item, so this is called from the
    // factories and not from a constructor.
    std::weak_ptr<PlayerItem> weak = weak_from_this();
    Queue::main().async([weak] {
        auto item = weak.lock();
        // The item may be gone by this turn, or may already have failed through failForTesting; a
        // settled status is not overwritten.
        if (!item || item->status_ != PlayerStatus::Unknown) return;
        if (item->asset_ && !item->asset_->movie()) {
            item->fail(item->asset_->error().value_or(common::Error(common::PlatformError::Malformed, "no movie")));
            return;
        }
        if (item->composition_ && item->composition_->segments().empty()) {
            item->fail(common::Error(common::PlatformError::Invalid, "the composition is empty"));
            return;
        }
        item->status_ = PlayerStatus::ReadyToPlay;
        item->changed("status");
    });
}

void PlayerItem::fail(common::Error error) {
    // The first failure wins: a later one neither replaces the error nor notifies again.
    if (status_ == PlayerStatus::Failed) return;
    status_ = PlayerStatus::Failed;
    // Stored before the observers run, so a handler for "status" can already read the error.
    error_ = std::move(error);
    changed("status");
    NotificationCenter::defaultCenter().post(kPlayerItemFailedToPlayToEndTimeNotification, this);
}

void PlayerItem::failForTesting(common::Error error) { fail(std::move(error)); }

MediaTime PlayerItem::duration() const {
    if (composition_) return composition_->duration();
    if (asset_ && asset_->movie()) return asset_->duration();
    return MediaTime::invalid();
}

ui::Size PlayerItem::presentationSize() const {
    if (asset_ && asset_->movie()) return asset_->movie()->size;
    if (composition_ && !composition_->segments().empty())
        if (const auto* movie = composition_->segments().front().source.asset->movie()) return movie->size;
    return {};
}

std::shared_ptr<const ui::Image> PlayerItem::stillAt(double seconds) const {
    if (composition_) {
        auto source = composition_->sourceAt(seconds);
        return source ? source->first->stillAt(source->second) : nullptr;
    }
    return asset_ && asset_->movie() ? asset_->movie()->stillAt(seconds) : nullptr;
}

std::optional<double> PlayerItem::failAt() const {
    if (asset_ && asset_->movie()) return asset_->movie()->failAt;
    // The first piece whose movie has a FailAt decides, translated from movie time to composition
    // time. A piece placed at 4 that starts 1 s into a movie failing at 1.5 gives 4 + 1.5 - 1 =
    // 4.5.
    if (composition_)
        for (const auto& s : composition_->segments())
            if (auto at = s.source.asset->movie()->failAt) return s.at.seconds() + *at - s.sourceRange.start.seconds();
    return std::nullopt;
}

std::shared_ptr<Player> Player::withItem(std::shared_ptr<PlayerItem> item) {
    auto player = std::make_shared<Player>();
    player->replaceCurrentItem(std::move(item));
    return player;
}

void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    ui::checkMainThread("player item");
    // The old item may live on elsewhere, and its status must no longer reach this player.
    if (item_ && itemStatusToken_) item_->removeObserver(itemStatusToken_);
    item_ = std::move(item);
    // The new item starts from 0, but the rate is kept, so a player that was running goes on with
    // it.
    base_ = 0;
    baseAt_ = clockNow(Clock::Uptime);
    if (item_) {
        // The player owns the item and the item owns this handler, so a strong pointer here would
        // form a cycle.
        std::weak_ptr<Player> weak = weak_from_this();
        itemStatusToken_ = item_->addObserver("status", [weak] {
            if (auto player = weak.lock()) {
                player->changed("status");
                // play() may come before the item is ready, when no timers can be armed; this is
                // where they get started.
                player->rearmTimers();
            }
        });
    }
    changed("currentItem");
    rearmTimers();
}

PlayerStatus Player::status() const {
    if (!item_) return PlayerStatus::Unknown;
    // An item that is still unknown already reads as ready here; the item's own status tells the
    // two apart.
    return item_->status() == PlayerStatus::Failed ? PlayerStatus::Failed : PlayerStatus::ReadyToPlay;
}

double Player::positionSeconds() const {
    const double elapsed = static_cast<double>(clockNow(Clock::Uptime) - baseAt_) / 1e9;
    // For example, base 1 at rate 1.5 gives 4 after two seconds. The result is held within the
    // film; an item without a known duration has NaN here and is not clamped.
    double position = base_ + elapsed * rate_;
    const double duration = item_ ? item_->duration().seconds() : 0;
    if (std::isfinite(duration)) position = std::clamp(position, 0.0, duration);
    return position;
}

MediaTime Player::currentTime() const { return MediaTime::fromSeconds(positionSeconds()); }

void Player::setRate(double rate) {
    ui::checkMainThread("player rate");
    if (rate != 0 && (!item_ || item_->status() == PlayerStatus::Failed)) rate = 0;
    // Settles the position at the old rate before the new one applies; otherwise the time already
    // played would be rescaled.
    base_ = positionSeconds();
    baseAt_ = clockNow(Clock::Uptime);
    if (rate == rate_) return;
    rate_ = rate;
    changed("rate");
    rearmTimers();
}

void Player::seekToTime(MediaTime time, std::function<void(bool)> completion) {
    ui::checkMainThread("player seek");
    base_ = time.isValid() ? time.seconds() : 0;
    baseAt_ = clockNow(Clock::Uptime);
    // With the base time just set to now, nothing has elapsed, so this only clamps the target: a
    // seek to 9 in a 6 s film lands on 6.
    base_ = positionSeconds();
    rearmTimers();
    // Counted even without a completion, so such a seek still makes an earlier pending one report
    // false.
    const std::uint64_t generation = ++seekGeneration_;
    if (!completion) return;
    std::weak_ptr<Player> weak = weak_from_this();
    Queue::main().async([weak, generation, completion = std::move(completion)] {
        auto player = weak.lock();
        completion(player && player->seekGeneration_ == generation);
    });
}

void Player::rearmTimers() {
    // Both are dropped before the early return, so a paused, failed or empty player has none
    // pending.
    endTimer_ = Timer();
    failTimer_ = Timer();
    if (!item_ || item_->status() != PlayerStatus::ReadyToPlay || rate_ <= 0) return;
    std::weak_ptr<Player> weak = weak_from_this();
    const double position = positionSeconds();
    const double duration = item_->duration().seconds();
    // Delays are film time divided by rate: a failure 1.5 s ahead comes after 0.75 s at rate 2.
    // One already behind the play head is passed over.
    if (auto failAt = item_->failAt(); failAt && *failAt >= position)
        failTimer_ = Timer::start(Queue::main(), nanos((*failAt - position) / rate_), Repeat::Once, [weak] {
            if (auto player = weak.lock())
                player->failed(common::Error(common::PlatformError::Interrupted, "playback failed at the movie's FailAt"));
        });
    if (std::isfinite(duration))
        endTimer_ = Timer::start(Queue::main(), nanos((duration - position) / rate_), Repeat::Once, [weak] {
            if (auto player = weak.lock()) player->reachedEnd();
        });
}

void Player::reachedEnd() {
    endTimer_ = Timer();
    // Held locally because a "rate" handler may replace the current item, and the notification
    // must still name the one that ended.
    auto item = item_;
    // Puts the play head exactly on the end, however late the timer fired.
    base_ = item ? item->duration().seconds() : 0;
    baseAt_ = clockNow(Clock::Uptime);
    if (rate_ != 0) {
        rate_ = 0;
        changed("rate");
    }
    if (item) NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, item.get());
}

void Player::failed(common::Error error) {
    failTimer_ = Timer();
    // Freezes the play head while the old rate still counts.
    base_ = positionSeconds();
    baseAt_ = clockNow(Clock::Uptime);
    rate_ = 0;
    // The item's status change comes back through the handler set in replaceCurrentItem and so
    // reaches the player's own observers.
    if (item_) item_->fail(std::move(error));
    rearmTimers();
}

std::uint64_t Player::addPeriodicTimeObserver(MediaTime interval, Queue queue, std::function<void(MediaTime)> block) {
    const std::uint64_t token = nextObserver_++;
    std::weak_ptr<Player> weak = weak_from_this();
    // Runs on the clock and not on the play head, so it keeps ticking while paused and is
    // untouched by rate changes or seeks.
    timeObservers_[token] = Timer::start(std::move(queue), nanos(interval.seconds()), Repeat::Repeating, [weak, block] {
        if (auto player = weak.lock()) block(player->currentTime());
    });
    return token;
}

void Player::removeTimeObserver(std::uint64_t token) { timeObservers_.erase(token); }

std::shared_ptr<const ui::Image> Player::currentStill() const { return item_ ? item_->stillAt(positionSeconds()) : nullptr; }

}  // namespace platform::media
