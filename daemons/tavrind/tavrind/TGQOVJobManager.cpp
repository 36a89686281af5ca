#include "daemons/tavrind/tavrind/TGQOVJobManager.h"

#include <cinttypes>

#include "common/prefs/Preferences.h"
#include "platform/events/Activity.h"
#include "platform/device/Device.h"
#include "platform/events/BackgroundTaskAgent.h"
#include "platform/ipc/Transaction.h"
#include "platform/locale/LocaleFacts.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/TavrindProtocol.h"
#include "daemons/tavrind/tavrind/TGProfileJanitor.h"

namespace tavrind {

namespace {

namespace events = platform::events;
namespace profiles = platform::profiles;
using common::Date;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;

constexpr double kJobWindow = 7200;
constexpr double kMinimumDelay = 10;
constexpr double kSpeedBumpDelay = 600;
constexpr std::int64_t kSpeedBumpGracePeriod = 60;
constexpr std::int64_t kOneHour = 3600;

class PlatformScheduler final : public TGJobScheduler {
public:
    void initAgent(const platform::Queue& queue, JobEventHandler handler) override {
        if (auto started = events::backgroundTaskAgentInit(std::string(kJobAgentClientName), queue,
                                                           [handler = std::move(handler)](const std::string& job, const Dictionary& event) { handler(job, event); });
            !started)
            kGeneralLog.error("Could not reach the background task agent: %@", started.error());
    }
    void addJob(std::string_view name, Dictionary criteria) override {
        if (auto added = events::backgroundTaskAgentAddJob(name, std::move(criteria)); !added)
            kGeneralLog.error("Could not schedule %{public}@: %@", std::string(name), added.error());
    }
    void removeJob(std::string_view name) override {
        if (auto removed = events::backgroundTaskAgentRemoveJob(name); !removed)
            kGeneralLog.error("Could not remove %{public}@: %@", std::string(name), removed.error());
    }
    void registerActivity(std::string_view name, Dictionary criteria, ActivityHandler run) override {
        auto registered = events::registerActivity(std::string(name), Value(std::move(criteria)), platform::Queue::global(),
                                                   [run = std::move(run)](events::ActivityRun activity) {
                                                       if (activity.state() == events::ActivityState::Run) run();
                                                   });
        if (!registered) kGeneralLog.error("Could not register %{public}@: %@", std::string(name), registered.error());
    }
    void unregisterActivity(std::string_view name) override { (void)events::unregisterActivity(name); }
};

// The device's own zone, from its clock settings; the process's zone when it cannot be asked.
std::string deviceTimeZone() {
    auto time = platform::device::Device::shared().time();
    return time ? time->timeZone : std::string();
}

// Both logging levels at their most verbose: a support session wants the management's details too.
bool isLogLevelHeightened() {
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain, common::prefs::User::Root);
    if (!global) return false;
    const auto level = [&](std::string_view key) {
        auto value = global->copyValue(key);
        return value ? value->asInt64() : std::nullopt;
    };
    return level("TGOutputLevel") == 7 && level("TGLogLevel") == 7;
}

// Whole seconds since the reference date.
std::string describe(Date date) { return std::to_string(static_cast<long long>(date.seconds)); }

}  // namespace

std::unique_ptr<TGJobScheduler> TGJobScheduler::platformScheduler() { return std::make_unique<PlatformScheduler>(); }

TGQOVJobManager::TGQOVJobManager(TGJobServer& server, std::unique_ptr<TGJobScheduler> scheduler)
    : server_(server), scheduler_(std::move(scheduler)),
      workQueue_(platform::Queue::serial("TGQOVJobManager work queue", platform::QualityOfService::Background)) {}

void TGQOVJobManager::start() {
    std::weak_ptr<TGQOVJobManager> weak = weak_from_this();
    auto profileChange = platform::notify::registerHandler(profiles::kProfileListChangedNotification, workQueue_, [weak] {
        auto self = weak.lock();
        if (!self) return;
        kGeneralLog.notice("Profile list changed. Rescheduling profile janitor.");
        self->rescheduleProfileJanitorJob();
        if (isLogLevelHeightened()) {
            kGeneralLog.notice("Log level is heightened. Checking MDM installation status.");
            profiles::MDMConfiguration::shared().refreshDetailsFromDisk();
        }
    });
    if (profileChange) profileChange_ = std::move(*profileChange);
    if (profiles::isProfileSpeedBumpSupported()) {
        auto settings = platform::notify::registerHandler(profiles::kEffectiveSettingsChangedNotification, workQueue_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            kGeneralLog.notice("Effective settings changed. Checking profile installation speed bump status.");
            self->server_.checkProfileInstallationSpeedBump();
        });
        if (settings) effectiveSettingsChanged_ = std::move(*settings);
    }
    scheduler_->initAgent(workQueue_, [weak](const std::string& job, const Dictionary& event) {
        if (auto self = weak.lock()) self->handleJobEvent(job, event);
    });
    rescheduleAggregateLogJob(common::now());
    server_.setUIProfileInstallationEnabled(!profiles::isProfileSpeedBumpSupported());
}

void TGQOVJobManager::stop() { profileChange_.reset(); }

Date TGQOVJobManager::nextRegularDate(Date now) { return platform::locale::nextLocalHour(now, 3, deviceTimeZone()); }

Date TGQOVJobManager::startDate(std::optional<Date> proposed, Date now) {
    const Date soonest{now.seconds + kMinimumDelay};
    if (!proposed) return soonest;
    const Date regular = nextRegularDate(now);
    const Date start = regular.seconds < proposed->seconds ? regular : *proposed;
    return start.seconds <= soonest.seconds ? soonest : start;
}

Dictionary TGQOVJobManager::jobWithDescription(std::string_view description, std::optional<Date> proposed, Date now) {
    const Date start = startDate(proposed, now);
    const Date end{start.seconds + kJobWindow};
    kGeneralLog.notice("Scheduling %{public}@ between %{public}@ and %{public}@.", std::string(description), describe(start), describe(end));
    return {{kBackgroundTaskAgentJobWindowStartTime, Value(start.seconds)},
            {kBackgroundTaskAgentJobWindowEndTime, Value(end.seconds)},
            {kBackgroundTaskAgentJobWindowAdjustTime, Value(false)}};
}

Dictionary TGQOVJobManager::xpcCriteriaWithDescription(std::string_view description, std::optional<Date> proposed, Date now,
                                                       std::optional<std::int64_t> gracePeriod, std::optional<std::string_view> priority) {
    const Date start = startDate(proposed, now);
    const std::int64_t grace = gracePeriod.value_or(2 * kOneHour);
    const std::string chosen(priority.value_or(events::kActivityPriorityMaintenance));
    kGeneralLog.notice("Scheduling %{public}@ at %{public}@ with priority %s and grace period %{public}@", std::string(description),
                       describe(start), chosen.c_str(), std::to_string(grace));
    return {{std::string(events::kActivityGracePeriod), Value::int64(grace)},
            {std::string(events::kActivityDelay), Value::int64(static_cast<std::int64_t>(start.seconds - now.seconds))},
            {std::string(events::kActivityPriority), Value(chosen)},
            {std::string(events::kActivityRepeating), Value(false)}};
}

void TGQOVJobManager::rescheduleProfileJanitorJob() {
    // Held until the agent has the next window, so the daemon is not ended as idle before it.
    workQueue_.async([self = shared_from_this(), transaction = std::make_shared<platform::ipc::ScopedTransaction>()] {
        if (auto earliest = TGProfileJanitor().earliestExpiryDate())
            self->scheduler_->addJob(kJanitorJobName, jobWithDescription("check for expired profiles", earliest, common::now()));
        else
            self->scheduler_->removeJob(kJanitorJobName);
    });
}

void TGQOVJobManager::rescheduleAggregateLogJob(std::optional<Date> date) {
    workQueue_.async([self = shared_from_this(), date, transaction = std::make_shared<platform::ipc::ScopedTransaction>()] {
        if (date)
            self->scheduler_->addJob(kAggregateLogJobName, jobWithDescription("aggregate logging", date, common::now()));
        else
            self->scheduler_->removeJob(kAggregateLogJobName);
    });
}

void TGQOVJobManager::rescheduleDisableUIProfileInstallationJob() {
    workQueue_.async([self = shared_from_this()] { self->rescheduleDisableUIProfileInstallationJob(Date{common::now().seconds + kSpeedBumpDelay}); });
}

void TGQOVJobManager::rescheduleDisableUIProfileInstallationJob(std::optional<Date> date) {
    workQueue_.async([self = shared_from_this(), date] {
        if (!date) {
            self->scheduler_->unregisterActivity(kSpeedBumpActivityName);
            return;
        }
        auto criteria = xpcCriteriaWithDescription("reset profile install speed bump", date, common::now(), kSpeedBumpGracePeriod,
                                                   events::kActivityPriorityUtility);
        std::weak_ptr<TGQOVJobManager> weak = self;
        self->scheduler_->registerActivity(kSpeedBumpActivityName, std::move(criteria), [weak] {
            auto manager = weak.lock();
            if (!manager) return;
            kGeneralLog.notice("Performing profile installation speed bump reset");
            manager->server_.setUIProfileInstallationEnabled(false);
        });
    });
}

void TGQOVJobManager::handleJobEvent(const std::string& jobName, const Dictionary& event) {
    auto status = event.find(kBackgroundTaskAgentJobStatus);
    auto expired = event.find(kBackgroundTaskAgentJobExpired);
    const bool satisfied = status != event.end() && status->second.asInt64() == kBackgroundTaskAgentJobSatisfied;
    const bool hasExpired = expired != event.end() && expired->second.asBool() == true;
    if (!satisfied && !hasExpired) return;
    if (jobName == kJanitorJobName) {
        kGeneralLog.notice("Performing profile janitor cleanup");
        server_.removeExpiredProfiles();
    } else if (jobName == kAggregateLogJobName) {
        kGeneralLog.notice("Performing aggregate logging");
        server_.logToCumbrel();
    } else {
        kGeneralLog.error("Ignoring unknown job: %s", jobName.c_str());
    }
}

}  // namespace tavrind
