/*
 * Turns each subscription descriptor into triggers that end in the maintainer's launchOwner(). The
 * provider callback copies the descriptor and posts it to the queue, where handleDescriptor()
 * replaces the dates and timers and, where needed, starts the exit watcher and the path
 * observation. Timer, exit and path handlers run on that same queue and hold weak references, so
 * they do nothing once the agent is gone. pathChanged() judges a change by the stored dates and
 * the last network characteristics seen.
 */
#include "WexmoorAgent.h"

#include "NetworkCharacteristics.h"
#include "Occurrel/EventProvider.h"
#include "WexmoorFileHandleMaintainer.h"
#include "WexmoorLog.h"
#include "common/core/Time.h"

namespace wexmoor {

namespace {

// 0 or absent: none.
std::optional<common::Date> dateAt(const common::Value& descriptor, std::string_view key) {
    std::int64_t seconds = descriptor.int64At(key).value_or(0);
    if (seconds == 0) return std::nullopt;
    // The descriptor's seconds already count from 2001, the epoch of Date, so they need no
    // conversion, unlike the Unix time in wallNow().
    return common::Date{static_cast<double>(seconds)};
}

// The wall clock that the timers run on (virtual in tests).
common::Date wallNow() {
    // The clock counts nanoseconds: 1,500,000,000 becomes 1.5 Unix seconds, which are then moved
    // to the epoch of Date.
    return common::dateFromUnix(static_cast<double>(platform::clockNow(platform::Clock::Wall)) / 1e9);
}

}  // namespace

// weakFactory_ is the last member of the class and so the first destroyed, before the timers and
// sources whose handlers hold its references.
WexmoorAgent::WexmoorAgent(platform::Queue queue, WexmoorFileHandleMaintainer& maintainer,
                           const NetworkPathEvaluator& evaluator)
    : queue_(queue), checker_(queue), maintainer_(maintainer), evaluator_(evaluator), weakFactory_(this, queue) {}

void WexmoorAgent::startEventAgentMode() {
    auto callback = [](std::int32_t action, std::uint64_t token, const common::Value* descriptor, void* agent) {
        static_cast<WexmoorAgent*>(agent)->providerAction(action, token, descriptor);
    };
    // The callback casts its context back to WexmoorAgent, so `this` must be passed as exactly
    // that type. When the host makes no provider, provider_ stays as it was.
    if (event_provider* provider = xpc_event_provider_create(kStream, callback, this)) provider_ = provider;
}

void WexmoorAgent::providerAction(std::int32_t action, std::uint64_t token, const common::Value* descriptor) {
    if (action != XPC_EVENT_PROVIDER_ACTION_ADD || !descriptor) return;
    // Only a subscription's descriptor matters; its token is never fired (relaunches go
    // through the maintainer's stream) and a removal changes nothing.
    weakFactory_.get().post([token, descriptor = *descriptor](WexmoorAgent& self) { self.handleDescriptor(token, descriptor); });
}

void WexmoorAgent::handleDescriptor(std::uint64_t token, const common::Value& descriptor) {
    checker_.assertCurrent();
    eventToken_ = token;
    const common::Log& log = *pjlog_uea_obj();
    // A descriptor without a PID leaves an earlier exit watcher running. One with a PID launches
    // the daemon even if that process is already being watched.
    if (std::int64_t pid = descriptor.int64At(kPidKey).value_or(0)) {
        log.notice("Got pid %d", static_cast<int>(pid));
        resetExitWatcherWithPID(pid);
        maintainer_.launchOwner();
    }

    // An absent date clears the one from the previous descriptor. Path observation is not stopped
    // here; pathChanged() ends it at the next change that finds neither date left.
    expirationDate_ = dateAt(descriptor, kExpirationDateKey);
    if (expirationDate_) {
        log.notice("Got expiration date %{public}s", common::formatIso8601(*expirationDate_));
        startObservingPath();
    }

    resurrectionTimer_ = platform::Timer();  // dropping the last handle cancels it
    resurrectionDate_ = dateAt(descriptor, kResurrectionDateKey);
    if (resurrectionDate_) {
        log.notice("Got resurrection date %{public}s", common::formatIso8601(*resurrectionDate_));
        startObservingPath();
        // A date already past gets no timer but stays stored, so that pathChanged() can relaunch
        // on the next satisfied path.
        if (*resurrectionDate_ > wallNow()) resurrectionTimer_ = startTimer(*resurrectionDate_, "Resurrection timer fired");
    }

    enableCheckTimer_ = platform::Timer();
    enableCheckDate_ = dateAt(descriptor, kEnableCheckDateKey);
    if (enableCheckDate_) {
        log.notice("Got enable check date %{public}s", common::formatIso8601(*enableCheckDate_));
        // This date does not start path observation, so one already past leads to no relaunch.
        if (*enableCheckDate_ > wallNow()) enableCheckTimer_ = startTimer(*enableCheckDate_, "Enable check timer fired");
    }
}

// `firedMessage` is kept as a bare pointer until the timer fires, so pass a string literal. The
// caller must store the returned timer.
platform::Timer WexmoorAgent::startTimer(common::Date date, const char* firedMessage) {
    platform::Timer timer(queue_, platform::Clock::Wall);
    timer.setHandler([weak = weakFactory_.get(), firedMessage] {
        auto* self = weak.get();
        if (!self) return;
        pjlog_uea_obj()->notice("%{public}s", firedMessage);
        self->maintainer_.launchOwner();
    });
    timer.schedule(platform::Deadline::at(date), platform::Duration::zero());
    timer.activate();
    return timer;
}

void WexmoorAgent::resetExitWatcherWithPID(std::int64_t pid) {
    checker_.assertCurrent();
    // The same process keeps its running source, so repeated descriptors do not add watchers. A
    // pid of 0 only clears the watch.
    if (exitSource_ && watchedPid_ == pid) return;
    exitSource_ = platform::Source();
    watchedPid_ = 0;
    if (pid <= 0) return;
    watchedPid_ = static_cast<pid_t>(pid);
    exitSource_ = platform::Source::processExit(watchedPid_, queue_);
    exitSource_.setEventHandler([weak = weakFactory_.get()] {
        if (auto* self = weak.get()) self->daemonExited();
    });
    exitSource_.activate();
}

void WexmoorAgent::daemonExited() {
    checker_.assertCurrent();
    pjlog_uea_obj()->notice("Wexmoor exited, listening for read events on file descriptors");
    maintainer_.setReadableHandler(
        [] { pjlog_uea_obj()->notice("Got readable event on file descriptors, launched Wexmoor"); });
    // Clears the watched pid as well, so that a later descriptor with the same number gets a new
    // source instead of stopping at the early return.
    resetExitWatcherWithPID(0);
}

void WexmoorAgent::startObservingPath() {
    if (pathObservation_) return;
    pathObservation_ = evaluator_.observePath(queue_, [weak = weakFactory_.get()] {
        if (auto* self = weak.get()) self->pathChanged();
    });
}

void WexmoorAgent::pathChanged() {
    checker_.assertCurrent();
    if (!pathObservation_) return;  // a change already queued when observation stopped
    const common::Date now = wallNow();
    const NetworkPath path = evaluator_.currentPath();
    if (expirationDate_) {
        if (now < *expirationDate_) {
            auto states = evaluator_.interfaceStates();
            auto characteristics = states ? copyCurrentNetworkCharacteristicsForPath(path, *states) : std::nullopt;
            // Missing characteristics do not count as a change, and the last known ones are kept:
            // network A, then none, then A again relaunches nothing. The first ones seen differ
            // from the empty initial value and do relaunch. A new descriptor does not reset them.
            if (characteristics && characteristics != currentNetworkCharacteristics_) {
                pjlog_uea_obj()->debug("Current network characteristics changed to %@", common::Value(*characteristics));
                currentNetworkCharacteristics_ = std::move(characteristics);
                maintainer_.launchOwner();
            }
        } else {
            // Dropping the expired date lets the last line of this method stop the observation.
            expirationDate_.reset();
        }
    }
    // The date is kept after the launch, so each later change to a satisfied path relaunches again
    // until a new descriptor replaces it.
    if (resurrectionDate_ && path.status == PathStatus::Satisfied && now > *resurrectionDate_) maintainer_.launchOwner();
    if (!expirationDate_ && !resurrectionDate_) pathObservation_.reset();
}

}  // namespace wexmoor
