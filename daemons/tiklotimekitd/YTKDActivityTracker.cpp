/*
 * Keeps one launcher activity registered for as long as any named piece of work is in progress,
 * and keeps pushing its due time ahead so that it should not run. beginActivity() and
 * endActivity() hop to a serial queue, where a set of identifiers decides when to register and
 * unregister. While registered, a one-minute timer replaces the registration with a fresh one. The
 * set, the flag and the timers are touched on that queue only, which the queue-prefixed methods
 * assert.
 */
#include "daemons/tiklotimekitd/YTKDActivityTracker.h"

#include <chrono>

#include "platform/clockface/Logging.h"
#include "platform/events/Activity.h"

namespace tiklotimekitd {

namespace {

namespace events = platform::events;
using platform::clockface::logFor;
using platform::clockface::LogDomain;

const common::Log& log() { return logFor(LogDomain::ActivityTracker); }

constexpr std::int64_t kFiveMinutes = 300;
constexpr std::int64_t kOneMinute = 60;
constexpr auto kGuardDuration = std::chrono::seconds(15);
// Must stay well below the activity's five-minute delay. Even with the ten seconds of leeway the
// renewal comes after about 70 of the 300 seconds.
constexpr auto kAdjustInterval = std::chrono::seconds(60);
constexpr auto kLeeway = std::chrono::seconds(10);

common::Value deferredCriteria() {
    return common::Value(common::Dictionary{{std::string(events::kActivityDelay), common::Value::int64(kFiveMinutes)},
                                            {std::string(events::kActivityRepeating), false},
                                            {std::string(events::kActivityGracePeriod), common::Value::int64(kOneMinute)},
                                            {std::string(events::kActivityPriority), std::string(events::kActivityPriorityUtility)}});
}

}  // namespace

YTKDActivityTracker& YTKDActivityTracker::sharedInstance() {
    // Never destroyed, so the timers and handlers below can capture a bare this.
    static YTKDActivityTracker* const instance = new YTKDActivityTracker();
    return *instance;
}

YTKDActivityTracker::YTKDActivityTracker()
    : queue_(platform::Queue::serial("com.tamsor.tiklotimekit.daemon-activity-queue")), checker_(queue_) {}

void YTKDActivityTracker::checkin() {
    auto registered = events::registerActivity(std::string(kDaemonActivityIdentifier), events::kActivityCheckIn, queue_,
                                               [](events::ActivityRun run) {
        log().log("checkin complete with state = %{public}s", run.state() == events::ActivityState::Run ? "run" : "checkin");
    });
    if (!registered) log().error("cannot check in the daemon activity: %@", registered.error());
    // The guard counts as work for the first 15 seconds, so other work that ends in that time does
    // not unregister the activity. The check-in leaves xpcActivityRegistered_ alone, so it is this
    // begin that makes the deferred registration.
    queue_.async([this] {
        queueBeginActivity(std::string(kGuardEarlyJetsamActivity));
        removePostWakeActivityTimer_ = platform::Timer::start(queue_, kGuardDuration, platform::Repeat::Once, [this] {
            removePostWakeActivityTimer_.cancel();
            removePostWakeActivityTimer_ = platform::Timer();
            queueEndActivity(std::string(kGuardEarlyJetsamActivity));
        }, platform::Clock::Uptime, kLeeway);
    });
}

void YTKDActivityTracker::beginActivity(std::string identifier) {
    queue_.async([this, identifier = std::move(identifier)] { queueBeginActivity(identifier); });
}

void YTKDActivityTracker::endActivity(std::string identifier) {
    queue_.async([this, identifier = std::move(identifier)] { queueEndActivity(identifier); });
}

void YTKDActivityTracker::queueBeginActivity(const std::string& identifier) {
    checker_.assertCurrent();
    log().log("begin activity '%{public}s'", identifier);
    activityIdentifiers_.insert(identifier);
    // Only the first piece of work registers; later ones just join the set.
    if (!xpcActivityRegistered_) queueSetOrUpdateActivityAndTimer();
}

void YTKDActivityTracker::queueEndActivity(const std::string& identifier) {
    checker_.assertCurrent();
    log().log("end activity '%{public}s'", identifier);
    activityIdentifiers_.erase(identifier);
    // With A and B begun, ending A changes nothing more and ending B unregisters. An identifier
    // begun twice is cleared by one end, and an end with nothing registered stops here.
    if (!xpcActivityRegistered_ || !activityIdentifiers_.empty()) return;
    log().log("unregistering xpc activity");
    if (auto removed = events::unregisterActivity(kDaemonActivityIdentifier); !removed)
        log().error("cannot unregister the daemon activity: %@", removed.error());
    // Cleared even if unregistering failed, so the next begin registers afresh.
    xpcActivityRegistered_ = false;
    if (adjustCriteriaTimer_) adjustCriteriaTimer_.cancel();
    adjustCriteriaTimer_ = platform::Timer();
}

// Serves the first begin, each renewal by the timer, and the activity's own handler.
void YTKDActivityTracker::queueSetOrUpdateActivityAndTimer() {
    checker_.assertCurrent();
    log().log("scheduling xpc activity for 5 minutes from now");
    // The launcher keeps an unchanged registration as it was; a fresh one is due five minutes
    // from now.
    if (xpcActivityRegistered_) (void)events::unregisterActivity(kDaemonActivityIdentifier);
    auto registered = events::registerActivity(std::string(kDaemonActivityIdentifier), deferredCriteria(), queue_,
                                               [this](events::ActivityRun) {
        log().log("xpc activity handler unexpectedly invoked -- we should have adjusted it further into the future before it fired");
        // Queued rather than called directly, so the handler returns before its registration is
        // replaced.
        queue_.async([this] { queueSetOrUpdateActivityAndTimer(); });
    });
    if (!registered) log().error("cannot register the daemon activity: %@", registered.error());
    // Set even when registering failed: the timer below then tries again a minute later.
    xpcActivityRegistered_ = true;
    if (adjustCriteriaTimer_) adjustCriteriaTimer_.cancel();
    adjustCriteriaTimer_ = platform::Timer::start(queue_, kAdjustInterval, platform::Repeat::Once, [this] {
        log().log("adjust xpc activity criteria timer fired");
        adjustCriteriaTimer_.cancel();
        adjustCriteriaTimer_ = platform::Timer();
        // The flag is checked again so that a firing after the last end does not bring the
        // registration back.
        if (xpcActivityRegistered_) queueSetOrUpdateActivityAndTimer();
    }, platform::Clock::Uptime, kLeeway);
}

}  // namespace tiklotimekitd
