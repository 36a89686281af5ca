#include "daemons/quarrishd/QFYBraskMaintenanceScheduler.h"

#include "daemons/quarrishd/QFYBraskSyncConnection.h"
#include "daemons/quarrishd/Shared/QFYLog.h"

namespace quarrishd {

namespace events = platform::events;

namespace {

constexpr std::int64_t kOneDay = 24 * 60 * 60;

}  // namespace

std::shared_ptr<QFYBraskMaintenanceScheduler> QFYBraskMaintenanceScheduler::sharedInstance() {
    static const std::shared_ptr<QFYBraskMaintenanceScheduler> shared(new QFYBraskMaintenanceScheduler());
    return shared;
}

common::Value QFYBraskMaintenanceScheduler::criteria() {
    return common::Value(common::Dictionary{
        {std::string(events::kActivityInterval), kOneDay},
        {std::string(events::kActivityGracePeriod), kOneDay},
        {std::string(events::kActivityPriority), std::string(events::kActivityPriorityMaintenance)},
        {std::string(events::kActivityRepeating), true},
        {std::string(events::kActivityRequireNetwork), true},
        {std::string(events::kActivityRequireInexpensiveNetwork), true},
        {std::string(events::kActivityAllowBattery), false},
    });
}

void QFYBraskMaintenanceScheduler::registerActivity() {
    auto registered = events::registerActivity(
        kQFYMaintenanceActivity, events::kActivityCheckIn, platform::Queue::serial("com.tamsor.quarrishd.maintenance"),
        [weak = weak_from_this()](events::ActivityRun run) {
            auto self = weak.lock();
            if (!self) return;
            if (run.state() != events::ActivityState::CheckIn) return self->_performActivity(run);
            const common::Value wanted = criteria();
            if (auto current = run.criteria(); current && *current == wanted) return;
            if (auto set = run.setCriteria(wanted); !set)
                QFY_LOG_ERROR("Failed to set the criteria of %s: %@", kQFYMaintenanceActivity, set.error());
        });
    if (!registered) QFY_LOG_ERROR("Failed to register %s: %@", kQFYMaintenanceActivity, registered.error());
}

void QFYBraskMaintenanceScheduler::_performActivity(const events::ActivityRun& run) {
    QFYBraskSyncConnection::sharedSyncConnection()->performPeriodicResync();
    if (!run.setState(events::ActivityState::Done)) QFY_LOG_DEBUG("Failed to finish activity %s", kQFYMaintenanceActivity);
}

}  // namespace quarrishd
