#pragma once
// The daily maintenance activity: a full app report to the phone once a day, when the device is
// on power and an inexpensive network. Registered at run time; its criteria are set at check-in
// only when the launcher's differ from these.

#include <memory>

#include "common/value/Value.h"
#include "platform/events/Activity.h"

namespace quarrishd {

inline constexpr const char* kQFYMaintenanceActivity = "com.tamsor.quarrishd.applicationdownloadmaintenance";

class QFYBraskMaintenanceScheduler : public std::enable_shared_from_this<QFYBraskMaintenanceScheduler> {
public:
    static std::shared_ptr<QFYBraskMaintenanceScheduler> sharedInstance();
    void registerActivity();
    static common::Value criteria();

private:
    QFYBraskMaintenanceScheduler() = default;
    void _performActivity(const platform::events::ActivityRun& run);
};

}  // namespace quarrishd
