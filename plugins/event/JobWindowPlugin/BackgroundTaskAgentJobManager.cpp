/*
 * Keeps a list of job requests by token, checks their time windows and device conditions, and
 * tells the client through the stream when a job becomes satisfied, unsatisfied or expired. New
 * jobs and monitor changes ask for an evaluation after a short delay; timers and the
 * network-stabilized notification evaluate at once. An evaluation takes one snapshot of the device
 * state, updates the jobs, removes the expired ones and then sets a waking and a non-waking timer
 * for the next moment that matters. Jobs must enter and leave through addJobToQueue and removeJob,
 * which keep the monitor's condition counts in step with the list. The state belongs to one queue,
 * which the entry points assert.
 */
#include "BackgroundTaskAgentJobManager.h"

#include <chrono>
#include <cmath>

#include "platform/events/BackgroundTaskAgentKeys.h"
#include "JobDescriptor.h"
#include "JobDumps.h"
#include "JobWindowLog.h"
#include "platform/telemetry/Telemetry.h"

namespace jobwindow {

namespace {

using platform::connectiontimers::ConnectionTimer;
using platform::connectiontimers::Waking;

// Requests that arrive within this delay share one evaluation.
constexpr auto kEvaluationDelay = std::chrono::milliseconds(200);
// In seconds, like the other intervals below. This is both the length of the periodic check and
// the limit beyond which a hard deadline is left to that check.
constexpr double kPeriodicConditionInterval = 3600;
// As a share of the periodic interval this is 0.45 * 3600 = 1620 seconds; timers set for a hard
// deadline use 1.0 instead.
constexpr double kPeriodicConditionEarlyFire = 0.45;
constexpr double kPeriodicConditionMinimumSpacing = 180;
// An armed timer may be up to this many seconds later than the wanted fire date and still be kept.
constexpr double kFireDateTolerance = 1;
constexpr std::int64_t kPowerLogCategory = 6;
constexpr const char* kPowerLogEvent = "ZAD Job";

// Tokens of 2^63 and above turn negative here, for example 2^64 - 1 becomes -1. The result goes
// only into telemetry and is never used for lookup.
common::Value tokenNumber(std::uint64_t token) { return common::Value::int64(static_cast<std::int64_t>(token)); }

}  // namespace

std::unique_ptr<BackgroundTaskAgentJobManager> BackgroundTaskAgentJobManager::create(
    JobStream stream, platform::Queue queue, std::unique_ptr<ConditionSources> sources, platform::device::Device& timerDevice) {
    // The manager has to exist before its monitor, because the monitor's callback captures a
    // pointer to it.
    std::unique_ptr<BackgroundTaskAgentJobManager> manager(new BackgroundTaskAgentJobManager(std::move(stream), queue, timerDevice));
    // The manager owns the monitor, which reports on this queue only while it lives.
    BackgroundTaskAgentJobManager* self = manager.get();
    manager->monitor_ = BackgroundTaskAgentMonitor::create(
        [self](const double* clockJump) { self->monitoredConditionChanged(clockJump); }, queue, std::move(sources));
    // Returning here destroys the half-built manager, and that is why the destructor tests
    // monitor_ before it removes jobs.
    if (!manager->monitor_) {
        logError("initWithOccurrelProvider: BackgroundTaskAgentMonitor Init returned NULL");
        return nullptr;
    }
    // The monitor posts on this queue; the observation ends with the manager.
    manager->networkStabilized_ = platform::NotificationCenter::defaultCenter().addObserver(
        kZADNetworkHasStabilized, nullptr, std::nullopt, [self](const platform::Notification&) { self->processPendingJobs(); });
    return manager;
}

BackgroundTaskAgentJobManager::BackgroundTaskAgentJobManager(JobStream stream, platform::Queue queue,
                                                             platform::device::Device& timerDevice)
    : checker_(queue), stream_(std::move(stream)), timerDevice_(timerDevice), weak_(this, queue) {}

BackgroundTaskAgentJobManager::~BackgroundTaskAgentJobManager() {
    // Destruction must happen on the manager's queue, and so must a create() that fails, since it
    // ends here as well.
    checker_.assertCurrent();
    networkStabilized_.remove();
    if (monitor_) {
        // The tokens are copied first because removeJob erases from jobList_, which would
        // invalidate the iterator of a loop running over it.
        std::vector<std::uint64_t> tokens;
        for (const auto& [token, job] : jobList_) tokens.push_back(token);
        // Going through removeJob, not just clearing the list, takes each job's conditions off the
        // monitor's counts while the monitor still exists.
        for (std::uint64_t token : tokens) removeJob(token);
    }
    cancelTimer();
}

// Job requests

void BackgroundTaskAgentJobManager::newJob(const common::Value* descriptor, std::uint64_t token) {
    checker_.assertCurrent();
    const std::string name = stream_.eventName(token).value_or("<unknown>");
    // Without a descriptor nothing is queued and the client gets no message.
    if (!descriptor) {
        logError("NewJob(%{public}s, %llu): newJob is NULL", name, static_cast<unsigned long long>(token));
        return;
    }
    // The defaults are written into this copy, so the caller's descriptor stays as it was.
    common::Value job = *descriptor;
    // Read now because the job is moved into the list below, while the telemetry event at the end
    // still needs the name.
    const std::string client = clientNameOf(job);
    if (validateAndAddDefaults(job, monitor_->absoluteTime())) {
        addJobToQueue(std::move(job), token);
        processJobList();
    } else {
        // A rejected job never enters the list; it goes straight back to the client on the same
        // token.
        postClientNotificationForJob(job, token);
    }
    monitor_->debugPrintMonitorStatus();
    (void)platform::telemetry::logRegisteredEvent(
        kPowerLogCategory, kPowerLogEvent,
        common::Dictionary{{"event", "add"}, {"token", tokenNumber(token)}, {"name", name}, {"client", client}});
}

void BackgroundTaskAgentJobManager::cancelJobWithToken(std::uint64_t token) {
    checker_.assertCurrent();
    auto it = jobList_.find(token);
    if (it == jobList_.end()) return;
    (void)platform::telemetry::logRegisteredEvent(
        kPowerLogCategory, kPowerLogEvent,
        common::Dictionary{{"event", "remove"}, {"token", tokenNumber(token)}, {"client", clientNameOf(it->second)}});
    // The telemetry event above reads the job through the iterator, so the removal has to come
    // after it.
    removeJob(token);
    // Only a job that set one of the two deadlines can have a timer waiting on its behalf.
    // Removing another job leaves the timers right, so no evaluation is needed.
    if (token == nextHardDeadlineJob_ || token == nextSoftDeadlineJob_) processJobList();
}

void BackgroundTaskAgentJobManager::addJobToQueue(common::Value job, std::uint64_t token) {
    if (jobList_.contains(token)) {
        logNotice("addJobToQueue: Job Request with current token already present in job list, so removing it and adding "
                  "the new one in its place.");
        // emplace does not overwrite an existing key, so without this the old job would stay while
        // the new one was counted on top of it.
        removeJob(token);
    }
    // Counted before the move below, which would leave nothing dependable to read.
    countJob(job, +1);
    jobList_.emplace(token, std::move(job));
}

void BackgroundTaskAgentJobManager::removeJob(std::uint64_t token) {
    auto it = jobList_.find(token);
    if (it == jobList_.end()) return;
    countJob(it->second, -1);
    jobList_.erase(it);
}

// Adds or removes one job in the monitor's count for each condition it uses. The counts balance
// only if the job yields the same conditions on removal as on adding, so a change to those fields
// in between would leave a count off.
void BackgroundTaskAgentJobManager::countJob(const common::Value& job, int delta) {
    const CountedConditions counted = countedConditionsOf(job);
    BackgroundTaskAgentMonitor& m = *monitor_;
    auto count = [delta](bool applies, void (BackgroundTaskAgentMonitor::*up)(), void (BackgroundTaskAgentMonitor::*down)(),
                         BackgroundTaskAgentMonitor& monitor) {
        // Only the sign of delta matters: above zero calls the increment once, anything else the
        // decrement once.
        if (applies) (monitor.*(delta > 0 ? up : down))();
    };
    using M = BackgroundTaskAgentMonitor;
    count(counted.adjustTime, &M::incrementNumAdjustTimeJobs, &M::decrementNumAdjustTimeJobs, m);
    count(counted.network, &M::incrementNumNetworkJobs, &M::decrementNumNetworkJobs, m);
    count(counted.screenBlanked, &M::incrementNumScreenBlankedJobs, &M::decrementNumScreenBlankedJobs, m);
    count(counted.powerPluggedin, &M::incrementNumPowerPluggedinJobs, &M::decrementNumPowerPluggedinJobs, m);
    count(counted.voiceCall, &M::incrementNumJobsNotAllowedDuringVoiceCall, &M::decrementNumJobsNotAllowedDuringVoiceCall, m);
    count(counted.roaming, &M::incrementNumJobsNotAllowedWhileRoaming, &M::decrementNumJobsNotAllowedWhileRoaming, m);
}

void BackgroundTaskAgentJobManager::postClientNotificationForJob(common::Value& job, std::uint64_t token) {
    printJob(job, token, stream_.eventName(token), "JobNotification", common::log::Level::Debug, true);
    // The job is taken by reference, so for a job in the list this mark stays on the stored copy
    // after the message is sent.
    job.set(kBackgroundTaskAgentMessage, true);
    stream_.fire(token, job);
    logNotice("postClientNotification(%{public}s, %llu): Sent message", clientNameOf(job), static_cast<unsigned long long>(token));
}

void BackgroundTaskAgentJobManager::processPendingJobs() {
    checker_.assertCurrent();
    // The flag is set only when an evaluation was held back by a network update, so the
    // notification causes no work at other times. The held evaluation runs without the usual
    // delay.
    if (hasPendingJobs_) processJobListImmediately();
}

// Evaluation

void BackgroundTaskAgentJobManager::processJobList() {
    checker_.assertCurrent();
    // One evaluation covers the whole list, so further requests while one is waiting add nothing.
    // Three jobs added within 200 ms lead to a single pass.
    if (evaluationScheduled_) return;
    evaluationScheduled_ = true;
    // The block may still be waiting when the manager is destroyed, so it holds a weak reference
    // and does nothing if the manager is gone.
    checker_.queue().after(kEvaluationDelay, [weak = weak_.get()] {
        BackgroundTaskAgentJobManager* self = weak.get();
        if (!self) return;
        self->printJobList("Current Job List", common::log::Level::Debug, true);
        self->processJobListImmediately();
        self->evaluationScheduled_ = false;
    });
}

void BackgroundTaskAgentJobManager::processJobListImmediately() {
    checker_.assertCurrent();
    // Returning here leaves the jobs, deadlines and armed timers as they were. The flag lets
    // processPendingJobs take up the work once the network has stabilized.
    if (monitor_->pendingNetworkUpdate()) {
        hasPendingJobs_ = true;
        logNotice("A new job was added during network status update. Will hold-off on processing the JobList until "
                  "network status stabilizes.");
        return;
    }
    hasPendingJobs_ = false;
    // One snapshot serves the whole pass, so all jobs are judged against the same time and
    // conditions.
    const CurrentDeviceState state = getCurrentDeviceState();
    logNotice("processJobList: Before - Job List Pointer = %p, Count = %ld", static_cast<const void*>(&jobList_),
              static_cast<long>(jobList_.size()));
    // The deadlines, the battery threshold and the condition timer flag are built afresh from the
    // jobs in each pass. Without the reset, a job that has left the list could still decide when
    // the next timer fires.
    nextHardDeadlineTime_ = nextSoftDeadlineTime_ = kNoDeadline;
    nextHardDeadlineJob_.reset();
    nextSoftDeadlineJob_.reset();
    batteryLevelNotificationThreshold_ = kNoBatteryNotification;
    shouldScheduleConditionTimer_ = false;

    // Expired jobs are collected here and removed after the loop, because erasing from jobList_
    // inside it would invalidate the loop's iterator.
    std::vector<std::uint64_t> expired;
    for (auto& [token, job] : jobList_) hasJobStatusChanged(job, token, state, expired);
    if (!expired.empty()) {
        logNotice("processJobList: Removing all expired jobs");
        for (std::uint64_t token : expired) {
            logNotice("processJobList: Removing job (%{public}s, %llu)", clientNameOf(jobList_.at(token)),
                      static_cast<unsigned long long>(token));
            removeJob(token);
        }
    }
    logNotice("processJobList: After - Job List Pointer = %p, Count = %ld", static_cast<const void*>(&jobList_),
              static_cast<long>(jobList_.size()));
    scheduleTimerIfNecessary();
    // The threshold is the lowest level asked for in this pass, so requests for 80 and 50 pass on
    // 50. A value above 100 is not passed on.
    if (batteryLevelNotificationThreshold_ <= 100) monitor_->notifyWhenBatteryLevel(batteryLevelNotificationThreshold_);
}

CurrentDeviceState BackgroundTaskAgentJobManager::getCurrentDeviceState() const {
    const BackgroundTaskAgentMonitor& m = *monitor_;
    CurrentDeviceState state;
    state.currentTime = m.absoluteTime();
    // Seconds since the screen went blank, or -1 when it is not blank now; the power value below
    // works the same way. Blank since 1000 at a current time of 1090 gives 90.
    state.currentScreenBlankedTime = m.isScreenBlanked() ? state.currentTime - m.lastScreenBlankedTime() : -1;
    state.currentPowerPluggedinTime = m.isPowerPluggedin() ? state.currentTime - m.lastPowerPluggedinTime() : -1;
    state.currentBatteryLevel = m.batteryLevel();
    state.isInVoiceCall = m.isInVoiceCall();
    state.isRoaming = m.isRoaming();
    state.primaryLinkQuality = m.primaryLinkQuality();
    state.primaryLinkIsCellular = m.primaryLinkIsCellular();
    printCurrentDeviceState(state);
    return state;
}

// Keeps the smallest time offered during a pass, with the job it belongs to; on a tie the first
// job stays.
void BackgroundTaskAgentJobManager::setNextHardDeadline(double relative, std::uint64_t token) {
    // Written as a negated comparison so that not-a-number, which a job without an end time
    // produces, is turned away too.
    if (!(relative < nextHardDeadlineTime_)) return;
    nextHardDeadlineTime_ = relative;
    nextHardDeadlineJob_ = token;
}

// Brings one job up to date and records what the next timers need. A job whose window has not
// opened only offers deadlines, an ended one is reported and put in expired, and an open one is
// reported only when its status flips.
void BackgroundTaskAgentJobManager::hasJobStatusChanged(common::Value& job, std::uint64_t token,
                                                        const CurrentDeviceState& state, std::vector<std::uint64_t>& expired) {
    const std::int64_t status = statusOf(job);
    const std::string client = clientNameOf(job);
    const double start = numberIn(job, kBackgroundTaskAgentJobWindowStartTime);
    const double end = numberIn(job, kBackgroundTaskAgentJobWindowEndTime);
    logNotice("[Job Window] Start = %{public}s; End = %{public}s; Client=%{public}s; Token=%llu; Status = %d;",
              stringFromCFAbsoluteTime(start), std::isnan(end) ? std::string("(none)") : stringFromCFAbsoluteTime(end), client,
              static_cast<unsigned long long>(token), status);
    // Seconds from now, negative once passed: at a current time of 1000, a window from 900 to 1300
    // gives -100 and 300.
    const double relStart = start - state.currentTime;
    const double relEnd = end - state.currentTime;  // not-a-number without an end: never below anything

    if (relStart > 0) {
        // At this level the start of the window becomes a hard deadline, whose timer wakes the
        // system. Otherwise the start goes to the soft timer, which does not.
        if (job.int64At(kBackgroundTaskAgentPowerOptLevel) == 1) {
            setNextHardDeadline(relStart, token);
        } else if (relStart < nextSoftDeadlineTime_) {
            nextSoftDeadlineTime_ = relStart;
            nextSoftDeadlineJob_ = token;
            setNextHardDeadline(relEnd, token);
        }
        // The conditions are not looked at before the window opens, so the stored status stays
        // untouched and nothing is sent.
        return;
    }

    const JobConditionResult result = evalJobConditions(job, state);
    // The separate results are stored in the job so that a message sent further down carries them
    // to the client.
    job.set(kBackgroundTaskAgentJobStatusNetwork, result.isNetworkSatisfied);
    job.set(kBackgroundTaskAgentJobStatusScreenBlanked, result.isScreenBlankedSatisfied);
    job.set(kBackgroundTaskAgentJobStatusPowerPluggedin, result.isPowerPluggedinSatisfied);

    // A window ends at its end time: the waking timer set for the end finds it ended, instead
    // of being set again for that very moment.
    if (relEnd <= 0) {
        job.set(kBackgroundTaskAgentJobExpired, true);
        // The final status is written whether or not it changed, since the client gets one last
        // message in either case. It must be set before the message goes out.
        job.set(kBackgroundTaskAgentJobStatus,
                common::Value::int64(result.isSatisfied ? kBackgroundTaskAgentJobSatisfied : kBackgroundTaskAgentJobNotSatisfied));
        logNotice(result.isSatisfied ? "hasJobStatusChanged(%{public}s, %llu): Job Expired and Satisfied"
                                     : "hasJobStatusChanged(%{public}s, %llu): Job Expired and Unsatisfied",
                  client, static_cast<unsigned long long>(token));
        postClientNotificationForJob(job, token);
        expired.push_back(token);
        return;
    }

    // One open job is enough to ask for the periodic check, satisfied or not, because its
    // conditions may change again before the window ends.
    shouldScheduleConditionTimer_ = true;
    job.set(kBackgroundTaskAgentJobExpired, false);
    if (result.isSatisfied) {
        // A job that was already satisfied gets no second message, so repeated passes stay silent
        // until something changes.
        if (status == kBackgroundTaskAgentJobNotSatisfied) {
            logNotice("hasJobStatusChanged(%{public}s, %llu): Job Changed from Unsatisfied to Satisfied", client,
                      static_cast<unsigned long long>(token));
            job.set(kBackgroundTaskAgentJobStatus, common::Value::int64(kBackgroundTaskAgentJobSatisfied));
            postClientNotificationForJob(job, token);
        }
    } else {
        if (status == kBackgroundTaskAgentJobSatisfied) {
            logNotice("hasJobStatusChanged(%{public}s, %llu): Job Changed from Satisfied to Unsatisfied", client,
                      static_cast<unsigned long long>(token));
            job.set(kBackgroundTaskAgentJobStatus, common::Value::int64(kBackgroundTaskAgentJobNotSatisfied));
            postClientNotificationForJob(job, token);
        }
        // Only unsatisfied jobs ask for a battery notification, and the lowest level among them is
        // kept.
        if (result.isBatteryLevelNotificationNeeded && result.notificationBatteryLevel < batteryLevelNotificationThreshold_)
            batteryLevelNotificationThreshold_ = result.notificationBatteryLevel;
        // When time is all that is missing, the moment it runs out is known, so it can serve as a
        // hard deadline like the end of a window.
        if (result.isOnlyTimeWaitNeeded) setNextHardDeadline(result.waitTime, token);
    }
    // The end of an open window counts as a hard deadline whatever the status, so that the expiry
    // is noticed on time.
    setNextHardDeadline(relEnd, token);
}

// Timers

void BackgroundTaskAgentJobManager::scheduleTimerIfNecessary() {
    // An evaluation may have just removed the last job, and its timers must not go on firing for
    // it.
    if (jobList_.empty()) {
        logNotice("processJobList: No jobs - Cancelling QT Timer");
        cancelTimer();
        return;
    }
    // Names a timer after the client of the job it serves.
    auto identifierFor = [this](std::uint64_t token) {
        auto it = jobList_.find(token);
        return "ZAD-" + (it == jobList_.end() ? std::string("(null)") : clientNameOf(it->second));
    };
    // Timer handlers run on this queue and never after their timer is destroyed, which the
    // manager does before it goes.
    softTimer_.reset();
    // The soft timer is rebuilt on every pass, unlike the hard one, which may be kept below. It
    // does not wake the system, so an ordinary window's start can wait until the device is awake.
    if (nextSoftDeadlineJob_) {
        softTimer_ = std::make_unique<ConnectionTimer>(nextSoftDeadlineTime_, identifierFor(*nextSoftDeadlineJob_),
                                                       Waking::NeverWakesSystem, [this] { qtTimerFired(); }, timerDevice_);
        softTimer_->scheduleInQueue(checker_.queue());
        logNotice("Scheduled QTSimpleTimer with Time Interval = %.1f sec, for %{public}s", nextSoftDeadlineTime_,
                  softTimer_->serviceIdentifier());
    }

    const double now = monitor_->absoluteTime();
    std::optional<double> interval;
    double earlyFire = 1.0;
    std::string identifier;
    // A hard deadline over an hour away is left to the periodic check. With one 5000 seconds off,
    // a timer of 3600 is set; if that runs its full length, the next pass finds 1400 left and sets
    // the deadline timer.
    if (shouldScheduleConditionTimer_ && (!nextHardDeadlineJob_ || nextHardDeadlineTime_ > kPeriodicConditionInterval)) {
        // Skipping keeps the armed timer; with none armed (the list emptied meanwhile) there is nothing to keep.
        if (hardTimer_ && lastPeriodicTimerScheduling_ && now - *lastPeriodicTimerScheduling_ < kPeriodicConditionMinimumSpacing) {
            logNotice("A ConditionMonitor timer was last scheduled within the past %d seconds. Skipping reschedule.",
                      static_cast<int>(kPeriodicConditionMinimumSpacing));
            return;
        }
        lastPeriodicTimerScheduling_ = now;
        interval = kPeriodicConditionInterval;
        earlyFire = kPeriodicConditionEarlyFire;
        identifier = "ZAD-PeriodicConditionMonitor";
    } else if (nextHardDeadlineJob_) {
        const double fireDate = now + nextHardDeadlineTime_;
        // The armed timer is kept if it serves the same job and is not more than a second too
        // late. Armed for 1000, it stays for a wanted date of 999.5, since 1000 <= 1000.5, but is
        // replaced for 990. One that fires too early only brings on another evaluation.
        if (hardTimer_ && lastFireDate_ && lastHardDeadlineJob_ == nextHardDeadlineJob_ &&
            *lastFireDate_ <= fireDate + kFireDateTolerance) {
            logNotice("Waking timer has not changed. Skipping scheduling.");
            return;
        }
        lastHardDeadlineJob_ = nextHardDeadlineJob_;
        lastFireDate_ = fireDate;
        // Without this, a later pass could take the deadline timer for a recent periodic one and
        // skip setting the periodic check.
        lastPeriodicTimerScheduling_.reset();
        interval = nextHardDeadlineTime_;
        identifier = identifierFor(*nextHardDeadlineJob_);
    }
    hardTimer_.reset();
    // No open job and no hard deadline means that nothing needs to wake the system, so the old
    // timer is dropped without a successor.
    if (!interval) return;
    hardTimer_ = std::make_unique<ConnectionTimer>(*interval, identifier, Waking::WakesSystem, [this] { hardTimerFired(); },
                                                   timerDevice_);
    hardTimer_->setMinimumEarlyFireProportion(earlyFire);
    hardTimer_->scheduleInQueue(checker_.queue());
    logNotice("Scheduled QTPersistentTimer with Time Interval = %.1f sec, with early fire proportion = %.2f, for %{public}s",
              *interval, earlyFire, identifier);
}

// The spent timer is dropped before the evaluation, because the keep tests in
// scheduleTimerIfNecessary would otherwise take it for an armed one and set no new timer.
void BackgroundTaskAgentJobManager::hardTimerFired() {
    hardTimer_.reset();  // spent; its handler keeps what it needs alive until it returns
    lastHardDeadlineJob_.reset();
    qtTimerFired();
}

void BackgroundTaskAgentJobManager::qtTimerFired() {
    logNotice("qtTimerFired");
    // A timer marks a known moment, so the pass runs at once instead of waiting for the delay in
    // processJobList.
    processJobListImmediately();
}

// The remembered fire date, job and periodic time are left alone. They have no effect while
// hardTimer_ is empty, as both keep tests need an armed timer.
void BackgroundTaskAgentJobManager::cancelTimer() {
    hardTimer_.reset();
    softTimer_.reset();
}

void BackgroundTaskAgentJobManager::monitoredConditionChanged(const double* clockJump) {
    checker_.assertCurrent();
    logNotice("BackgroundTaskAgentMonitoredConditionChangedWithTimeChange:");
    // A null pointer means that the clock did not jump. The windows are moved before the
    // evaluation is scheduled, so the pass compares the shifted times with the new clock.
    if (clockJump) adjustTime(*clockJump);
    processJobList();
}

void BackgroundTaskAgentJobManager::adjustTime(double seconds) {
    for (auto& [token, job] : jobList_) {
        // Only jobs that ask for it move with the clock; the others keep their absolute times.
        // With a jump of 3600, a window from 5000 to 9000 becomes 8600 to 12600, so the time left
        // stays the same.
        if (!flagIn(job, kBackgroundTaskAgentJobWindowAdjustTime)) continue;
        for (const char* key : {kBackgroundTaskAgentJobWindowStartTime, kBackgroundTaskAgentJobWindowEndTime})
            if (auto t = job.doubleAt(key)) job.set(key, *t + seconds);
    }
}

void BackgroundTaskAgentJobManager::printJobList(const char* prefix, common::log::Level level, bool withStatus) const {
    // Checked first so that the list is not walked, nor event names looked up, when nothing would
    // be logged.
    if (!anyLogSwitchOn()) return;
    if (jobList_.empty()) {
        logNotice("%{public}s jobList Count = 0", prefix);
        return;
    }
    for (const auto& [token, job] : jobList_) printJob(job, token, stream_.eventName(token), prefix, level, withStatus);
}

}  // namespace jobwindow
